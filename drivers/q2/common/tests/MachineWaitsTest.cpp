// The waits on a machine's thread: an answer that comes, one that does not
// within its limit, a stop asked for during a poll or a pause, and a thread
// interrupted in its sleep; the preemption-lock and power-off exchanges
// built on them. On the fake tick.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/q2/common/Q2MachineWaits.h"
#include "drivers/q2/common/Q2PowerOff.h"
#include "drivers/q2/common/Q2PreemptionLock.h"
#include "drivers/q2/proto/Q2Command.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"
#include "testing/FakeConnection.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"
#include "testing/TickPump.h"

namespace q2 {

namespace {

// Tests the waits of a machine's thread, and the lock and power-off exchanges built on them,
// against a fake tick. A wait polls the link, the link asks the fixture as its host, and the
// fixture decides from the tick or from a list whether an answer is there. Some exchange tests set
// the link's seam instead, to count sends and drops. One stop flag is shared by the tests and the
// waits and must end any of them early. Where time has to pass, the call runs inside
// MoveTickDuring, because the fake tick stands still otherwise.
constexpr uint8_t kPowerOff = 0x0C;

class MachineWaitsTest : public ::testing::Test, public IQ2LinkHost {
protected:
    void SetUp() override
    {
        platform::FakeClock::Enable(0x20000);
        // Taken after the fake tick is on, so that the elapsed times below count from the fake
        // value.
        start = platform::GetTickCount();
    }
    void TearDown() override { platform::FakeClock::Disable(); }

    IFpdConnection* LinkConnection() override { return &connection; }
    CLog* LinkLog() override { return nullptr; }
    // Lock answers come from the list in order, and an empty or used-up list means no answer. Any
    // other command counts as a poll, and only the power-off command is ever answered, once its
    // time has come.
    bool DecodeAnswer(uint8_t cmd, uint32_t& result) override
    {
        if (cmd == Q2CMD_PREEMPTION_LOCK) {
            if (lockAnswered >= lockAnswers.size()) return false;
            result = lockAnswers[lockAnswered++];
            return true;
        }
        ++polls;
        // Raises the stop from within a poll, which makes the moment exact: with 3, the third poll
        // is the last one allowed.
        if (stopAfterPolls > 0 && polls >= stopAfterPolls) stop = true;
        // The negative value is tested before the cast, which would turn -1 into a huge limit.
        if (cmd != kPowerOff || answerAfterMs < 0 ||
            platform::TicksSince(start) < static_cast<uint32_t>(answerAfterMs))
            return false;
        result = 1005;
        return true;
    }

