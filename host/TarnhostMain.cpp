// Tarnhost WORKDIR ID: runs the driver that WORKDIR's "config.ini" names in
// this process and serves one client through the work directory's
// shared-memory block until the client's heartbeat stops, the client asks
// for the end, or the process gets SIGTERM or SIGINT.
//
// Exit codes: 0 after a regular end, and also at once for any other number
// of arguments; the creation result (3, 9, 10 or 13) 100 ms after a failed
// start.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "fpd/FpdResult.h"
#include "framework/util/TextConvert.h"
#include "host/CommandLine.h"
#include "host/DetService.h"
#include "host/EndSignals.h"
#include "platform/clock/TickClock.h"

namespace {

/// Pause before a failed start ends the process.
constexpr uint32_t kFailedExitDelayMs = 100;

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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) return fpd::kOk;
    try {
        // Before the lanes and the driver start threads, which inherit it.
        BlockEndSignals();
        const std::string workDir = AnsiToWide(argv[1]);
        const int32_t detectorId = ParseDetectorId(argv[2]);

        auto service = std::make_unique<CDetService>();
        service->SetEndProbe(&TakeEndSignal);
        if (const int created = service->Create(workDir, detectorId); created != fpd::kOk) {
            platform::Sleep(kFailedExitDelayMs);
            service.reset();
            return created;
        }
        RaiseThreadPriority();
        service->HeartbeatLoop();
        service.reset();
        return fpd::kOk;
    } catch (...) {
        return fpd::kUnknownError;
    }
}
