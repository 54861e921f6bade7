// The stitching services of the simulated panel:
//   0xC7 QUERY_STITCHING_IMAGE (no payload: two zero bytes): 0x80 with the
//        first fresh image id (uint32 little-endian) and the fresh count.
//   0xC8 CLEAR_STITCHING_IMAGE (two zero bytes): the fresh images are
//        dropped; 0x80.
//   In the stitching flow the exposures keep their image as a fresh image
//   instead of streaming it:
//   0x02 SINGLE: 0x80 with the delay d (BE16); d ticks later the image is
//        kept, and after its read-out 0xEB [0x02, 0x80] pushed.
//   0x06 PREP_SINGLE_TIME (BE16 window w, never 0): [A5 00], then [5A 00]
//        with sub-status 1, then w ticks later the final answer [w]; the
//        image is kept, and after its read-out 0xEB [0x06, 0x80] pushed.
// The read-out takes `kReadoutMs`.
//   0x05 PREP: [A5 00], then [5A 00]; the exposure the prep armed keeps its
//        image at once (no push: the flow waits for none).
// A request that breaks its layout is a violation answered 0xC2. Error
// answers and silence come from the fault plan. The test's control is a
// group of the panel (CSimQ2Panel::Group), reached through the export
// SimQ2StitchingControl (the panel at "q2") or SimQ2StitchingControlOf.
#include <mutex>
#include <string>
#include <vector>

#include "fpd/FpdPluginExport.h"
#include "framework/util/ByteOrder.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2StitchingControl.h"
#include "sim/q2panel/SimQ2Wire.h"
#include "sim/q2panel/handlers/SpecialFlow.h"
#include "sim/q2panel/handlers/StitchingExposure.h"
#include "sim/q2panel/handlers/StitchingImages.h"

namespace simq2 {

namespace {

using namespace simq2;

constexpr uint8_t kCmdSingle = 0x02;
constexpr uint8_t kCmdPrep = 0x05;
constexpr uint8_t kCmdPrepSingleTime = 0x06;
constexpr uint8_t kCmdQueryStitching = 0xC7;
constexpr uint8_t kCmdClearStitching = 0xC8;
constexpr uint8_t kFinished = 0x80;
constexpr uint8_t kMaxFresh = 0xFF;
const std::vector<uint8_t> kProhibit = {0xA5, 0x00};
const std::vector<uint8_t> kEnable = {0x5A, 0x00};
constexpr uint8_t kEnableSubStatus = 1;
constexpr uint32_t kReadoutMs = 1000;

/// What the panel counted of the stitching services since its Reset.
struct StitchingCounts {
    int32_t exposures = 0;
    int32_t queries = 0;
    int32_t clears = 0;
};

std::vector<uint8_t> Be16(uint16_t value)
{
    std::vector<uint8_t> bytes;
    AppendBe16(bytes, value);
    return bytes;
}

bool InStitchingFlow(CSimQ2Panel& panel)
{
    return panel.Ext<SimQ2SpecialFlow>().type == SimQ2SpecialFlow::kStitching;
}

/// An exposure of the flow has taken its image: one more fresh image.
void KeepImage(CSimQ2Panel& panel)
{
    SimQ2StitchingImages& fresh = panel.Ext<SimQ2StitchingImages>();
    const uint32_t id = panel.NextImageId();
    if (fresh.count == 0) fresh.firstId = id;
    if (fresh.count < kMaxFresh) ++fresh.count;
    ++panel.Ext<StitchingCounts>().exposures;
}

/// False (a violation answered 0xC2) unless the payload is two zero bytes.
bool EmptyPayload(CSimQ2Exchange& exchange, const char* name)
{
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    if (payload == std::vector<uint8_t>{0, 0}) return true;
    exchange.Panel().AddViolation(std::string(name) + ": payload of " + std::to_string(payload.size()) +
                                  " bytes, not two zero bytes");
    exchange.Answer(kResultParameterError);
    return false;
}

void HandleQuery(CSimQ2Exchange& exchange)
{
    if (!EmptyPayload(exchange, "QUERY_STITCHING_IMAGE")) return;
    CSimQ2Panel& panel = exchange.Panel();
    const SimQ2StitchingImages& fresh = panel.Ext<SimQ2StitchingImages>();
    std::vector<uint8_t> answer;
    AppendLe32(answer, fresh.count != 0 ? fresh.firstId : 0);
    answer.push_back(fresh.count);
    ++panel.Ext<StitchingCounts>().queries;
    exchange.Answer(kResultOk, answer);
}

void HandleClear(CSimQ2Exchange& exchange)
{
    if (!EmptyPayload(exchange, "CLEAR_STITCHING_IMAGE")) return;
    CSimQ2Panel& panel = exchange.Panel();
    panel.Ext<SimQ2StitchingImages>() = SimQ2StitchingImages{};
    ++panel.Ext<StitchingCounts>().clears;
    exchange.Answer(kResultOk);
}

const SimQ2HandlerRegistration kQuery(kCmdQueryStitching, &HandleQuery);
const SimQ2HandlerRegistration kClear(kCmdClearStitching, &HandleClear);

class StitchingControl final : public ISimQ2StitchingControl {
public:
    explicit StitchingControl(CSimQ2Panel& panel) : m_panel(panel) {}

