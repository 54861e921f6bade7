// Entering (0xC5) and leaving (0xC6) the panel's special work flows. Every
// request is 257 bytes, its first byte the flow: 1 stitching, 2 template
// making. Stitching enters with the time-out (uint32 little-endian) and four
// parameter bytes, then 248 zero bytes, and leaves with 256 zero bytes;
// template making enters and leaves with the kind, then 255 bytes of 0xFF.
// A well-formed request is answered 0x80 with nothing more; a malformed one
// is a violation answered with the parameter error. Error results and
// silence come from the fault plan, before the handler runs.
#include <algorithm>
#include <string>

#include "framework/util/ByteOrder.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2Wire.h"
#include "sim/q2panel/handlers/SpecialFlow.h"

namespace simq2 {

namespace {

using namespace simq2;

constexpr uint8_t kCmdEnterSpecialFlow = 0xC5;
constexpr size_t kFlowPayload = 257;

bool AllEqual(const std::vector<uint8_t>& bytes, size_t from, uint8_t value)
{
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                       [value](uint8_t b) { return b == value; });
}

/// Empty when `payload` is a well-formed request; else what is wrong.
std::string CheckPayload(const std::vector<uint8_t>& payload, bool enter)
{
    if (payload.size() != kFlowPayload) return std::to_string(payload.size()) + " bytes";
    if (payload[0] == SimQ2SpecialFlow::kTemplateMake) {
        if (payload[1] > 3) return "template kind " + std::to_string(payload[1]);
        return AllEqual(payload, 2, 0xFF) ? std::string() : std::string("template padding not 0xFF");
    }
    if (payload[0] == SimQ2SpecialFlow::kStitching)
        return AllEqual(payload, enter ? 9 : 1, 0) ? std::string() : std::string("stitching padding not zero");
    return "flow type " + std::to_string(payload[0]);
}

void Handle(CSimQ2Exchange& exchange, bool enter)
{
    CSimQ2Panel& panel = exchange.Panel();
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    const std::string fault = CheckPayload(payload, enter);
    if (!fault.empty()) {
        panel.AddViolation(std::string(enter ? "ENTER" : "QUIT") + "_SPECIAL_WORK_FLOW: " + fault);
        exchange.Answer(kResultParameterError);
        return;
    }
    SimQ2SpecialFlow& flow = panel.Ext<SimQ2SpecialFlow>();
    if (enter) {
        flow.type = payload[0];
        flow.kind = payload[0] == SimQ2SpecialFlow::kTemplateMake ? payload[1] : 0;
        if (payload[0] == SimQ2SpecialFlow::kStitching) {
            flow.stitchingTimeout = ReadLe32(payload.data() + 1);
            std::copy(payload.begin() + 5, payload.begin() + 9, flow.stitchingBytes);
        }
        ++flow.entered;
    } else {
        flow.type = SimQ2SpecialFlow::kNone;
        flow.kind = 0;
        ++flow.left;
    }
    exchange.Answer(kResultOk);
}

void HandleEnter(CSimQ2Exchange& exchange) { Handle(exchange, true); }
void HandleQuit(CSimQ2Exchange& exchange) { Handle(exchange, false); }

const SimQ2HandlerRegistration kEnter(kCmdEnterSpecialFlow, &HandleEnter);
const SimQ2HandlerRegistration kQuit(kCmdQuitSpecialFlow, &HandleQuit);

} // namespace

} // namespace simq2
