// Out-of-panel exposure and the synchronised acquisition's lock, through
// both Corvo plug-ins against the strict simulated panel on the fake tick:
// the enable with and without the preemption lock, the lock's answers and
// refusals, the Acq2 hand-over and its window, the armed panel's own
// acquisition up to the image, the disable (also refused as busy and
// back into a generation), the panel's report of an abandoned acquisition,
// the synchronisation lock's limit, cancel and acquisition, and the
// teardown during a silent lock.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoAcquireFixture.h"
#include "platform/clock/TickClock.h"
#include "testing/Polling.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSwitch = 0x08;
constexpr uint8_t kLock = 0x32;
constexpr uint8_t kUnlock = 0x33;
constexpr uint8_t kAcq2 = 0x26;
const Bytes kSelfCaptureOn{1, 5, 0, 0, 0, 0};
const Bytes kSelfCaptureOff{0, 5, 0, 0, 0, 0};
const Bytes kUserExposureOn{1, 2, 0, 0, 0, 0};
const Bytes kUserExposureOff{0, 2, 0, 0, 0, 0};
const Bytes kEnableLock{0x4E, 0x20, 0x00, 0x00};
const Bytes kSyncLock{0x27, 0x10, 0x00, 0x00};

/// The prepared-capture Acq2 mode with self-capture, in which the client's
/// Acq2 is taken while the out-of-panel exposure is enabled.
void Acq2Mode(SimCorvoFields& f)
{
    f.triggerMode = 3;
    f.prepCapMode = 1;
    f.selfCapEnable = 1;
}

/// One frame on the command channel, as the panel's log shows it.
struct Wire {
    bool fromDriver = true;
    int32_t command = 0;
    Bytes payload; ///< requests only
    bool operator==(const Wire&) const = default;
};
void PrintTo(const Wire& w, std::ostream* os)
{
    *os << (w.fromDriver ? "-> " : "<- ") << std::hex << w.command << " [";
    for (uint8_t b : w.payload) *os << " " << static_cast<int>(b);
    *os << " ]";
}
Wire Request(int32_t command, Bytes payload) { return {true, command, std::move(payload)}; }
Wire Answer(int32_t command) { return {false, command, {}}; }

class CorvoOutExpTest : public CorvoAcquireTest {
protected:
    /// The command frames of the out-of-panel exposure (8, 50, 51, 38) both
    /// ways, in order; answers without their payload.
    std::vector<Wire> Exchange()
    {
        std::vector<Wire> out;
        for (const SimCorvoLogEntry& e : panel->Log()) {
            if (e.channel == SimChannel::Image || e.push) continue;
            if (e.command != kSwitch && e.command != kLock && e.command != kUnlock && e.command != kAcq2) continue;
            const bool from = e.direction == SimCorvoDirection::FromDriver;
            if (!from && e.verdict != SimCorvoVerdict::Sent) continue;
            out.push_back(from ? Request(e.command, e.payload) : Answer(e.command));
        }
        return out;
    }
    /// The tick at which the panel logged the `n`th request of `command` (0 when none).
    uint32_t SentAt(int32_t command, size_t n = 0)
    {
        const std::vector<SimCorvoLogEntry> sent = Sent(command);
        return n < sent.size() ? sent[n].tick : 0;
    }
    /// Fake milliseconds from `since` until `done` held.
    std::optional<uint32_t> MsUntil(uint32_t since, const std::function<bool()>& done, uint32_t maxMs)
    {
        if (!RunUntil(done, maxMs)) return std::nullopt;
        return platform::GetTickCount() - since;
    }
    bool Canceled(int32_t cmd) { return FindEvent(6, cmd) != nullptr; }
    /// Whether client event `id` was fired, whatever its parameters.
    bool Fired(int32_t id)
    {
        for (const RecordedEvent& e : Events())
            if (e.eventId == id) return true;
        return false;
    }
    /// The panel's answers to `command`.
    std::vector<SimCorvoLogEntry> Answers(int32_t command)
    {
        std::vector<SimCorvoLogEntry> out;
        for (const SimCorvoLogEntry& e : panel->Log())
            if (e.direction == SimCorvoDirection::ToDriver && !e.push && e.command == command &&
                e.verdict == SimCorvoVerdict::Sent)
                out.push_back(e);
        return out;
    }
    /// Runs until `done`, recording every machine state seen on the way.
    /// Product 45 (or `product`) in the Acq2 mode, enabled through
    /// Cmd_EnableOutExp; the log and events of the enable forgotten.
    /// With `gainGeneration`, a gain generation's mode is installed first.
    bool EnabledInAcq2(const std::function<void(SimCorvoAcquisition&)>& plan = {}, const std::string& sdkLines = "",
                   bool gainGeneration = false, int32_t product = 45)
    {
        if (plan) {
            SimCorvoAcquisition a = panel->Acquisition();
            plan(a);
            panel->SetAcquisition(a);
        }
        if (!Ready(product, &Acq2Mode, "Cfg_CleanupProcessTime=200\r\n" + sdkLines)) return false;
        if (gainGeneration && !InGainGeneration()) return false;
        if (Invoke(ids::Cmd_EnableOutExp) != 1) return false;
        if (!RunUntil([&] { return Ended(ids::Cmd_EnableOutExp); }, 20000) || !Succeeded(ids::Cmd_EnableOutExp))
            return false;
        panel->ClearLog();
        ForgetEvents();
        return MachineState() == corvostate::kEnablingOutExp;
    }
    /// A gain generation started and its entry done: the machine waits in
    /// its state for the client's next step.
    bool InGainGeneration()
    {
        return Invoke(ids::Cmd_GainInit) == 1 && RunUntil([&] { return MachineState() == corvostate::kGainGeneration; }, 5000) && Run(100) &&
               MachineState() == corvostate::kGainGeneration;
    }
    void Plan(const std::function<void(SimCorvoAcquisition&)>& change)
    {
        SimCorvoAcquisition a = panel->Acquisition();
        change(a);
        panel->SetAcquisition(a);
    }
};

