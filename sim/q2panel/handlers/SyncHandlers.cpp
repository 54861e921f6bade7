// Command 0x00 (sequence synchronisation, 7 payload bytes, or the control
// release, 2 zero bytes) and 0x01 (reset).
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace simq2 {

namespace {

using namespace simq2;

// Release: the driver gives the panel up and closes the link; no answer.
constexpr size_t kReleasePayload = 2;

void HandleSyncOrRelease(CSimQ2Exchange& exchange)
{
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    if (payload.size() == kSyncPayload) {
        exchange.Panel().SetControlReleased(false);
        exchange.Answer(kResultOk);
        return;
    }
    if (payload.size() == kReleasePayload && payload[0] == 0 && payload[1] == 0) {
        exchange.Panel().SetControlReleased(true);
        return;
    }
    exchange.Answer(kResultParameterError);
}

// The panel restarts its count at 1 once the answer goes (SendLocked).
// The panel restarts: it wants sequence number 1 after the answer (the
// panel's core moves the expectation), and reports the restart later. An
// acquisition it was running streams on until the restart, which ends it.
void HandleReset(CSimQ2Exchange& exchange)
{
    constexpr uint8_t kAsyncFinish = 0xEB;
    exchange.Answer(kResultOk);
    const uint32_t restartMs = exchange.Panel().CurrentSettings().resetRestartMs;
    if (restartMs == 0) return;
    exchange.After(restartMs, [](CSimQ2Exchange& restart) {
        restart.Panel().StopActiveAcquisition();
        restart.Push(kAsyncFinish, {kCmdReset});
    });
}

const SimQ2HandlerRegistration kSync(kCmdSyncSeqNo, &HandleSyncOrRelease);
const SimQ2HandlerRegistration kReset(kCmdReset, &HandleReset);

} // namespace

} // namespace simq2
