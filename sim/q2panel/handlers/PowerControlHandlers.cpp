// Exposure and power functions and the custom user ROM of the simulated
// panel (what each command does: SimQ2PowerControl.h), the deep sleep that
// only a magic packet ends, and the test-only export of their control.
//
// State: one PowerPanel per panel (CSimQ2Panel::Ext), kept across Close and
// Connect and put back by the panel's Reset; the control is a group of the
// panel (CSimQ2Panel::Group). Everything here runs with the panel's lock held.
#include <algorithm>
#include <string>

#include "fpd/FpdPluginExport.h"
#include "framework/util/ByteOrder.h"
#include "platform/clock/TickClock.h"
#include "sim/q2panel/SimQ2DeepSleep.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2PowerControl.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace simq2 {

namespace {

using namespace simq2;

constexpr uint8_t kCmdProcessOnOff = 0x08;
constexpr uint8_t kCmdQueryState = 0x09;
constexpr uint8_t kCmdPowerOff = 0x19;
constexpr uint8_t kCmdDeepSleep = 0x1A;
constexpr uint8_t kCmdPeripheral = 0x27;
constexpr uint8_t kCmdPreemptionLock = 0x32;
constexpr uint8_t kCmdUnlockPreemption = 0x33;
constexpr uint8_t kCmdWriteCustomRom = 0x6E;
constexpr uint8_t kCmdReadCustomRom = 0x6F;
constexpr size_t kCustomRomBytes = 512;
constexpr size_t kOnOffPayload = 6;
constexpr size_t kConditionBlock = 64;
// Six 0xFF bytes, then the 6-byte MAC 16 times: 6 + 16 * 6 = 102.
constexpr size_t kMagicPacketBytes = 102;
constexpr uint32_t kLockedAfterMs = 100;
constexpr uint8_t kSubUserExposure = 2;
constexpr uint8_t kSubAutoSleep = 3;
constexpr uint8_t kSubSelfCapture = 5;
constexpr uint8_t kSubActivation = 6;

struct PowerPanel {
    SimQ2PowerState state;
    PowerPanel()
    {
        state.customRom.resize(kCustomRomBytes);
        // The cast keeps the low 8 bits: byte 0 is 3, byte 1 is 10, byte 37 is 6 (262 - 256). The
        // pattern repeats every 256 bytes, so both halves of the ROM start out equal.
        for (size_t i = 0; i < kCustomRomBytes; ++i) state.customRom[i] = static_cast<uint8_t>(i * 7 + 3);
    }
};

PowerPanel& Power(CSimQ2Panel& panel) { return panel.Ext<PowerPanel>(); }

// True when no byte from `from` on is set. A `from` past the end is clamped to an empty range,
// which counts as all zero, so callers check the payload size themselves.
bool AllZero(const std::vector<uint8_t>& bytes, size_t from)
{
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes.size())), bytes.end(),
                       [](uint8_t b) { return b == 0; });
}

// Logs the violation and sends the error answer. The caller must return right after it, or the
// command would be answered twice.
void Refuse(CSimQ2Exchange& exchange, const std::string& why)
{
    exchange.Panel().AddViolation(why);
    exchange.Answer(kResultParameterError);
}

void HandleProcessOnOff(CSimQ2Exchange& exchange)
{
    const std::vector<uint8_t>& p = exchange.Request().payload;
    // The size test comes first because p[0] and p[1] are read without further checks. Byte 0 is
    // the switch, byte 1 the sub-function, and the other four must be zero.
    if (p.size() != kOnOffPayload || p[0] > 1 || !AllZero(p, 2)) {
        Refuse(exchange, "process on/off with " + std::to_string(p.size()) + " payload bytes");
        return;
    }
    SimQ2PowerState& s = Power(exchange.Panel()).state;
    const bool on = p[0] == 1;
    switch (p[1]) {
    case kSubUserExposure: s.userExposure = on; break;
    case kSubAutoSleep: s.autoSleep = on; break;
    case kSubSelfCapture: s.selfCapture = on; break;
    // Inverted against the other switches: the payload 01 06 00 00 00 00 clears `active`, and 00
    // 06 00 00 00 00 sets it.
    case kSubActivation: s.active = !on; break; // 0 activates
    default:
        Refuse(exchange, "process on/off of sub-function " + std::to_string(p[1]));
        return;
    }
    exchange.Answer(kResultOk, {0x00});
}