// --- The enable --------------------------------------------------------------------

TEST_P(CorvoOutExpTest, EnableOnASelfCapturePanelLocksThenSwitchesSelfCaptureAndUserExposureOn)
{
    ASSERT_TRUE(Ready(45, &Acq2Mode, "Cfg_CleanupProcessTime=200\r\n"));
    ASSERT_EQ(Invoke(ids::Cmd_EnableOutExp), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_EnableOutExp); }, 20000)) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_EnableOutExp)) << Log();
    EXPECT_EQ(Exchange(), (std::vector<Wire>{Request(kLock, kEnableLock), Answer(kLock), Answer(kLock),
                                             Request(kSwitch, kSelfCaptureOn), Answer(kSwitch),
                                             Request(kSwitch, kUserExposureOn), Answer(kSwitch)}));
    EXPECT_EQ(MachineState(), static_cast<int32_t>(corvostate::kEnablingOutExp));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Busy) << "the panel waits for the Acq2 hand-over";
    EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
}

TEST_P(CorvoOutExpTest, AutoCleanupSwitchesSelfCaptureOnlyAndSucceedsAfterTheRestOfTheCleanupTime)
{
    ASSERT_TRUE(Ready(45, &Acq2Mode, "Cfg_CleanupProcessTime=3000\r\n"));
    ASSERT_EQ(Invoke(ids::Cmd_StartAutoCleanup), 1);
    ASSERT_TRUE(RunUntil([&] { return !Sent(kSwitch).empty(); }, 20000)) << Log();
    const std::optional<uint32_t> ms = MsUntil(SentAt(kSwitch), [&] { return Ended(ids::Cmd_StartAutoCleanup); }, 10000);
    ASSERT_TRUE(ms.has_value()) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_StartAutoCleanup));
    // Measured from the panel's log, which may show the request a tick step late.
    EXPECT_GE(*ms + 2 * kStepMs, 3000u);
    EXPECT_LE(*ms, 3000u + 3 * kStepMs);
    const std::vector<SimCorvoLogEntry> switches = Sent(kSwitch);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].payload, kSelfCaptureOn);
}

