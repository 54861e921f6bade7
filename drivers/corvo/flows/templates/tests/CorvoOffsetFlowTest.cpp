// The offset generation as the client starts it (Cmd_OffsetGeneration), run
// by the detector's machine on the fake tick against the strict simulated
// panel and SimCalibration's scripted offset run: the first capture, the
// plug-in's preparation, the dark frames it asks for, the template file, and
// the end of the task; with the plug-in's failure to write the file and the
// client's abort during the captures. Also the gain, defect and lag
// generations entered and ended, and an entry's wait for a switch still
// running.
//
// The generations start as the client starts them, through the command that
// installs their acquisition mode, and end through the switch back to the
// option that mode saved: the test posts none of the switch's messages.
// The option is already 0 (or the generation's own), so entering the mode
// switches nothing on the panel.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/modes/CorvoModes.h"
#include "drivers/corvo/tests/CorvoCalibrationCalls.h"
#include "drivers/corvo/tests/CorvoPanelFixture.h"
#include "platform/clock/TickClock.h"
#include "testing/Polling.h"
#include "testing/TextChecks.h"
#include "testing/TickPump.h"

namespace corvo {
namespace corvotest {
namespace {

class CorvoOffsetFlowTest : public CorvoPanelTest {
protected:
    static constexpr uint32_t kStartTick = 0x500000;

    void SetUp() override
    {
        CorvoPanelTest::SetUp();
        if (HasFatalFailure()) return;
        // Set before any event can come; the hook is handed over through the
        // machine's queue (HoldMachine).
        m_client.onEvent = [this](const RecordedEvent& e) {
            if (e.eventId == 4 && e.param1 == kHoldMarker && m_onHold) m_onHold();
        };
        CreateOnPanel();
        if (HasFatalFailure()) return;
        m_detector->Shared().imageWidth.store(Read(ids::Attr_Width));
        m_detector->Shared().imageHeight.store(Read(ids::Attr_Height));
        m_detector->InitImgComposer();
        m_detector->InitPrevImgComposer();
        ASSERT_TRUE(m_detector->InitCalibrationObj());
        m_detector->WriteAttrInt(ids::Attr_CurrentCorrectOption, 0);
        platform::FakeClock::Enable(kStartTick);
        m_idleWaiters = SettledTickWaiters();
        m_detector->SetMachineState(corvostate::kReady);
        m_detector->UpdateDetectorState(ids::Enm_State_Ready, false);
        ASSERT_TRUE(Run(100));
        panel->ClearLog();
        m_client.Clear();
    }
    void TearDown() override
    {
        MoveTickDuring([&] { Destroy(); });
        platform::FakeClock::Disable();
        CorvoPanelTest::TearDown();
    }

    SettledTickSteps Steps() { return {15, m_idleWaiters, [this] { return Settle(); }}; }
    /// The panel's frames have reached the driver, and the plug-in's thread,
    /// which corrects the frames and asks for dark frames at its own pace, is
    /// idle or sleeping on the tick: the machine's cycle limit does not run
    /// out while the plug-in works.
    bool Settle()
    {
        if (!Quiet()) return false;
        for (int look = 0; look < 20000; ++look) {
            if (Calibration().WaitDelivered(1)) return Quiet();
            if (platform::FakeClock::Waiters() > m_idleWaiters) return true;
        }
        return false;
    }
    bool Run(uint32_t ms) { return Steps().Run(ms); }
    bool RunUntil(const std::function<bool()>& done, uint32_t maxMs) { return Steps().RunUntil(done, maxMs); }
    int32_t State() { return m_detector->MachineState(); }
    /// Cmd_OffsetGeneration taken and the generation started (the machine
    /// out of Ready): the end of the mode's switch starts it.
    void StartOffset()
    {
        ASSERT_EQ(m_detector->Invoke(ids::Cmd_OffsetGeneration, nullptr, 0), 1);
        ASSERT_TRUE(RunUntil([&] { return State() != corvostate::kReady; }, 2000)) << m_dir->Log();
    }
    /// The task ends: the generation reaches kTemplateEnded or kCalibrationAborted, and the switch
    /// back to the saved option ends it there by itself.
    void FinishTask()
    {
        ASSERT_TRUE(RunUntil([&] { return IsEndState() || State() == corvostate::kReady; }, 60000))
            << "state " << State() << "\n" << m_dir->Log();
        ASSERT_TRUE(RunUntil([&] { return State() == corvostate::kReady; }, 2000))
            << "state " << State() << "\n" << m_dir->Log();
        // The task's event is fired from the message the end posted.
        ASSERT_TRUE(Run(100));
    }
    bool IsEndState() { return State() == corvostate::kTemplateEnded || State() == corvostate::kCalibrationAborted; }
    /// A dark-frame run of `frames` frames, each asked for with the first
    /// capture's preparation time.
    void ScriptRun(int32_t frames)
    {
        SimCaliOffsetRun run;
        run.totalFrames = frames;
        run.types = {0};
        run.value = 1000;
        Calibration().ScriptOffsetRun(run);
    }
    std::vector<std::vector<uint8_t>> Captures()
    {
        std::vector<std::vector<uint8_t>> out;
        for (const SimCorvoLogEntry& e : Requests())
            if (e.command == 0x06) out.push_back(e.payload);
        return out;
    }
    std::vector<std::string> OptionCalls() { return CallsStartingWith(Calibration(), "SetCorrectOption("); }
    bool Called(const std::string& call) { return WasCalled(Calibration(), call); }