    fpdtest::FakeConnection connection;
    uint8_t sequence = 0;
    StepTracker steps;
    drv::CResponseRing::Ring ring;
    CQ2CommandLink link{*this, sequence, steps, ring, [](uint8_t) -> uint8_t { return 1; }};
    // Atomic because a test may set it while a wait on another thread reads it.
    std::atomic<bool> stop{false};
    CQ2MachineWaits waits{link, [this] { return stop.load(); }};
    uint32_t start = 0;
    int32_t answerAfterMs = -1;
    int polls = 0;
    int stopAfterPolls = 0;
    std::vector<uint32_t> lockAnswers; ///< the lock's answers in order
    size_t lockAnswered = 0;
};

TEST_F(MachineWaitsTest, AnAnswerWithinTheLimitIsTakenWithItsCode)
{
    answerAfterMs = 300;
    // Starts at a value that no wait is expected to return (1 answered, 0 out of time, -1
    // stopped), so an outcome never set shows up.
    int32_t outcome = -2;
    uint32_t result = 0;
    MoveTickDuring([&] { outcome = waits.AwaitAnswer(kPowerOff, start, 6000, result); });
    EXPECT_EQ(outcome, 1);
    EXPECT_EQ(result, 1005u);
    EXPECT_GE(platform::TicksSince(start), 300u);
    // The answer is there from 300 ms on, and the wait must notice it less than 20 ms later.
    EXPECT_LT(platform::TicksSince(start), 320u);
}

TEST_F(MachineWaitsTest, NoAnswerEndsJustAfterTheLimit)
{
    int32_t outcome = -2;
    uint32_t result = 0;
    MoveTickDuring([&] { outcome = waits.AwaitAnswer(kPowerOff, start, 6000, result); });
    EXPECT_EQ(outcome, 0);
    // The limit itself still belongs to the wait; it ends once more than 6000 ms have passed.
    EXPECT_GT(platform::TicksSince(start), 6000u);
    EXPECT_LT(platform::TicksSince(start), 6020u);
}

TEST_F(MachineWaitsTest, AStopEndsAPollAndAPause)
{
    stopAfterPolls = 3;
    int32_t outcome = -2;
    uint32_t result = 0;
    MoveTickDuring([&] { outcome = waits.AwaitAnswer(kPowerOff, start, 6000, result); });
    EXPECT_EQ(outcome, -1);
    EXPECT_EQ(polls, 3);
    const uint32_t before = platform::GetTickCount();
    EXPECT_FALSE(waits.PausePolling(1000)) << "nothing moves the tick here: the stop ends the pause";
    EXPECT_EQ(platform::GetTickCount(), before);
    // With the stop taken back a pause runs its full length and returns true, this time with the
    // tick moving.
    stop = false;
    bool paused = false;
    MoveTickDuring([&] { paused = waits.PausePolling(400); });
    EXPECT_TRUE(paused);
}

TEST_F(MachineWaitsTest, AStopAskedForWhileTheTickStandsStillEndsAPollAndAPause)
{
    // A teardown that stops the machine before it moves the tick again must
    // not find the thread asleep on the tick.
    for (const bool poll : {true, false}) {
        SCOPED_TRACE(poll ? "poll" : "pause");
        stop = false;
        std::atomic<int32_t> outcome{-2};
        boost::thread waiter([&] {
            uint32_t result = 0;
            // A pause that was cut short is turned into -1, so that both kinds of wait share one
            // check.
            outcome = poll ? waits.AwaitAnswer(kPowerOff, start, 6000, result) : (waits.PausePolling(6000) ? 1 : -1);
        });
        // Waits until the thread is asleep on the fake tick. Without this the stop could come
        // before the wait began, and the test would prove nothing about waking it.
        ASSERT_TRUE(platform::FakeClock::AwaitWaiters(1));
        stop = true;
        // The join has a real time limit, so a wait that is held fails the test instead of hanging
        // it.
        ASSERT_TRUE(waiter.try_join_for(boost::chrono::seconds(10))) << "the still tick held the wait";
        EXPECT_EQ(outcome.load(), -1);
    }
}

// The out-exposure enable's preemption lock: the answers the panel gives,
// and what comes of them (the lock requests sent, the answers taken).
TEST_F(MachineWaitsTest, ThePreemptionLockTakesTwoAttemptsAtMost)
{
    // The outcome is 1 to go on, 0 when an answer failed to come and -1 when stopped; requests
    // counts the frames sent and taken the answers used.
    struct LockCase {
        const char* name;
        std::vector<uint32_t> answers;
        int32_t outcome;
        size_t requests;
        size_t taken;
    };
    // A granted lock uses two answers. With 5, 0, 0 the first request is refused by the 5, the
    // second gets both zeros: two requests, three answers, outcome 1. Two refusals also give 1,
    // while a missing answer gives 0 and is not tried again.
    const LockCase cases[] = {
        {"taken", {0, 0}, 1, 1, 2},
        {"refused once, then taken", {5, 0, 0}, 1, 2, 3},
        {"refused twice: on without it", {5, 5}, 1, 2, 2},
        {"no first answer", {}, 0, 1, 0},
        {"no second answer", {0}, 0, 1, 1},
        {"refused, then no answer", {5}, 0, 2, 1},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The connection keeps the frames of all cases, so each case counts from here.
        const size_t before = connection.Frames().size();
        lockAnswers = c.answers;
        lockAnswered = 0;
        int32_t outcome = -2;
        MoveTickDuring([&] { outcome = TakePreemptionLock(link, waits, 20000); });
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(lockAnswered, c.taken);
        EXPECT_EQ(connection.Frames().size() - before, c.requests);
    }
    // A stop during the wait for an answer ends the lock at once.
    const size_t before = connection.Frames().size();
    lockAnswers.clear();
    lockAnswered = 0;
    // The stop is set before the call, yet one request still goes out; the wait after it is what
    // ends. No tick has to move for that.
    stop = true;
    EXPECT_EQ(TakePreemptionLock(link, waits, 20000), -1);
    EXPECT_EQ(connection.Frames().size() - before, 1u);
}

// One lock exchange under each caller's rule: which answers it takes and
// drops, and what it comes to.
struct ExchangeCase {
    const char* name;
    Q2LockExchangeRule rule;
    bool sent;
    std::vector<uint32_t> answers;
    Q2LockExchange outcome;
    // The panel's code when it refuses, and 0 in every other case of the table.
    uint32_t code;
    size_t taken;
    size_t dropped;
};

// Adds the parameter to a fixture that is already a gtest Test; TestWithParam would bring in that
// base a second time.
class LockExchangeTest : public MachineWaitsTest, public ::testing::WithParamInterface<ExchangeCase> {};

constexpr Q2LockExchangeRule kDropAll{};
// Leaves a refusal and the second answer parked. The first answer of a granted lock is dropped
// under this rule too.
constexpr Q2LockExchangeRule kKeepRefusalAndSecond{.dropRefusal = false, .dropSecond = false};

// Both rules take two answers for a lock, but the second rule drops one of them, not two. After a
// refusal the second answer in the list must stay untouched, so one is taken.
const ExchangeCase kExchangeCases[] = {
    {"LockedBothAnswersDropped", kDropAll, true, {0, 0}, Q2LockExchange::kLocked, 0, 2, 2},
    {"LockedSecondAnswerKept", kKeepRefusalAndSecond, true, {0, 0}, Q2LockExchange::kLocked, 0, 2, 1},
    {"RefusalDropped", kDropAll, true, {5, 0}, Q2LockExchange::kRefused, 5, 1, 1},
    {"RefusalKept", kKeepRefusalAndSecond, true, {5, 0}, Q2LockExchange::kRefused, 5, 1, 0},
    {"NoFirstAnswer", kDropAll, true, {}, Q2LockExchange::kNoFirstAnswer, 0, 0, 0},
    {"NoSecondAnswer", kDropAll, true, {0}, Q2LockExchange::kNoSecondAnswer, 0, 1, 1},
    {"NotSent", kDropAll, false, {0, 0}, Q2LockExchange::kNotSent, 0, 0, 0},
};

TEST_P(LockExchangeTest, TakesAndDropsTheAnswersItsRuleSays)
{
    const ExchangeCase& c = GetParam();
    std::vector<uint8_t> sent;
    std::vector<uint8_t> dropped;
    link.Seam().send = [&](CQ2Request& request) {
        sent.push_back(request.Cmd());
        return c.sent;
    };
    link.Seam().ack = [&](uint8_t cmd, uint32_t& result) {
        if (cmd != Q2CMD_PREEMPTION_LOCK || lockAnswered >= c.answers.size()) return false;
        result = c.answers[lockAnswered++];
        return true;
    };
    link.Seam().drop = [&](uint8_t cmd) { dropped.push_back(cmd); };
    uint32_t code = 0;
    // Starts with an outcome that no row expects, so a call that leaves it unset fails.
    Q2LockExchange outcome = Q2LockExchange::kStopped;
    MoveTickDuring([&] { outcome = ExchangePreemptionLock(link, waits, 10000, c.rule, code); });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(code, c.code);
    // One exchange sends one request, even when refused; the second attempt belongs to
    // TakePreemptionLock.
    EXPECT_EQ(sent, std::vector<uint8_t>{Q2CMD_PREEMPTION_LOCK});
    EXPECT_EQ(lockAnswered, c.taken);
    // Round brackets make a list of that many equal commands; braces would list the two values
    // themselves.
    EXPECT_EQ(dropped, std::vector<uint8_t>(c.dropped, Q2CMD_PREEMPTION_LOCK));
}

INSTANTIATE_TEST_SUITE_P(Rules, LockExchangeTest, ::testing::ValuesIn(kExchangeCases),
                         [](const ::testing::TestParamInfo<ExchangeCase>& info) { return info.param.name; });

TEST_F(MachineWaitsTest, AStopDuringTheSecondAnswerEndsTheExchange)
{
    // The counter serves as a mark here: the first poll gets a granting 0, and the next one raises
    // the stop, which falls into the wait for the second answer.
    link.Seam().ack = [&](uint8_t, uint32_t& result) {
        if (lockAnswered > 0) {
            stop = true;
            return false;
        }
        ++lockAnswered;
        result = 0;
        return true;
    };
    uint32_t code = 0;
    EXPECT_EQ(ExchangePreemptionLock(link, waits, 10000, kDropAll, code), Q2LockExchange::kStopped);
}

// The power-off exchange: what an answer at a given time comes to under a
// limit, the lines it writes, and the parked answers it forgets (a stray
// one parked before it; the answer itself, parked as it comes).
struct PowerOffCase {
    const char* name;
    bool sent;
    uint32_t answerMs; ///< the rule's limit
    int32_t answerAfterMs; ///< -1: never
    // 0 accepts the power-off, and 1005 stands for a refusal.
    uint32_t answerCode;
    Q2PowerOffAnswer outcome;
    // How many answers are left in the ring, out of the one parked before the exchange and the one
    // parked with the answer.
    uint32_t parkedAfter;
};

// Adds a log file to the fixture. The folder comes before the log because the log's path is made
// from it.
class PowerOffExchangeTest : public MachineWaitsTest, public ::testing::WithParamInterface<PowerOffCase> {
protected:
    std::string Logged() { return ReadFileBytes(folder.File("waits.log")); }