TEST_P(CorvoOutExpTest, EnableOnAnotherPanelSwitchesTheUserExposureOnlyAndWaitsFromStepTwo)
{
    ASSERT_TRUE(Ready(51));
    ASSERT_EQ(Invoke(ids::Cmd_EnableOutExp), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_EnableOutExp); }, 20000)) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_EnableOutExp));
    EXPECT_EQ(Exchange(), (std::vector<Wire>{Request(kSwitch, kUserExposureOn), Answer(kSwitch)}));
}

TEST_P(CorvoOutExpTest, TheCleanupRestAndTheHandOverWindowHoldAcrossTheTicksWrap)
{
    struct WrapCase {
        const char* name;
        int32_t command;
        uint32_t expectMs; ///< from the switch-on to the success, or to the switch-off
    };
    for (const WrapCase c : {WrapCase{"CleanupRest", ids::Cmd_StartAutoCleanup, 3000},
                             WrapCase{"HandOverWindow", ids::Cmd_EnableOutExp, 10000}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Ready(45, &Acq2Mode, "Cfg_CleanupProcessTime=3000\r\n"));
        // The switch-on goes just before the tick wraps.
        platform::FakeClock::Set(0xFFFFFFFFu - 1000u);
        ASSERT_EQ(Invoke(c.command), 1);
        ASSERT_TRUE(RunUntil([&] { return !Sent(kSwitch).empty(); }, 5000)) << Log();
        const uint32_t switchedOn = SentAt(kSwitch);
        ASSERT_GT(switchedOn, 0xFFFFF000u);
        if (c.command == ids::Cmd_StartAutoCleanup) {
            const std::optional<uint32_t> ms = MsUntil(switchedOn, [&] { return Ended(c.command); }, 10000);
            ASSERT_TRUE(ms.has_value()) << Log();
            EXPECT_TRUE(Succeeded(c.command));
            EXPECT_GE(*ms + 2 * kStepMs, c.expectMs);
            EXPECT_LE(*ms, c.expectMs + 3 * kStepMs);
        } else {
            ASSERT_TRUE(RunUntil([&] { return Sent(kSwitch).size() == 3; }, 15000)) << Log();
            EXPECT_TRUE(Succeeded(c.command));
            EXPECT_EQ(Sent(kSwitch)[2].payload, kUserExposureOff);
            const uint32_t ms = Sent(kSwitch)[2].tick - switchedOn;
            EXPECT_GE(ms + kLoggedLateMs, c.expectMs);
            EXPECT_LE(ms, c.expectMs + 3 * kStepMs);
        }
        DestroyNow();
    }
}

struct LockCase {
    const char* name;
    std::vector<SimCorvoFault> faults;
    std::vector<Bytes> switches; ///< the switch requests that follow
    int32_t code;                ///< 0: the enable succeeds
    uint32_t lockSends;          ///< lock requests the panel took
};

TEST_P(CorvoOutExpTest, TheLockAnswersDecideTheEnable)
{
    SimCorvoFault refusedTwice = SimCorvoFault::ResultByte(kLock, 0xC0);
    refusedTwice.requests = 2;
    const LockCase cases[] = {
        {"AnsweredTwice", {}, {kSelfCaptureOn, kUserExposureOn}, 0, 1},
        {"OnceThenSilent", {SimCorvoFault::Silent(kLock, 1)}, {}, 22, 1},
        {"RefusedThenAccepted", {SimCorvoFault::ResultByte(kLock, 0xC0)}, {kSelfCaptureOn, kUserExposureOn}, 0, 2},
        {"RefusedTwiceGoesOnUnlocked", {refusedTwice}, {kSelfCaptureOn, kUserExposureOn}, 0, 2},
        {"Silent", {SimCorvoFault::Silent(kLock)}, {}, 22, 1},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Ready(45, &Acq2Mode, "Cfg_CleanupProcessTime=100\r\n"));
        for (const SimCorvoFault& f : c.faults) panel->AddFault(f);
        ASSERT_EQ(Invoke(ids::Cmd_EnableOutExp), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_EnableOutExp); }, 40000)) << Log();
        std::vector<Bytes> switches;
        for (const SimCorvoLogEntry& e : Sent(kSwitch)) switches.push_back(e.payload);
        EXPECT_EQ(switches, c.switches);
        const std::vector<SimCorvoLogEntry> locks = Sent(kLock);
        ASSERT_EQ(locks.size(), c.lockSends);
        for (const SimCorvoLogEntry& e : locks) EXPECT_EQ(e.payload, kEnableLock);
        if (c.code == 0) {
            EXPECT_TRUE(Succeeded(ids::Cmd_EnableOutExp)) << Log();
        } else {
            EXPECT_EQ(FailedWith(ids::Cmd_EnableOutExp), c.code);
            EXPECT_TRUE(RunUntil([&] { return InReady(); }, kEntryMs)) << "state " << MachineState();
            // Idle again: the gate takes the next enable.
            EXPECT_EQ(Invoke(ids::Cmd_EnableOutExp), 1);
        }
        panel->ClearFaults();
        DestroyNow();
    }
}

