// The dark capture of an offset template in the free-sync pre-offset flow:
//   0x25 PREOFFSET_TEMP_CAP (no payload): answered once with 0x80, then,
//        after the panel's `readoutMs`, the dark frame (its preview first
//        when the panel's previews are on: the answer tells the driver of no
//        image) and 0xEB [0x25, 0x80].
// A payload with a nonzero byte is a violation answered with the parameter
// error. Error results and silence come from the fault plan.
#include <algorithm>
#include <string>
#include <vector>

#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/handlers/ExposureFrames.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace simq2 {

namespace {

using namespace simq2;

constexpr uint8_t kCmdPreOffsetCapture = 0x25;
constexpr uint8_t kFinished = 0x80;

void HandlePreOffsetCapture(CSimQ2Exchange& exchange)
{
    CSimQ2Panel& panel = exchange.Panel();
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    if (std::any_of(payload.begin(), payload.end(), [](uint8_t b) { return b != 0; })) {
        panel.AddViolation("PREOFFSET_TEMP_CAP with a payload of " + std::to_string(payload.size()) + " bytes");
        exchange.Answer(kResultParameterError);
        return;
    }
    panel.SetActiveAcquisition(exchange.shared_from_this());
    exchange.Answer(kResultOk);
    std::vector<SimQ2FrameJob> frames = SimQ2ExposureFrames(panel, SimQ2Announced::Nothing);
    exchange.After(panel.CurrentSettings().readoutMs, [frames = std::move(frames)](CSimQ2Exchange& read) mutable {
        read.Stream(std::move(frames), 0,
                    [](CSimQ2Exchange& done) { done.Push(kCmdAsyncFinish, {kCmdPreOffsetCapture, kFinished}); });
    });
}

const SimQ2HandlerRegistration kPreOffsetCapture(kCmdPreOffsetCapture, &HandlePreOffsetCapture);

} // namespace

} // namespace simq2
