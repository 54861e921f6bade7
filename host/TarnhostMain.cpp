// Tarnhost WORKDIR ID: runs the driver that WORKDIR's "config.ini" names in
// this process and serves one client through the work directory's
// shared-memory block until the client's heartbeat stops, the client asks
// for the end, or the process gets SIGTERM or SIGINT.
//
// Exit codes (the usage text lists them): 0 after a regular end (and for
// --help); the creation result (3, 9, 10 or 13) 100 ms after a failed start;
// 18 for another number of arguments and 20 for an ID that is not a whole
// number, both at once and with nothing made. Every failure is also said on
// the standard error stream, a failed start in the words of the lines that
// Service.Log got about it.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "fpd/FpdResult.h"
#include "framework/util/TextConvert.h"
#include "host/CommandLine.h"
#include "host/DetService.h"
#include "host/EndSignals.h"
#include "platform/clock/TickClock.h"

namespace {

/// Pause before a failed start ends the process.
constexpr uint32_t kFailedExitDelayMs = 100;

constexpr const char* kUsage =
    "usage: Tarnhost WORKDIR ID\n"
    "       Tarnhost --help\n"
    "\n"
    "Runs the driver that WORKDIR/config.ini names (Cfg_DetectorImp of [System],\n"
    "loaded as NAME.so beside Tarnhost) with the detector ID ID, a whole number,\n"
    "and serves one client through the shared-memory block named after WORKDIR,\n"
    "until the client's heartbeat stops for 3 s, the client asks for the end, or\n"
    "SIGTERM or SIGINT comes. It logs to WORKDIR/Service.Log.\n"
    "\n"
    "Exit codes:\n"
    "  0   a regular end, or --help\n"
    "  3   another host serves WORKDIR (under this or another spelling of its\n"
    "      path), the shared-memory block's name exists already, or the block\n"
    "      cannot be made\n"
    "  9   config.ini names no driver, or the driver's library does not load\n"
    "  10  the library is no detector driver, or the driver made no detector\n"
    "  13  WORKDIR holds no config.ini\n"
    "  18  not two arguments (nothing is made)\n"
    "  20  ID is not a whole number of the int32 range (nothing is made)\n";

/// One step above normal for the calling thread (the heartbeat loop), so
/// that the client does not lose the service under load. Best effort: an
/// unprivileged process may not raise it, and then it stays as it is.
void RaiseThreadPriority()
{
    const id_t thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (nice == -1 && errno != 0) return;
    ::setpriority(PRIO_PROCESS, thread, nice - 1);
}

int ArgumentError(const std::string& message, int code)
{
    std::fprintf(stderr, "Tarnhost: %s\n%s", message.c_str(), kUsage);
    return code;
}

/// Says on stderr why the start failed, in the words of the lines that
/// Service.Log got about it from this process (another host may write into
/// the same log meanwhile).
void ReportFailedStart(int code, const std::vector<std::string>& reasons)
{
    std::string lines;
    for (const std::string& reason : reasons) lines += "\n  " + reason;
    std::fprintf(stderr, "Tarnhost: the service could not start (exit code %d); Service.Log says:%s\n", code,
                 lines.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return fpd::kOk;
    }
    if (argc != 3)
        return ArgumentError("expected WORKDIR and ID, got " + std::to_string(argc - 1) + " argument(s)",
                             fpd::kInvalidParamCount);
    int32_t detectorId = 0;
    if (!ParseDetectorId(argv[2], detectorId))
        return ArgumentError("the detector ID '" + std::string(argv[2]) + "' is not a whole number of the int32 range",
                             fpd::kInvalidParamValue);
    try {
        // Before the lanes and the driver start threads, which inherit it.
        BlockEndSignals();
        const std::string workDir = AnsiToWide(argv[1]);

        auto service = std::make_unique<CDetService>();
        service->SetEndProbe(&TakeEndSignal);
        if (const int created = service->Create(workDir, detectorId); created != fpd::kOk) {
            ReportFailedStart(created, service->StartFailure());
            platform::Sleep(kFailedExitDelayMs);
            service.reset();
            return created;
        }
        RaiseThreadPriority();
        service->HeartbeatLoop();
        service.reset();
        return fpd::kOk;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Tarnhost: %s\n", e.what());
        return fpd::kUnknownError;
    } catch (...) {
        return fpd::kUnknownError;
    }
}