TEST_P(CorvoOutExpTest, AMissingSecondLockAnswerFailsSixSecondsAfterTheFirst)
{
    ASSERT_TRUE(Ready(45, &Acq2Mode));
    panel->AddFault(SimCorvoFault::Silent(kLock, 1));
    ASSERT_EQ(Invoke(ids::Cmd_EnableOutExp), 1);
    ASSERT_TRUE(RunUntil([&] { return !Answers(kLock).empty(); }, 5000)) << Log();
    const std::optional<uint32_t> ms =
        MsUntil(Answers(kLock)[0].tick, [&] { return Ended(ids::Cmd_EnableOutExp); }, 10000);
    ASSERT_TRUE(ms.has_value());
    EXPECT_EQ(FailedWith(ids::Cmd_EnableOutExp), 22);
    EXPECT_GE(*ms, 6000u);
    EXPECT_LE(*ms, 6000u + 3 * kStepMs);
}

TEST_P(CorvoOutExpTest, ARefusedLockIsTriedAgainAfterFourHundredMilliseconds)
{
    ASSERT_TRUE(Ready(45, &Acq2Mode, "Cfg_CleanupProcessTime=100\r\n"));
    panel->AddFault(SimCorvoFault::ResultByte(kLock, 0xC0));
    ASSERT_EQ(Invoke(ids::Cmd_EnableOutExp), 1);
    ASSERT_TRUE(RunUntil([&] { return Sent(kLock).size() == 2; }, 5000)) << Log();
    const uint32_t refused = Answers(kLock)[0].tick;
    EXPECT_GE(SentAt(kLock, 1) - refused, 400u);
    EXPECT_LE(SentAt(kLock, 1) - refused, 400u + 3 * kStepMs);
}

TEST_P(CorvoOutExpTest, ALockThatCannotBeSentGoesOnWithTheSecondAttempt)
{
    ASSERT_TRUE(Ready(45, &Acq2Mode, "Cfg_CleanupProcessTime=100\r\n"));
    // The lost frame's number is never seen: the panel takes any number.
    SimCorvoSettings settings = panel->Settings();
    settings.strict = false;
    panel->SetSettings(settings);
    // The first lock's send is refused for its whole second; the second's goes.
    Connection()->ScriptSends(SimChannel::Command, -1, 80);
    ASSERT_EQ(Invoke(ids::Cmd_EnableOutExp), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_EnableOutExp); }, 20000)) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_EnableOutExp)) << Log();
    EXPECT_EQ(Sent(kLock).size(), 1u);
    EXPECT_EQ(Sent(kSwitch).size(), 2u);
}

// --- The Acq2 hand-over and the armed panel ------------------------------------------