    void SetFreshImages(uint32_t firstId, uint8_t count) override
    {
        CSimQ2Panel& panel = m_panel;
        std::lock_guard<std::recursive_mutex> lock(panel.Mutex());
        SimQ2StitchingImages& fresh = panel.Ext<SimQ2StitchingImages>();
        fresh.firstId = count != 0 ? firstId : 0;
        fresh.count = count;
    }

    SimQ2StitchingRecord Record() const override
    {
        CSimQ2Panel& panel = m_panel;
        std::lock_guard<std::recursive_mutex> lock(panel.Mutex());
        SimQ2StitchingRecord record;
        record.inFlow = InStitchingFlow(panel);
        record.firstId = panel.Ext<SimQ2StitchingImages>().firstId;
        record.count = panel.Ext<SimQ2StitchingImages>().count;
        const StitchingCounts& counts = panel.Ext<StitchingCounts>();
        record.exposures = counts.exposures;
        record.queries = counts.queries;
        record.clears = counts.clears;
        return record;
    }

    void PushFlowLeft(uint8_t reason) override
    {
        CSimQ2Panel& panel = m_panel;
        std::lock_guard<std::recursive_mutex> lock(panel.Mutex());
        SimQ2SpecialFlow& flow = panel.Ext<SimQ2SpecialFlow>();
        if (flow.type == SimQ2SpecialFlow::kStitching) flow.type = SimQ2SpecialFlow::kNone;
        panel.Push(kCmdQuitSpecialFlow, {reason});
    }

private:
    CSimQ2Panel& m_panel;
};

} // namespace

bool SimQ2StitchingExposure(CSimQ2Exchange& exchange)
{
    CSimQ2Panel& panel = exchange.Panel();
    if (!InStitchingFlow(panel)) return false;
    const uint8_t command = exchange.Request().command;
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    const uint32_t ready = panel.CurrentSettings().exposureReadyMs;
    switch (command) {
    case kCmdSingle: {
        panel.SetActiveAcquisition(exchange.shared_from_this());
        const uint16_t delay = panel.CurrentSettings().exposureDelayMs;
        exchange.Answer(kResultOk, Be16(delay));
        exchange.After(delay, [](CSimQ2Exchange& later) {
            KeepImage(later.Panel());
            later.Push(kCmdAsyncFinish, {kCmdSingle, kFinished}, kReadoutMs);
        });
        return true;
    }
    case kCmdPrep:
        exchange.Answer(kResultOk, kProhibit);
        exchange.Answer(kResultOk, kEnable, 0, ready);
        exchange.After(ready, [](CSimQ2Exchange& later) { KeepImage(later.Panel()); });
        return true;
    case kCmdPrepSingleTime: {
        const uint16_t window = payload.size() >= 2 ? ReadBe16(payload.data()) : 0;
        if (window == 0) {
            panel.AddViolation("PREP_SINGLE_TIME in the stitching flow: no exposure window");
            exchange.Answer(kResultParameterError);
            return true;
        }
        panel.SetActiveAcquisition(exchange.shared_from_this());
        exchange.Answer(kResultOk, kProhibit);
        exchange.Answer(kResultOk, kEnable, kEnableSubStatus, ready);
        exchange.After(ready + window, [window](CSimQ2Exchange& later) {
            later.Answer(kResultOk, Be16(window));
            KeepImage(later.Panel());
            later.Push(kCmdAsyncFinish, {kCmdPrepSingleTime, kFinished}, kReadoutMs);
        });
        return true;
    }
    default: return false;
    }
}

extern "C" {

FPD_PLUGIN_EXPORT ISimQ2StitchingControl* SimQ2StitchingControl()
{
    try {
        return GroupAt<StitchingControl>(kSimQ2PanelName);
    } catch (...) {
        return nullptr;
    }
}

FPD_PLUGIN_EXPORT ISimQ2StitchingControl* SimQ2StitchingControlOf(const char* address)
{
    try {
        return GroupAt<StitchingControl>(address);
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"

} // namespace simq2
