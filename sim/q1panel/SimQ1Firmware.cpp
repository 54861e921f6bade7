// What the simulated Q1 panel does with a firmware download. 0xE0 announces
// the type and the image length and starts a new image; each 0xE1 carries
// the next packet: its index must be the one wanted (0 to C - 1, without a
// gap or a repeat), its bytes at most 256, every packet but the last 256,
// and none beyond the announced length. A packet that breaks a rule is
// recorded as a violation and refused (0x81); one that keeps them is
// appended to the image and answered 0x80, unless the plan makes the panel
// refuse it, stay silent, answer 0x85 once, answer late or lose the link.
#include <string>

#include "sim/q1panel/SimQ1Exchange.h"
#include "sim/q1panel/SimQ1FirmwareState.h"
#include "sim/q1panel/SimQ1Panel.h"
#include "sim/q1panel/SimQ1Wire.h"

namespace simq1 {

namespace {

constexpr size_t kEnterUpgradePayload = 5;
constexpr size_t kIndexBytes = 3;
constexpr size_t kPacketBytes = 256;

bool Refuse(CSimQ1Exchange& exchange, const std::string& rule)
{
    exchange.Violation(rule);
    exchange.Answer(kAckRefused);
    return false;
}

/// The rules of the packet `index` with `data` bytes: true when it may be taken.
bool CheckPacket(CSimQ1Exchange& exchange, const SimQ1FirmwareState& state, int32_t index, size_t data)
{
    const SimQ1Firmware& taken = state.taken;
    if (taken.announcements == 0) return Refuse(exchange, "firmware packet without an announcement");
    if (index != state.nextIndex)
        return Refuse(exchange, "firmware packet " + std::to_string(index) + " where " +
                                    std::to_string(state.nextIndex) + " was wanted");
    const uint64_t left = taken.length - taken.image.size();
    if (data == 0 || data > kPacketBytes || data > left)
        return Refuse(exchange, "firmware packet " + std::to_string(index) + " of " + std::to_string(data) +
                                    " bytes with " + std::to_string(left) + " left");
    if (data < kPacketBytes && data != left)
        return Refuse(exchange, "firmware packet " + std::to_string(index) + " of " + std::to_string(data) +
                                    " bytes before the last");
    return true;
}

} // namespace

void HandleEnterUpgrade(CSimQ1Exchange& exchange)
{
    const std::vector<uint8_t>& p = exchange.Request().payload;
    if (p.size() != kEnterUpgradePayload) {
        Refuse(exchange, "firmware announcement of " + std::to_string(p.size()) + " bytes, not 5");
        return;
    }
    const uint32_t length = uint32_t{p[1]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 8 | p[4];
    if (length == 0) {
        Refuse(exchange, "firmware announcement of an empty image");
        return;
    }
    SimQ1FirmwareState& state = exchange.Panel().FirmwareRef();
    if (!exchange.Answer(kAckOk)) return; // a panel that does not answer did not take it
    ++state.taken.announcements;
    state.taken.type = p[0];
    state.taken.length = length;
    state.taken.image.clear();
    state.nextIndex = 0;
    state.outOfSequenceGiven = false;
}

void HandleFirmwareData(CSimQ1Exchange& exchange)
{
    CSimQ1Panel& panel = exchange.Panel();
    SimQ1FirmwareState& state = panel.FirmwareRef();
    const SimQ1FirmwarePlan& plan = state.plan;
    const std::vector<uint8_t>& p = exchange.Request().payload;
    ++state.taken.packetsReceived;
    if (p.size() < kIndexBytes) {
        Refuse(exchange, "firmware packet of " + std::to_string(p.size()) + " bytes, without its index");
        return;
    }
    const auto index = static_cast<int32_t>(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    if (index == plan.loseLinkAt) {
        panel.QueueLinkLoss(exchange.Base());
        return;
    }
    if (index == plan.silentAt) return;
    if (index == plan.outOfSequenceAt && !state.outOfSequenceGiven) {
        state.outOfSequenceGiven = true;
        exchange.Answer(kAckOutOfSequence);
        return;
    }
    if (index == plan.refuseAt) {
        exchange.Answer(plan.refuseAck);
        return;
    }
    if (!CheckPacket(exchange, state, index, p.size() - kIndexBytes)) return;
    if (!exchange.Answer(kAckOk, {}, index == plan.lateAt ? plan.lateMs : 0)) return;
    state.taken.image.insert(state.taken.image.end(), p.begin() + kIndexBytes, p.end());
    ++state.taken.packetsTaken;
    ++state.nextIndex;
}

// ---------------------------------------------------------------------------
// The panel's part

void CSimQ1Panel::QueueLinkLoss(uint32_t due)
{
    const uint32_t generation = m_link.Generation();
    m_scheduler.At(due, [this, generation] {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (generation == m_link.Generation()) m_link.Lose();
    });
}

void CSimQ1Panel::SetFirmwarePlan(const SimQ1FirmwarePlan& plan)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_firmware.plan = plan;
    m_firmware.outOfSequenceGiven = false;
}

SimQ1Firmware CSimQ1Panel::Firmware() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_firmware.taken;
}

} // namespace simq1