TEST_P(CorvoOutExpTest, Acq2WithinTheWindowArmsThePanelAndItsExposureDeliversTheImage)
{
    ASSERT_TRUE(EnabledInAcq2([](SimCorvoAcquisition& a) {
        a.outExposureAfterMs = 2000;
        a.acq2Status = 0;
    }, "Cfg_ClearAcqParam_DelayTime=42240\r\n", false, 41)); // frames smaller than product 45's
    ASSERT_EQ(Invoke(ids::Cmd_Acq2), 1);
    ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kOutExpArmed; }, 5000)) << Log();
    // The delay as the panel takes it: 42240 would read as a push.
    EXPECT_EQ(Exchange(), (std::vector<Wire>{Request(kAcq2, {0xA4, 0xFF}), Answer(kAcq2), Answer(kAcq2)}));
    // The gate keeps the switch-off out while the panel is armed.
    EXPECT_EQ(Invoke(ids::Cmd_ProhibOutExp), 5);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Acq2); }, 20000)) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_Acq2)) << Log();
    // The dark frame, then the light one, which the client gets.
    const std::vector<SimCorvoStreamedFrame> streamed = panel->StreamedFrames();
    ASSERT_EQ(streamed.size(), 2u);
    EXPECT_EQ(streamed[0].imageKind, 0x21);
    EXPECT_EQ(streamed[1].imageKind, 0x22);
    EXPECT_GE(streamed[0].tick, Answers(kAcq2)[1].tick + 2000) << "the frames wait for the exposure";
    ASSERT_TRUE(Calibration().WaitDelivered(20000));
    EXPECT_EQ(CorrectedKinds(), (std::vector<uint32_t>{0xAB21, 0xAB22}));
    // Every corrected frame goes out as an image event, the dark one first:
    // wait for the light frame's rather than take whichever came first.
    const std::vector<uint16_t> light = panel->FramePixels(SimCorvoStream::Main, streamed[1].frameNo);
    EXPECT_TRUE(WaitUntil([&] {
        for (const RecordedEvent& e : Events())
            if (e.eventId == 1001 && e.pixels == light) return true;
        return false;
    })) << "no image event carries the light frame's pixels";
    EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
}

/// How an armed acquisition's failure ends: a plain acquisition in Ready,
/// a gain generation back in its state (kGainGeneration is reached from kAcquisitionFailed only).
struct EndCase {
    const char* name;
    bool gainGeneration;
    int32_t endState;
    uint8_t status; ///< the panel's report of the abandoned acquisition (235 [38, 0, status])
    int32_t code;   ///< the failure it gives
};
const EndCase kEndCases[] = {{"Plain", false, 2, 0xB2, 178}, {"GainGeneration", true, 41, 0x8E, 142}};

TEST_P(CorvoOutExpTest, AnArmedPanelWithoutItsExposureAbandonsTheAcquisitionAfterTenSeconds)
{
    for (const EndCase& c : kEndCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(EnabledInAcq2([](SimCorvoAcquisition& a) { a.outExposureAfterMs = -1; }, "", c.gainGeneration));
        ASSERT_EQ(Invoke(ids::Cmd_Acq2), 1);
        ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kOutExpArmed; }, 5000)) << Log();
        const uint32_t armed = platform::GetTickCount();
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Acq2); }, 15000)) << Log();
        const uint32_t ms = platform::GetTickCount() - armed;
        EXPECT_EQ(FailedWith(ids::Cmd_Acq2), 22);
        EXPECT_GE(ms + kStepMs, 10000u);
        EXPECT_LE(ms, 10000u + 3 * kStepMs);
        ASSERT_TRUE(RunUntil([&] { return MachineState() == c.endState; }, 5000)) << Log();
        DestroyNow();
    }
}

TEST_P(CorvoOutExpTest, NoAcq2WithinTheWindowDisablesAndReportsTheExposureTimeout)
{
    ASSERT_TRUE(Ready(45, &Acq2Mode, "Cfg_CleanupProcessTime=100\r\n"));
    ASSERT_EQ(Invoke(ids::Cmd_EnableOutExp), 1);
    ASSERT_TRUE(RunUntil([&] { return !Sent(kSwitch).empty(); }, 10000)) << Log();
    const uint32_t switchedOn = SentAt(kSwitch);
    ASSERT_TRUE(RunUntil([&] { return FindEvent(1006, 0) != nullptr; }, 15000)) << Log();
    // The event comes with the answer to the self-capture's switch-off.
    EXPECT_EQ(Answers(kSwitch).size(), 4u);
    const std::vector<SimCorvoLogEntry> switches = Sent(kSwitch);
    ASSERT_EQ(switches.size(), 4u);
    EXPECT_EQ(switches[2].payload, kUserExposureOff);
    EXPECT_EQ(switches[3].payload, kSelfCaptureOff);
    EXPECT_GE(switches[2].tick - switchedOn + kLoggedLateMs, 10000u);
    EXPECT_LE(switches[2].tick - switchedOn, 10000u + 3 * kStepMs);
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 10000)) << Log();
    EXPECT_EQ(Sent(kUnlock).size(), 1u);
}