    /// The client's event `id` for `command`.
    /// Event `id` of `command` came: the client hears of a task's end on its
    /// delivery thread, in real time, which a loaded machine may leave
    /// behind the fake tick.
    bool Heard(int32_t id, int32_t command)
    {
        return WaitUntil([&] { return Event(id, command).has_value(); }, 5000);
    }
    std::optional<RecordedEvent> Event(int32_t id, int32_t command)
    {
        for (const RecordedEvent& e : m_client.EventsOf(id))
            if (e.param1 == command) return e;
        return std::nullopt;
    }

    /// Runs `work` on the machine's thread, inside the client's callback of
    /// an event the machine fires for a marker: nothing it posts is taken
    /// before `work` returns.
    void HoldMachine(std::function<void()> work)
    {
        m_onHold = std::move(work);
        m_detector->PostWithData(corvomsg::kMsgTaskSucceeded, static_cast<uint32_t>(kHoldMarker), 0);
    }

    /// A command id no task uses.
    static constexpr int32_t kHoldMarker = 0x7E57;
    int m_idleWaiters = 0;
    std::function<void()> m_onHold;
};

TEST_F(CorvoOffsetFlowTest, OffsetRunCapturesTheDarkFramesAndSucceedsWithAValidTemplate)
{
    ScriptRun(2);
    StartOffset();
    FinishTask();
    EXPECT_TRUE(Heard(4, ids::Cmd_OffsetGeneration));
    EXPECT_EQ(m_client.CountOf(4), 1u) << m_dir->Log();
    EXPECT_EQ(Read(ids::Attr_OffsetValidityState), 1);
    // The first capture, then one per requested frame, each of 1000 ms.
    EXPECT_EQ(Captures(), (std::vector<std::vector<uint8_t>>(3, std::vector<uint8_t>{0x03, 0xE8}))) << m_dir->Log();
    EXPECT_TRUE(Called("PrepareOffsetGeneration()"));
    EXPECT_TRUE(Called("OffsetGeneration()"));
    EXPECT_EQ(m_detector->Modes().CurrentId(), corvomode::kNormal);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

TEST_F(CorvoOffsetFlowTest, TemplateThePluginCouldNotWriteFailsTheTaskWithItsCode)
{
    ScriptRun(1);
    Calibration().FailOperation("OffsetGeneration", 16);
    StartOffset();
    FinishTask();
    ASSERT_TRUE(Heard(5, ids::Cmd_OffsetGeneration)) << m_dir->Log();
    const auto failed = Event(5, ids::Cmd_OffsetGeneration);
    EXPECT_EQ(failed->param2, 16);
    EXPECT_EQ(m_client.CountOf(4), 0u);
    EXPECT_EQ(Read(ids::Attr_OffsetValidityState), 0);
    EXPECT_EQ(m_detector->Modes().CurrentId(), corvomode::kNormal);
}

TEST_F(CorvoOffsetFlowTest, AbortDuringTheCapturesCancelsTheTaskAtTheNextCapture)
{
    ScriptRun(2);
    StartOffset();
    ASSERT_TRUE(RunUntil([&] { return State() == corvostate::kOffsetCapture || State() == corvostate::kReceivingImage; },
                         5000));
    EXPECT_EQ(m_detector->Abort(), 1);
    FinishTask();
    EXPECT_TRUE(Heard(6, ids::Cmd_OffsetGeneration)) << m_dir->Log();
    EXPECT_EQ(m_client.CountOf(4), 0u);
    EXPECT_EQ(m_client.CountOf(5), 0u);
    EXPECT_TRUE(Called("FinishGenerationProcess()"));
    EXPECT_EQ(Read(ids::Attr_OffsetValidityState), 0);
    // The capture the plug-in asked for after the abort is not made.
    EXPECT_EQ(Captures().size(), 1u);
}

// The offset mode's entry asks the plug-in alone for option 0, which it
// refuses: the switch's end still comes, and the generation ends with 21
// instead of waiting for good.
TEST_F(CorvoOffsetFlowTest, OffsetWhoseOptionThePluginKeepsFailsWithThePrecondition)
{
    m_detector->WriteAttrInt(ids::Attr_CurrentCorrectOption, 0x20000);
    Calibration().FailOperation("SetCorrectOption", 16);
    ASSERT_EQ(m_detector->Invoke(ids::Cmd_OffsetGeneration, nullptr, 0), 1);
    ASSERT_TRUE(RunUntil([&] { return Event(5, ids::Cmd_OffsetGeneration).has_value(); }, 2000)) << m_dir->Log();
    EXPECT_EQ(Event(5, ids::Cmd_OffsetGeneration)->param2, 21);
    EXPECT_TRUE(Captures().empty());
    EXPECT_EQ(State(), corvostate::kReady);
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(m_detector->Modes().CurrentId(), corvomode::kNormal);
}

/// A lag run built as the generation modes are: it keeps the option of its
/// entry, asks for its own (the same) and switches back when it is left.
class LagRun final : public CalibrationMode {
public:
    using CalibrationMode::CalibrationMode;
    int32_t GetMode() override { return corvomode::kLagTemplate; }

protected:
    int32_t RunOption() override { return SavedOption(); }
};

TEST_F(CorvoOffsetFlowTest, GenerationsEnterThroughTheirSwitchAndEndThroughTheSwitchBack)
{
    struct Case {
        const char* name;
        /// The client's command (0: the lag, which no command starts).
        int32_t invoke;
        int32_t mode;
        int32_t option;
        uint32_t state;
        int32_t command;
        bool abort;
    };
    const Case cases[] = {
        {"GainFinished", ids::Cmd_GainInit, corvomode::kGainTemplate, 0x20000, corvostate::kGainGeneration,
         ids::Cmd_GainInit, false},
        {"GainAborted", ids::Cmd_GainInit, corvomode::kGainTemplate, 0x20000, corvostate::kGainGeneration,
         ids::Cmd_GainInit, true},
        {"DefectFinished", ids::Cmd_DefectInit, corvomode::kDefectTemplate, 0x20000, corvostate::kDefectGeneration,
         ids::Cmd_DefectInit, false},
        // Its mode installed and its message posted, as the end of its
        // switch would.
        {"LagAborted", 0, corvomode::kLagTemplate, 0x160000, corvostate::kLagGeneration, ids::Cmd_LagInit, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_client.Clear();
        m_detector->WriteAttrInt(ids::Attr_CurrentCorrectOption, c.option);
        const size_t optionCalls = OptionCalls().size();
        if (c.invoke != 0) {
            ASSERT_EQ(m_detector->Invoke(c.invoke, nullptr, 0), 1);
        } else {
            m_detector->Modes().Install(std::make_unique<LagRun>(m_detector->AsModeHost()));
            m_detector->WriteAttrInt(ids::Attr_CurrentTask, c.command);
            m_detector->Post(corvomsg::kMsgBackToLag);
        }
        ASSERT_TRUE(RunUntil([&] { return State() == static_cast<int32_t>(c.state) && m_client.CountOf(4) == 1; }, 2000))
            << "state " << State() << "\n" << m_dir->Log();
        EXPECT_TRUE(Event(4, c.command).has_value());
        EXPECT_EQ(m_detector->Modes().CurrentId(), c.mode);
        EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Busy);
        if (c.abort) {
            EXPECT_EQ(m_detector->Abort(), 1);
        } else {
            EXPECT_EQ(m_detector->Invoke(ids::Cmd_FinishGenerationProcess, nullptr, 0), 1);
        }
        FinishTask();
        const int32_t ended = c.abort ? c.command : ids::Cmd_FinishGenerationProcess;
        EXPECT_TRUE(Heard(c.abort ? 6 : 4, ended)) << m_dir->Log();
        EXPECT_EQ(m_client.CountOf(5), 0u);
        EXPECT_EQ(m_detector->Modes().CurrentId(), corvomode::kNormal);
        EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
        // The mode's entry and the switch back each gave the plug-in the
        // option.
        const std::vector<std::string> calls = OptionCalls();
        ASSERT_EQ(calls.size(), optionCalls + 2);
        EXPECT_EQ(calls.back(), "SetCorrectOption(" + std::to_string(c.option) + ")");
        EXPECT_EQ(Read(ids::Attr_CurrentCorrectOption), c.option);
    }
}

// A generation's message that the machine takes while a switch is pending
// (its flag up, its message queued behind): the switch needs the machine's
// thread, which the entry holds, so the entry waits all of its 30 s and then
// goes on; the switch's message then meets the generation state, where no
// row takes it, and its flag comes down.
TEST_F(CorvoOffsetFlowTest, GainEntryAheadOfAPendingSwitchWaitsThirtySecondsThenGoesOn)
{
    m_detector->WriteAttrInt(ids::Attr_CurrentCorrectOption, 0x20000);
    std::atomic<uint32_t> queuedAt{0};
    std::atomic<int32_t> started{0};
    HoldMachine([&] {
        m_detector->Post(corvomsg::kMsgBackToGain);
        // A mode's entry on another thread asks for the panel's pre-offset.
        started = m_detector->SetCorrectOption(ids::Enm_CorrectOp_HW_PreOffset);
        queuedAt = platform::GetTickCount();
    });
    ASSERT_TRUE(RunUntil([&] { return queuedAt.load() != 0; }, 1000));
    ASSERT_EQ(started.load(), 1);
    ASSERT_TRUE(RunUntil([&] { return Contains(m_dir->Log(), "Enter GenerateGain"); }, 1000));
    EXPECT_EQ(m_detector->Shared().hwCorrectionSwitching.load(), 1);

    ASSERT_TRUE(RunUntil([&] { return Event(4, ids::Cmd_GainInit).has_value(); }, 32000)) << m_dir->Log();
    const uint32_t waited = platform::GetTickCount() - queuedAt.load();
    EXPECT_GE(waited, 30000u);
    EXPECT_LT(waited, 30500u);
    EXPECT_TRUE(Called("GainInit()"));
    ASSERT_TRUE(RunUntil([&] { return m_detector->Shared().hwCorrectionSwitching.load() == 0; }, 1000));
    EXPECT_EQ(State(), corvostate::kGainGeneration);
    EXPECT_TRUE(Contains(m_dir->Log(), "Correction switch 97 not started in state 41")) << m_dir->Log();
    // The switch never ran.
    for (const SimCorvoLogEntry& e : Requests()) EXPECT_NE(e.command, 118);
    EXPECT_EQ(Read(ids::Attr_CurrentCorrectOption), 0x20000);
}

// The entry looks at the switch every 10 ms: a switch that ends while it
// waits (played here by taking its flag down: a real one needs the
// machine's thread) lets it go on at the next look.
TEST_F(CorvoOffsetFlowTest, GainEntryGoesOnWithinTenMillisecondsOfTheSwitchsEnd)
{
    m_detector->WriteAttrInt(ids::Attr_CurrentCorrectOption, 0x20000);
    m_detector->Shared().hwCorrectionSwitching.store(1);
    // Millisecond steps from the entry on, so that the end below falls
    // between two looks.
    SettledTickSteps fine{1, m_idleWaiters, [this] { return Settle(); }};
    const uint32_t posted = platform::GetTickCount();
    m_detector->Post(corvomsg::kMsgBackToGain);
    ASSERT_TRUE(fine.RunUntil([&] { return Contains(m_dir->Log(), "Enter GenerateGain"); }, 100));
    ASSERT_TRUE(fine.RunUntil([&] { return platform::GetTickCount() - posted >= 41; }, 100));
    ASSERT_FALSE(Event(4, ids::Cmd_GainInit).has_value());
    m_detector->Shared().hwCorrectionSwitching.store(0);
    const uint32_t ended = platform::GetTickCount();
    ASSERT_TRUE(fine.RunUntil([&] { return Event(4, ids::Cmd_GainInit).has_value(); }, 100)) << m_dir->Log();
    EXPECT_LE(platform::GetTickCount() - ended, 11u);
    EXPECT_EQ(State(), corvostate::kGainGeneration);
}

TEST_F(CorvoOffsetFlowTest, DestroyingTheDetectorEndsTheWaitForARunningSwitch)
{
    m_detector->WriteAttrInt(ids::Attr_CurrentCorrectOption, 0x20000);
    m_detector->Shared().hwCorrectionSwitching.store(1);
    m_detector->Post(corvomsg::kMsgBackToGain);
    ASSERT_TRUE(RunUntil([&] { return Contains(m_dir->Log(), "Enter GenerateGain"); }, 2000));
    ASSERT_TRUE(Run(1000)); // well inside the switch's 30 s
    const uint32_t start = platform::GetTickCount();
    MoveTickDuring([&] { Destroy(); });
    // Within the machine's join time, not after the rest of the 30 s.
    EXPECT_LT(platform::TicksSince(start), 5000u);
}

} // namespace
} // namespace corvotest
} // namespace corvo
