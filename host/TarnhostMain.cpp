// Tarnhost WORKDIR ID: runs the driver that WORKDIR's "config.ini" names in
// this process and serves one client through the work directory's
// shared-memory block until the client's heartbeat stops, the client asks
// for the end, or the process gets SIGTERM or SIGINT.
//
// Exit codes (the usage text lists them): 0 after a regular end (and for
// --help); the creation result (3, 9, 10 or 13) 100 ms after a failed start;
// 18 for another number of arguments and 20 for an ID that is not a whole
// number or a work directory whose name is empty or not UTF-8 text, both at once
// and with nothing made. Every failure is also said on the standard error
// stream, a failed start with the exit code's meaning and in the words of
// the lines that Service.Log got about it (their codes explained); a start
// that serves says what it serves and when it ends.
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
    "and serves one client through a shared-memory block whose name is WORKDIR\n"
    "as given, with a '/' appended and every ':', '/' and '\\' turned into '_'\n"
    "(/tmp/wd gives _tmp_wd_), until the client's heartbeat stops for 3 s (3 s\n"
    "after the start when no client attaches), the client asks for the end, or\n"
    "SIGTERM or SIGINT comes. It logs to WORKDIR/Service.Log.\n"
    "\n"
    "Exit codes:\n"
    "  0   a regular end, or --help\n"
    "  3   another program (a host or detctl) uses WORKDIR (under this or another\n"
    "      spelling of its path), the block's name exists already (another host\n"
    "      or its client holds it), or the block cannot be made\n"
    "  9   config.ini names no driver, or the driver's library does not load\n"
    "  10  the library is no detector driver, or the driver made no detector\n"
    "  13  WORKDIR is missing or is no folder, or holds no config.ini\n"
    "  18  not two arguments (nothing is made)\n"
    "  20  ID is not a whole number of the int32 range, or WORKDIR is an empty\n"
    "      name ('') or not UTF-8 text (nothing is made)\n";

/// The first line of the usage, which an argument error repeats.
constexpr const char* kUsageLine = "usage: Tarnhost WORKDIR ID\n";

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
    std::fprintf(stderr, "Tarnhost: %s\n%sTarnhost --help tells more\n", message.c_str(), kUsageLine);
    return code;
}

/// What a failed start's exit code means, as the usage lists it; 13 for
/// `noFolder` (no folder at the work directory's path) says so.
const char* FailedStartMeaning(int code, bool noFolder)
{
    switch (code) {
    case fpd::kAlreadyExists: return "the work directory or the block's name is in use, or the block cannot be made";
    case fpd::kLoadLibraryFailed: return "no driver library loaded";
    case fpd::kCreateInstanceFailed: return "the driver made no detector";
    case fpd::kConfigFileNotExist:
        return noFolder ? "the work directory is missing or is no folder" : "no config.ini in the work directory";
    default: return "the service could not be made";
    }
}

/// Says on stderr why the start failed: the exit code's meaning, then the
/// reasons of this process, as Service.Log has them with their codes
/// explained (or as they stand, for a start that writes no log).
void ReportFailedStart(int code, const CDetService& service)
{
    std::string lines;
    for (const std::string& reason : service.StartFailure()) lines += "\n  " + reason;
    std::fprintf(stderr, "Tarnhost: the service could not start (exit code %d: %s):%s\n", code,
                 FailedStartMeaning(code, service.NoFolder()), lines.c_str());
}

/// Says on stderr what the host serves and when it ends: started by hand
/// without a client, it would otherwise end a few seconds later unexplained.
void ReportServing(const CDetService& service, int32_t detectorId)
{
    std::fprintf(stderr,
                 "Tarnhost: serves the work directory '%s' (driver %s, detector ID %d) through the shared memory "
                 "'%s' (the name made from the work directory as given); it ends when no client changes its "
                 "heartbeat for %u s (so %u s from now unless a client attaches), when the client asks, or on "
                 "SIGTERM or SIGINT\n",
                 service.WorkDir().c_str(), service.DriverName().c_str(), detectorId,
                 WideToNarrow(service.MappingName()).c_str(), CDetService::kClientTimeoutMs / 1000,
                 CDetService::kClientTimeoutMs / 1000);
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
    // The block's name and the driver's work directory are made from this
    // text, and text that is not UTF-8 would leave both empty.
    // An empty name, as a shell variable that is not set gives: not an
    // empty folder.
    if (argv[1][0] == '\0')
        return ArgumentError("the work directory's name is empty (a shell variable that is not set gives ''): give "
                             "the folder that holds its config.ini",
                             fpd::kInvalidParamValue);
    if (!IsValidUtf8(argv[1]))
        return ArgumentError("the work directory '" + std::string(argv[1]) + "' is not UTF-8 text",
                             fpd::kInvalidParamValue);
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
            ReportFailedStart(created, *service);
            platform::Sleep(kFailedExitDelayMs);
            service.reset();
            return created;
        }
        ReportServing(*service, detectorId);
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