TEST_P(CorvoOutExpTest, ThePanelsAbandonedAcquisitionEndsTheTaskWithItsCode)
{
    for (const EndCase& c : kEndCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(EnabledInAcq2([&](SimCorvoAcquisition& a) { a.acq2Status = c.status; },
                              "Cfg_ClearAcqParam_DelayTime=0\r\n", c.gainGeneration));
        // Neither the acquisition's answer nor its frames come: only its end.
        panel->AddFault(SimCorvoFault::Silent(kAcq2, 2, 2));
        panel->AddFault(SimCorvoFault::NoFrames(kAcq2));
        ASSERT_EQ(Invoke(ids::Cmd_Acq2), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Acq2); }, 10000)) << Log();
        EXPECT_EQ(Sent(kAcq2)[0].payload, (Bytes{0x00, 0x01})) << "a delay of 0 goes as 1";
        EXPECT_EQ(FailedWith(ids::Cmd_Acq2), c.code);
        EXPECT_TRUE(Fired(1003));
        ASSERT_TRUE(RunUntil([&] { return MachineState() == c.endState && (c.gainGeneration || InReady()); }, 5000))
            << Log();
        DestroyNow();
    }
}

// --- The disable -----------------------------------------------------------------------

TEST_P(CorvoOutExpTest, AFullDisableSwitchesBothFunctionsOffAndUnlocks)
{
    ASSERT_TRUE(EnabledInAcq2());
    ASSERT_EQ(Invoke(ids::Cmd_ProhibOutExp), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_ProhibOutExp); }, 20000)) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_ProhibOutExp));
    EXPECT_EQ(Exchange(), (std::vector<Wire>{Request(kSwitch, kUserExposureOff), Answer(kSwitch),
                                             Request(kSwitch, kSelfCaptureOff), Answer(kSwitch),
                                             Request(kUnlock, {0x00, 0x00}), Answer(kUnlock)}));
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 2000));
    EXPECT_EQ(FindEvent(1006, 0), nullptr);
}

TEST_P(CorvoOutExpTest, ADisableRefusedAsBusyReturnsToTheArmedState)
{
    ASSERT_TRUE(EnabledInAcq2());
    panel->AddFault(SimCorvoFault::ResultByte(kSwitch, 0x86));
    ASSERT_EQ(Invoke(ids::Cmd_ProhibOutExp), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_ProhibOutExp); }, 10000)) << Log();
    EXPECT_EQ(FailedWith(ids::Cmd_ProhibOutExp), 1007);
    ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kOutExpArmed; }, 2000)) << Log();
    EXPECT_EQ(Invoke(ids::Cmd_ProhibOutExp), 5);
    EXPECT_EQ(Sent(kSwitch).size(), 1u);
}

TEST_P(CorvoOutExpTest, ADisableDuringAGainGenerationGoesBackToIt)
{
    ASSERT_TRUE(Ready(45, &Acq2Mode, "Cfg_CleanupProcessTime=100\r\n"));
    ASSERT_TRUE(InGainGeneration()) << Log();
    ASSERT_EQ(Invoke(ids::Cmd_EnableOutExp), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_EnableOutExp); }, 20000)) << Log();
    ASSERT_TRUE(Succeeded(ids::Cmd_EnableOutExp)) << Log();
    ASSERT_EQ(Invoke(ids::Cmd_ProhibOutExp), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_ProhibOutExp); }, 20000)) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_ProhibOutExp));
    ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kGainGeneration; }, 2000)) << Log();
    EXPECT_EQ(Sent(kUnlock).size(), 1u);
}

// --- The synchronisation lock -------------------------------------------------------------