void HandleQueryState(CSimQ2Exchange& exchange)
{
    const std::vector<uint8_t>& p = exchange.Request().payload;
    if (p.size() != 4 || p[0] != 1 || p[1] != 1 || !AllZero(p, 2)) {
        Refuse(exchange, "condition query with a payload other than 01 01 00 00");
        return;
    }
    const SimQ2PowerState& s = Power(exchange.Panel()).state;
    std::vector<uint8_t> answer = {0x01, 0x01};
    std::vector<uint8_t> block(kConditionBlock, 0);
    // User exposure and self capture share one flag, so the answer doesn't tell which is on. With
    // the two echoed bytes in front, block[2] and block[3] are bytes 4 and 5 of the 66-byte
    // answer.
    block[2] = s.userExposure || s.selfCapture ? 1 : 0;
    block[3] = s.autoSleep ? 1 : 0;
    answer.insert(answer.end(), block.begin(), block.end());
    exchange.Answer(kResultOk, std::move(answer));
}

void HandlePeripheral(CSimQ2Exchange& exchange)
{
    const std::vector<uint8_t>& p = exchange.Request().payload;
    if (p.size() != 9 || p[0] > 1 || !AllZero(p, 1)) {
        Refuse(exchange, "peripheral control with " + std::to_string(p.size()) + " payload bytes");
        return;
    }
    // Zero holds the syncbox and 1 releases it.
    Power(exchange.Panel()).state.syncboxHeld = p[0] == 0;
    exchange.Answer(kResultOk, {0x00});
}

// Answers twice: at once to accept the request, and again when the lock is taken. The time in the
// first two bytes (BE16) must be nonzero but does not set the delay, which is kLockedAfterMs.
void HandlePreemptionLock(CSimQ2Exchange& exchange)
{
    const std::vector<uint8_t>& p = exchange.Request().payload;
    if (p.size() != 4 || ReadBe16(p.data()) == 0 || !AllZero(p, 2)) {
        Refuse(exchange, "preemption lock without its time");
        return;
    }
    exchange.Answer(kResultOk, {0x00});
    exchange.After(kLockedAfterMs, [](CSimQ2Exchange& later) {
        // Set before the second answer, so that answer reports a lock already visible in State().
        Power(later.Panel()).state.locked = true;
        later.Answer(kResultOk, {0x00});
    });
}

void HandleUnlockPreemption(CSimQ2Exchange& exchange)
{
    Power(exchange.Panel()).state.locked = false;
    exchange.Answer(kResultOk);
}

// The state reads as powered off from the moment of the command, while the link stays up for
// powerOffDropMs so that the answer can go out first.
void HandlePowerOff(CSimQ2Exchange& exchange)
{
    SimQ2PowerState& s = Power(exchange.Panel()).state;
    s.poweredOff = true;
    exchange.Answer(kResultOk);
    exchange.After(s.powerOffDropMs, [](CSimQ2Exchange& later) { later.Panel().LoseLink(); });
}

void HandleDeepSleep(CSimQ2Exchange& exchange)
{
    SimQ2PowerState& s = Power(exchange.Panel()).state;
    // The answer hands the driver the MAC that a magic packet must repeat to wake this panel;
    // SimQ2TakeDeepSleepTraffic compares with the same field.
    exchange.Answer(kResultOk, std::vector<uint8_t>(s.mac.begin(), s.mac.end()));
    // Asleep once the answer is out.
    exchange.After(0, [](CSimQ2Exchange& later) { Power(later.Panel()).state.deepSleep = true; });
}

void HandleReadCustomRom(CSimQ2Exchange& exchange)
{
    exchange.Answer(kResultOk, Power(exchange.Panel()).state.customRom);
}

void HandleWriteCustomRom(CSimQ2Exchange& exchange)
{
    const std::vector<uint8_t>& p = exchange.Request().payload;
    if (p.size() != kCustomRomBytes) {
        Refuse(exchange, "custom ROM write of " + std::to_string(p.size()) + " bytes");
        return;
    }
    SimQ2PowerState& s = Power(exchange.Panel()).state;
    s.customRom = p;
    // One-shot fault: the last byte is stored inverted (0x0F becomes 0xF0) although the write is
    // answered as successful, so a read-back shows the difference. A write refused for its size
    // leaves the fault armed.
    if (s.changeNextWrite) {
        s.customRom[kCustomRomBytes - 1] = static_cast<uint8_t>(~s.customRom[kCustomRomBytes - 1]);
        s.changeNextWrite = false;
    }
    exchange.Answer(kResultOk);
}

const SimQ2HandlerRegistration kProcessOnOff(kCmdProcessOnOff, &HandleProcessOnOff);
const SimQ2HandlerRegistration kQueryState(kCmdQueryState, &HandleQueryState);
const SimQ2HandlerRegistration kPeripheral(kCmdPeripheral, &HandlePeripheral);
const SimQ2HandlerRegistration kPreemptionLock(kCmdPreemptionLock, &HandlePreemptionLock);
const SimQ2HandlerRegistration kUnlockPreemption(kCmdUnlockPreemption, &HandleUnlockPreemption);
const SimQ2HandlerRegistration kPowerOff(kCmdPowerOff, &HandlePowerOff);
const SimQ2HandlerRegistration kDeepSleep(kCmdDeepSleep, &HandleDeepSleep);
const SimQ2HandlerRegistration kReadCustomRom(kCmdReadCustomRom, &HandleReadCustomRom);
const SimQ2HandlerRegistration kWriteCustomRom(kCmdWriteCustomRom, &HandleWriteCustomRom);

