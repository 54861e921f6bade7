// Sleep and wake-up of both Corvo plug-ins against the strict simulated
// panel on the fake tick: the answer and the panel's push report the task
// once; silence fails it after 30 s; a refusal leaves the detector as it was
// (Ready after a sleep, Sleeping after a wake-up).
#include <gtest/gtest.h>

#include <optional>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoTaskFixture.h"

namespace corvo {

namespace corvotasktest {

namespace {

// Command bytes by which the tests pick the requests out of the panel's log and aim faults at
// them.
constexpr uint8_t kSleepRequest = 10;
constexpr uint8_t kWakeRequest = 11;

class CorvoPowerTasksTest : public CorvoTaskTest {
protected:
    // Starts from the panel's current readings because SetReadings takes the whole set, so
    // whatever else a test has set survives.
    void SetPower(int32_t sleepAnswers, int32_t sleepPush, int32_t wakeDone, int32_t wakePush)
    {
        SimCorvoReadings r = panel->Readings();
        r.sleepAnswers = sleepAnswers;
        r.sleepAnswerGapMs = 400;
        r.sleepPushAfterMs = sleepPush;
        r.wakeDoneAfterMs = wakeDone;
        r.wakePushAfterMs = wakePush;
        panel->SetReadings(r);
    }
    /// Cmd_Sleep answered: the machine in kSleeping.
    void Asleep()
    {
        // A failed ASSERT here returns from this helper only; the calling test runs on with the
        // failure recorded.
        ASSERT_EQ(Invoke(ids::Cmd_Sleep), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Sleep); }, 10000)) << Log();
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kSleeping; }, 2000));
        // Three more seconds let a second answer (400 ms gap) and a push (800 ms in the first
        // test) arrive, so a duplicate report would show in the callers' counts.
        ASSERT_TRUE(Run(3000));
    }
};

} // namespace

TEST_P(CorvoPowerTasksTest, SleepAnsweredAndNotifiedSucceedsOnce)
{
    ASSERT_TRUE(Connected());
    for (int32_t answers : {1, 2}) {
        SCOPED_TRACE(answers);
        // Events of the previous round would otherwise satisfy Ended at once and spoil the count
        // of one.
        ForgetEvents();
        SetPower(answers, 800, 0, -1);
        Asleep();
        EXPECT_EQ(CountOf(4, ids::Cmd_Sleep), 1u);
        EXPECT_EQ(CountOf(5, ids::Cmd_Sleep), 0u);
        EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Sleeping);
        EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(corvostate::kSleeping));
        // Awake again for the next round.
        ForgetEvents();
        ASSERT_EQ(Invoke(ids::Cmd_Wakeup), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Wakeup); }, 10000)) << Log();
        // The next round's Cmd_Sleep has to start from kReady, and the task's end may be seen
        // before the machine changes state.
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady; }, 2000));
    }
}

TEST_P(CorvoPowerTasksTest, WakeupAnsweredTwiceAndNotifiedSucceedsOnce)
{
    ASSERT_TRUE(Connected());
    SetPower(1, -1, 1500, 2000);
    Asleep();
    ForgetEvents();
    ASSERT_EQ(Invoke(ids::Cmd_Wakeup), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Wakeup); }, 10000)) << Log();
    // The task may end before the push configured for 2000 ms, so the run goes on before the
    // successes are counted.
    ASSERT_TRUE(Run(3000));
    EXPECT_EQ(CountOf(4, ids::Cmd_Wakeup), 1u);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(corvostate::kReady));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

TEST_P(CorvoPowerTasksTest, ASilentSleepFailsWithTwentyTwoAfterThirtySeconds)
{
    ASSERT_TRUE(Connected());
    const int32_t before = Attr(ids::Attr_State);
    panel->AddFault(SimCorvoFault::Silent(kSleepRequest));
    ASSERT_EQ(Invoke(ids::Cmd_Sleep), 1);
    ASSERT_TRUE(RunUntil([&] { return !Sent(kSleepRequest).empty(); }, 2000));
    // The wait is measured from the tick of the logged request, not from Invoke; the 35 s cap
    // leaves room to see a late timeout.
    const std::optional<uint32_t> waited =
        MsUntil(Sent(kSleepRequest).front().tick, [&] { return Ended(ids::Cmd_Sleep); }, 35000);
    ASSERT_TRUE(waited.has_value()) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_Sleep, 5, 22));
    // A request logged late makes the measured wait look shorter, hence the slack below 30000.
    EXPECT_GE(*waited, 30000u - kLoggedLateMs);
    EXPECT_LE(*waited, 30200u);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady && Attr(ids::Attr_State) == before; }, 1000))
        << "state " << Attr(ids::Attr_FsmState) << ", detector " << Attr(ids::Attr_State);
}

TEST_P(CorvoPowerTasksTest, RefusalsLeaveTheDetectorAsItWas)
{
    ASSERT_TRUE(Connected());
    // The fault has to be used up by this one request, since Asleep below needs the same command
    // to succeed.
    panel->AddFault(SimCorvoFault::ResultByte(kSleepRequest, 0x8B));
    ASSERT_EQ(Invoke(ids::Cmd_Sleep), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Sleep); }, 3000)) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_Sleep, 5, 1009));
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 1000));

    SetPower(1, -1, 0, -1);
    Asleep();
    ForgetEvents();
    panel->AddFault(SimCorvoFault::ResultByte(kWakeRequest, 0x8B));
    ASSERT_EQ(Invoke(ids::Cmd_Wakeup), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Wakeup); }, 3000)) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_Wakeup, 5, 1009));
    // WaitWakeup's row leads from kWakingUp back to kSleeping, so a refused wake-up must not end
    // in kReady.
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kSleeping; }, 1000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Sleeping);
}

CORVO_TASK_BUILDS(CorvoPowerTasksTest);

} // namespace corvotasktest

} // namespace corvo