TEST_P(CorvoOutExpTest, SyncStartLocksSucceedsAndIsCancelledWhenNoAcquisitionComes)
{
    ASSERT_TRUE(Ready(12));
    ASSERT_EQ(Invoke(ids::Cmd_SyncStart), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_SyncStart); }, 20000)) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_SyncStart));
    ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kSyncLocked; }, 2000));
    ASSERT_EQ(Sent(kLock).size(), 1u);
    EXPECT_EQ(Sent(kLock)[0].payload, kSyncLock);
    const uint32_t locked = Answers(kLock).back().tick;
    const std::optional<uint32_t> ms = MsUntil(locked, [&] { return FailedWith(ids::Cmd_SyncStart) >= 0; }, 25000);
    ASSERT_TRUE(ms.has_value()) << Log();
    EXPECT_EQ(FailedWith(ids::Cmd_SyncStart), 22);
    EXPECT_GE(*ms + 2 * kStepMs, 20000u);
    EXPECT_LE(*ms, 20000u + 3 * kStepMs);
    ASSERT_TRUE(RunUntil([&] { return Canceled(ids::Cmd_SyncStart); }, 10000)) << Log();
    EXPECT_EQ(Sent(kUnlock).size(), 1u);
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 2000));
}

TEST_P(CorvoOutExpTest, SyncCancelAndSyncAcqInTheLockedState)
{
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "acquire");
        ASSERT_TRUE(Ready(12));
        ASSERT_EQ(Invoke(ids::Cmd_SyncStart), 1);
        ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kSyncLocked; }, 20000)) << Log();
        if (cancel) {
            ASSERT_EQ(Invoke(ids::Cmd_SyncCancel), 1);
            ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_SyncCancel); }, 10000)) << Log();
            EXPECT_TRUE(Succeeded(ids::Cmd_SyncCancel));
            EXPECT_EQ(Sent(kUnlock).size(), 1u);
            ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kReady; }, 2000));
        } else {
            ASSERT_EQ(Invoke(ids::Cmd_SyncAcq), 1);
            ASSERT_TRUE(RunUntil([&] { return !Sent(0x06).empty(); }, 5000)) << Log();
            EXPECT_TRUE(Sent(kUnlock).empty());
        }
        DestroyNow();
    }
}

TEST_P(CorvoOutExpTest, ASyncLockThatCannotBeSentOrIsRefusedFailsTheStartAndRestoresTheState)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "not sent");
        ASSERT_TRUE(Ready(12));
        if (refused)
            panel->AddFault(SimCorvoFault::ResultByte(kLock, 0xC0));
        else
            Connection()->ScriptSends(SimChannel::Command, -1, -1);
        ASSERT_EQ(Invoke(ids::Cmd_SyncStart), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_SyncStart); }, 10000)) << Log();
        EXPECT_EQ(FailedWith(ids::Cmd_SyncStart), refused ? 1013 : 22);
        EXPECT_FALSE(Succeeded(ids::Cmd_SyncStart));
        EXPECT_TRUE(RunUntil([&] { return InReady(); }, kEntryMs)) << "state " << MachineState();
        DestroyNow();
    }
}

// --- Teardown ------------------------------------------------------------------------------

TEST_P(CorvoOutExpTest, DestroyingTheDriverDuringASilentLockReturnsAtOnce)
{
    ASSERT_TRUE(Ready(45, &Acq2Mode));
    panel->AddFault(SimCorvoFault::Silent(kLock));
    ASSERT_EQ(Invoke(ids::Cmd_EnableOutExp), 1);
    ASSERT_TRUE(RunUntil([&] { return !Sent(kLock).empty(); }, 2000)) << Log();
    ASSERT_TRUE(Run(100));
    // The tick moves only while the driver's threads are parked, for the
    // teardown's own pause; the lock's poll, did it go on, would hold the
    // machine for 6000 ms of it, and the job would warn after 5000. (A
    // worker of the image output that a loaded machine has not run within
    // 200 ms of real time after its stop warns too, in other words: only
    // the machine's job is looked for.)
    const uint32_t moved = FakeMsOfTeardown(8000);
    EXPECT_LT(moved, 3000u);
    const std::string log = Log();
    EXPECT_EQ(log.find("FSM thread has not ended"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Builds, CorvoOutExpTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Second" : "First"; });

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