    TempFolder folder;
    std::unique_ptr<CLog> log = std::make_unique<CLog>(folder.Path() + "/waits.log");
};

// An answer at 6300 ms is accepted under a limit of 6500 and counts as silence under 6000. The
// early stray answer is gone in every row, even when nothing was sent, so the 1 after a refusal is
// the answer that came during the wait.
const PowerOffCase kPowerOffCases[] = {
    {"Accepted", true, 6000, 300, 0, Q2PowerOffAnswer::kAccepted, 0},
    {"AcceptedWithinALongerLimit", true, 6500, 6300, 0, Q2PowerOffAnswer::kAccepted, 0},
    {"RefusedTheAnswerStays", true, 6000, 300, 1005, Q2PowerOffAnswer::kRefused, 1},
    {"SilentPastTheLimit", true, 6000, 6300, 0, Q2PowerOffAnswer::kSilent, 0},
    {"NotSent", false, 6000, 300, 0, Q2PowerOffAnswer::kNotSent, 0},
};

TEST_P(PowerOffExchangeTest, AnswersLinesAndParkedAnswers)
{
    const PowerOffCase& c = GetParam();
    const uint8_t stray[] = {0x55, 0xAB, 0x00, 0x00, 0x55, 0x00, 0x00, 0x00, 0x00, 0x7E};
    ASSERT_TRUE(link.Responses().Park(stray, sizeof stray));
    std::vector<uint8_t> sent;
    link.Seam().send = [&](CQ2Request& request) {
        sent.push_back(request.Cmd());
        return c.sent;
    };
    bool answered = false;
    link.Seam().ack = [&](uint8_t cmd, uint32_t& result) {
        if (cmd != Q2CMD_POWEROFF || c.answerAfterMs < 0 ||
            platform::TicksSince(start) < static_cast<uint32_t>(c.answerAfterMs))
            return false;
        // Parks on the first answered poll alone, so further polls could not raise the count.
        if (!answered) link.Responses().Park(stray, sizeof stray);
        answered = true;
        result = c.answerCode;
        return true;
    };
    uint32_t code = 0;
    Q2PowerOffAnswer outcome = Q2PowerOffAnswer::kStopped;
    // The limit waited and the figure written to the log are handed over separately; the log line
    // is checked for the second one below.
    MoveTickDuring([&] { outcome = ExchangePowerOff(link, waits, log.get(), {.answerMs = c.answerMs, .loggedWaitMs = 6000}, code); });
    EXPECT_EQ(outcome, c.outcome);
    // A code is passed on with a refusal; otherwise it stays 0.
    EXPECT_EQ(code, c.outcome == Q2PowerOffAnswer::kRefused ? c.answerCode : 0u);
    EXPECT_EQ(sent, std::vector<uint8_t>{Q2CMD_POWEROFF});
    EXPECT_EQ(link.Responses().Count(), c.parkedAfter);
    // Closes the log so that its lines are in the file before it is read.
    log.reset();
    const std::string logged = Logged();
    // The power-off line must be there exactly when the command went out, and the waiting line
    // exactly when no answer came in time.
    EXPECT_EQ(!LineWith(logged, "CDetectorQ2::Power off Detector").empty(), c.sent);
    const std::string silence(LineWith(logged, "CDetectorQ2::WaitAck:"));
    EXPECT_EQ(!silence.empty(), c.outcome == Q2PowerOffAnswer::kSilent);
    if (!silence.empty()) {
        EXPECT_NE(silence.find(", setWait:6000"), std::string::npos) << silence;
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, PowerOffExchangeTest, ::testing::ValuesIn(kPowerOffCases),
                         [](const ::testing::TestParamInfo<PowerOffCase>& info) { return info.param.name; });

TEST_F(MachineWaitsTest, AnInterruptedSleepEndsAtOnce)
{
    // This sleep is to run on the real clock. It would last 60 seconds and the join allows 10, so
    // the interruption alone can end it in time.
    platform::FakeClock::Disable();
    std::atomic<int> slept{-1};
    boost::thread sleeper([&] { slept = CQ2MachineWaits::ActionSleep(60000) ? 1 : 0; });
    // May come before the thread has reached its sleep: Boost keeps the request until the next
    // point where a thread can be interrupted.
    sleeper.interrupt();
    ASSERT_TRUE(sleeper.try_join_for(boost::chrono::seconds(10)));
    EXPECT_EQ(slept.load(), 0);
}

} // namespace

} // namespace q2