// Checks the length and the six leading 0xFF bytes, not the MAC, so a packet for another panel
// passes too. The length test must come first, as it keeps the reads inside the data.
bool IsMagicPacket(const uint8_t* data, size_t length)
{
    if (length != kMagicPacketBytes) return false;
    return std::all_of(data, data + 6, [](uint8_t b) { return b == 0xFF; });
}

// The test's view of the same PowerPanel state that the handlers use. Its methods take the panel's
// lock themselves, and State() returns a copy made under it. The panel is held by reference and
// must outlive this object.
class PowerControl final : public ISimQ2PowerControl {
public:
    explicit PowerControl(CSimQ2Panel& panel) : m_panel(panel) {}

    SimQ2PowerState State() const override
    {
        std::lock_guard<std::recursive_mutex> lock(m_panel.Mutex());
        return Power(m_panel).state;
    }
    void SetMac(const std::array<uint8_t, 6>& mac) override
    {
        Change([&](SimQ2PowerState& s) { s.mac = mac; });
    }
    bool SetCustomRom(const std::vector<uint8_t>& rom) override
    {
        // Keeps customRom at 512 bytes, the size a driver's write must have; a refused ROM leaves
        // the state as it was.
        if (rom.size() != kCustomRomBytes) return false;
        Change([&](SimQ2PowerState& s) { s.customRom = rom; });
        return true;
    }
    void ChangeNextCustomRomWrite() override
    {
        Change([](SimQ2PowerState& s) { s.changeNextWrite = true; });
    }
    void SetPowerOffDropMs(uint32_t ms) override
    {
        Change([ms](SimQ2PowerState& s) { s.powerOffDropMs = ms; });
    }
    void SetDeepSleep(bool deepSleep) override
    {
        // Changes the flag alone, whereas waking by magic packet also clears poweredOff and counts
        // the packet.
        Change([deepSleep](SimQ2PowerState& s) { s.deepSleep = deepSleep; });
    }

private:
    template <class F>
    void Change(F&& change)
    {
        // The change runs to its end under the lock, so lambdas may capture the caller's arguments
        // by reference.
        std::lock_guard<std::recursive_mutex> lock(m_panel.Mutex());
        change(Power(m_panel).state);
    }

    CSimQ2Panel& m_panel;
};

} // namespace

// Returns true when it has dealt with the data, which is then logged, and false to leave it to
// normal handling. It takes no lock itself, so the caller must hold the panel's.
bool SimQ2TakeDeepSleepTraffic(CSimQ2Panel& panel, SimChannel channel, const uint8_t* data, size_t length)
{
    SimQ2PowerState& s = Power(panel).state;
    const bool magic = IsMagicPacket(data, length);
    // A magic packet is taken even from an awake panel; other data is taken in deep sleep alone.
    if (!magic && !s.deepSleep) return false;
    SimQ2LogEntry entry;
    entry.tick = platform::GetTickCount();
    entry.direction = SimQ2Direction::FromDriver;
    entry.channel = channel;
    // The log keeps at most 64 bytes, so a magic packet appears there cut short.
    entry.payload.assign(data, data + std::min<size_t>(length, 64));
    entry.verdict = SimQ2Verdict::Refused;
    if (magic) {
        bool ours = true;
        // Compares all 16 repeats: byte 6 with mac[0], byte 11 with mac[5], byte 12 with mac[0]
        // again. One differing byte makes the packet foreign: it is logged as executed but changes
        // no state.
        for (size_t i = 6; i < kMagicPacketBytes; ++i) ours = ours && data[i] == s.mac[(i - 6) % 6];
        entry.verdict = SimQ2Verdict::Executed;
        entry.note = ours ? "magic packet" : "magic packet for another MAC";
        if (ours) {
            ++s.magicPackets;
            s.deepSleep = false;
            // The same packet also ends a power-off, so both flags are cleared together.
            s.poweredOff = false;
        }
    } else {
        ++s.ignoredFrames;
        entry.note = "ignored in deep sleep";
    }
    panel.Record(std::move(entry));
    return true;
}

extern "C" {

FPD_PLUGIN_EXPORT ISimQ2PowerControl* SimQ2PowerControl()
{
    // No exception may leave through the C interface; a failed lookup or creation gives the caller
    // null instead.
    try {
        return GroupAt<PowerControl>(kSimQ2PanelName);
    } catch (...) {
        return nullptr;
    }
}

FPD_PLUGIN_EXPORT ISimQ2PowerControl* SimQ2PowerControlOf(const char* address)
{
    try {
        return GroupAt<PowerControl>(address);
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"

} // namespace simq2
