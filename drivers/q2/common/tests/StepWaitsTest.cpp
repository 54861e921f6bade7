// The step-wait runner on its own: what a step finds (passed, waiting, an
// answer, silence) with each kind of limit, the outcome it picks (success,
// error, a tolerated code), the order of its operations and their log lines,
// steps that hand over, the owner's own operations, and the start shape.
// On the fake tick, with a fake host and owner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2StepWaits.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "testing/FakeConnection.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"

namespace q2 {

namespace {

/// The step-wait operations, qualified as the drivers' flows write them.
namespace stepwait = drv::stepwait;

// The command that most steps below wait on; "%x" writes it as "6f" in the log lines.
constexpr uint8_t kCmd = 0x6F;

/// Records what the runner asks of the detector, in order.
class StepHost final : public drv::IStepHost, public IQ2LinkHost {
public:
    void StepPost(uint32_t event) override { done.push_back("post " + std::to_string(event)); }
    void StepFail(int32_t code) override { done.push_back("fail " + std::to_string(code)); }
    void StepSucceed() override { done.push_back("succeed"); }
    void StepCancel() override { done.push_back("cancel"); }
    void StepState(int32_t state) override { done.push_back("state " + std::to_string(state)); }
    // Null until the fixture's SetUp hands over its log.
    CLog* StepLog() override { return log; }
    IFpdConnection* LinkConnection() override { return &connection; }
    CLog* LinkLog() override { return nullptr; }
    bool DecodeAnswer(uint8_t cmd, uint32_t& result) override
    {
        // Recorded before the answer is looked at, so `asked` also counts the checks that found
        // silence.
        asked.push_back(cmd);
        if (!answered) return false;
        // `result` is written only when there is an answer; a silent check leaves the caller's
        // value alone.
        result = code;
        return true;
    }

    fpdtest::FakeConnection connection;
    CLog* log = nullptr;
    std::vector<std::string> done;
    std::vector<uint8_t> asked;
    bool answered = false;
    // The code an answer carries once `answered` is set: 0 picks the success outcome, a step's
    // tolerated code picks its own outcome, and another value picks the error outcome.
    uint32_t code = 0;
};

/// The owner whose members the descriptors name.
class WaitOwner {
public:
    // Writes into the host's own list, not one of its own, so the owner's calls and the detector's
    // appear in the order they really interleave. The list must outlive the owner.
    explicit WaitOwner(std::vector<std::string>& done) : m_done(done) {}
    void Note() { m_done.push_back("owner note"); }
    bool Refuse()
    {
        // The refusal for a Guard: noted first, so a test can see that the guard ran and that
        // nothing after it did.
        m_done.push_back("owner refuse");
        return false;
    }
    void FailOwnWay(int32_t code) { m_done.push_back("owner fail " + std::to_string(code)); }
    int32_t Decide(const drv::StepCheck& check)
    {
        m_done.push_back("owner decide " + std::to_string(check.result));
        // Differs from the result written in the descriptor that uses it (1), so the test can tell
        // which of the two came back.
        return 7;
    }

private:
    std::vector<std::string>& m_done;
};

using Wait = drv::StepWait<WaitOwner>;

class StepWaitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::FakeClock::Enable(0xFFFFF000); // the tick wraps during the waits
        // After the fake clock is enabled, so that the step's elapsed time counts from the fake
        // tick and each Advance in a test adds directly to it.
        steps.Restart();
        log = std::make_unique<CLog>(folder.Path() + "/step.log");
        // The host gets a bare pointer; the fixture keeps ownership.
        host.log = log.get();
    }
    void TearDown() override { platform::FakeClock::Disable(); }

    /// The log's line that holds `text`, empty when none does.
    std::string LineWith(const std::string& text)
    {
        // The file is read afresh on each call. The global qualifier is needed because this member
        // hides the free function of the same name, and the result is copied while the temporary
        // file contents still live.
        return std::string(::LineWith(ReadFileBytes(folder.File("step.log")), text));
    }

    // Members are built in this order and destroyed in reverse, and the order matters: the folder
    // outlives the log in it, the link is built from host, sequence, steps and ring, the waits
    // from the link, and the owner from the host's list.
    TempFolder folder;
    std::unique_ptr<CLog> log;
    StepHost host;
    uint8_t sequence = 0;
    StepTracker steps;
    drv::CResponseRing::Ring ring;
    CQ2CommandLink link{host, sequence, steps, ring, [](uint8_t) -> uint8_t { return 1; }};
    // With the subjoin delay below, a step that uses WithinWait() ends at 2000 + 500 = 2500 ms.
    // StartRequest overwrites this value, which the tests read back.
    std::atomic<int32_t> waitMs{2000};
    int32_t subjoinMs = 500;
    CQ2StepWaits waits{link, host, waitMs, subjoinMs};
    WaitOwner owner{host.done};
};

// One step with all four outcomes, each giving a different result so that a test sees which was
// picked: silence 1, error 2, success 3, and 4 for the tolerated code 21. Log writes and Restart
// leave no entry in the host's list, while Resume shows there as "state -1".
const Wait kOne{
    "One",
    1,
    stepwait::AnswerTo(kCmd),
    stepwait::WithinWait(),
    {{stepwait::Write(LogLevel::Debug, "silent %d of %d", drv::LogArgs::kElapsedLimit), stepwait::Fail(fpd::kTaskTimeout),
      stepwait::Resume()},
     1},
    {{stepwait::Write(LogLevel::Info, "refused %d", drv::LogArgs::kCode), stepwait::FailWithAnswer(),
      stepwait::ToState(ids::Enm_State_Ready)},
     2},
    {{stepwait::Restart(), stepwait::Write(LogLevel::Debug, "answer to %x", drv::LogArgs::kCmd), stepwait::Succeed()}, 3},
    21,
    {{stepwait::Write(LogLevel::Warn, "tolerated %x, %d", drv::LogArgs::kCmdCode), stepwait::Succeed()}, 4},
};

TEST_F(StepWaitsTest, SilenceEndsAtTheLimitPlusTheSubjoinDelayAcrossTheWrap)
{
    // One millisecond short of 2500: still waiting, with result 0 and no operation run.
    platform::FakeClock::Advance(2499);
    drv::StepRun run = waits.Run(owner, kOne);
    EXPECT_EQ(run.check.outcome, drv::StepOutcome::kWaiting);
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(host.done.empty());
    EXPECT_EQ(steps.waitMs.load(), 2500);

    // Reaching the limit is enough; it need not be passed.
    platform::FakeClock::Advance(1);
    run = waits.Run(owner, kOne);
    EXPECT_EQ(run.check.outcome, drv::StepOutcome::kTimedOut);
    EXPECT_EQ(run.step, 1);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(host.done, (std::vector<std::string>{"fail 22", "state -1"}));
}

TEST_F(StepWaitsTest, TheLogLinesTakeTheirArguments)
{
    // Silence has to run first: the success line is also at DEBUG, and the lookup by level below
    // expects the silent one. Each later run restarts the steps so that it begins at step 1 again.
    platform::FakeClock::Advance(2600);
    waits.Run(owner, kOne);
    host.answered = true;
    host.code = 1005;
    steps.Restart();
    waits.Run(owner, kOne);
    host.code = 21;
    steps.Restart();
    waits.Run(owner, kOne);
    host.code = 0;
    steps.Restart();
    waits.Run(owner, kOne);
    // The line shows the wait alone, 2000, although the step really ended at 2500 with the subjoin
    // delay.
    EXPECT_NE(LineWith("DEBUG").find("silent 2600 of 2000"), std::string::npos);
    EXPECT_NE(LineWith("refused 1005").find("INFO"), std::string::npos);
    EXPECT_NE(LineWith("tolerated 6f, 21").find("WARN"), std::string::npos);
    EXPECT_NE(LineWith("answer to 6f").find("DEBUG"), std::string::npos);
}

// One answer code with the descriptor's result and the host calls expected for it, in order.
struct AnswerCase {
    const char* name;
    uint32_t code;
    int32_t result;
    std::vector<std::string> done;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class StepWaitsAnswerTest : public StepWaitsTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(StepWaitsAnswerTest, PicksItsOutcomeAndRunsItInOrder)
{
    const AnswerCase& c = GetParam();
    host.answered = true;
    host.code = c.code;
    platform::FakeClock::Advance(30);
    const drv::StepRun run = waits.Run(owner, kOne);
    EXPECT_EQ(run.check.outcome, drv::StepOutcome::kAcknowledged);
    EXPECT_EQ(run.check.result, c.code);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(host.done, c.done);
    // One run asks for the answer exactly once, whichever outcome follows.
    EXPECT_EQ(host.asked, std::vector<uint8_t>{kCmd});
}

// All three rows run kOne. Code 21 is an error by value, but it equals the step's tolerated code,
// so it succeeds with result 4 instead of failing with 2.
INSTANTIATE_TEST_SUITE_P(Answers, StepWaitsAnswerTest,
                         ::testing::Values(AnswerCase{"Success", 0, 3, {"succeed"}},
                                           AnswerCase{"Error", 1005, 2, {"fail 1005", "state 1"}},
                                           AnswerCase{"Tolerated", 21, 4, {"succeed"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StepWaitsTest, AnExactLimitLeavesTheSubjoinDelayOut)
{
    // The empty braces leave the error and success outcomes without operations; only silence is
    // tried here.
    const Wait exact{"Exact", 1, stepwait::AnswerTo(kCmd), stepwait::Exactly(800),
                     {{stepwait::Fail(fpd::kResponseTimeout)}, 1}, {}, {}};
    platform::FakeClock::Advance(799);
    EXPECT_EQ(waits.Run(owner, exact).check.outcome, drv::StepOutcome::kWaiting);
    // 800 ms ends the step. Had the 500 ms been added, it would still be waiting here until 1300.
    platform::FakeClock::Advance(1);
    const drv::StepRun run = waits.Run(owner, exact);
    EXPECT_EQ(run.check.outcome, drv::StepOutcome::kTimedOut);
    EXPECT_EQ(run.check.limit, 800u);
    EXPECT_EQ(host.done, std::vector<std::string>{"fail 24"});
}

TEST_F(StepWaitsTest, StepsPassedHandOverAndADoneExchangeAsksNothing)
{
    // The first step's result 0 is not what the run returns: Next() passes control on, and the
    // step that decides gives the result, here 5.
    const Wait two[2] = {
        {"Two", 1, stepwait::AnswerTo(kCmd), stepwait::Within(100), {}, {}, {{stepwait::Drop(), stepwait::Next()}, 0}},
        {"Two", 2, stepwait::AnswerToLastRequest(), stepwait::Within(100), {}, {}, {{stepwait::Done()}, 5}},
    };
    // Sent before the run because the second step names no command: it asks for the last one sent,
    // 0x12.
    CQ2RequestT<0x12> last;
    ASSERT_TRUE(link.SendCmd(last));
    host.answered = true;
    // Both answers in one tick: the first hands over to the second.
    drv::StepRun run = waits.Run(owner, two);
    EXPECT_EQ(run.step, 2);
    EXPECT_EQ(run.result, 5);
    EXPECT_EQ(host.asked, (std::vector<uint8_t>{kCmd, 0x12}));
    EXPECT_TRUE(steps.done.load());
    // Done: no step is checked any more.
    run = waits.Run(owner, two);
    EXPECT_EQ(run.step, 0);
    EXPECT_EQ(run.check.outcome, drv::StepOutcome::kPassed);
    EXPECT_EQ(host.asked.size(), 2u);
}

TEST_F(StepWaitsTest, SilenceThatHandsOverLetsTheNextStepDecide)
{
    // Limits with the subjoin delay are 600 and 800 ms. AnswerGiven() takes its command from the
    // third argument of Run, here 0x33.
    const Wait two[2] = {
        {"Two", 1, stepwait::AnswerTo(kCmd), stepwait::Within(100), {{stepwait::Next()}, 0}, {}, {}},
        {"Two", 2, stepwait::AnswerGiven(), stepwait::Within(300), {{stepwait::Fail(fpd::kTaskTimeout)}, 1}, {}, {}},
    };
    // At 700 the first step is past its 600 and hands over, but the second is judged by the same
    // elapsed time and still has 100 ms left.
    platform::FakeClock::Advance(700);
    EXPECT_EQ(waits.Run(owner, two, 0x33).check.outcome, drv::StepOutcome::kWaiting) << "the second step's limit is 800";
    platform::FakeClock::Advance(100);
    drv::StepRun run = waits.Run(owner, two, 0x33);
    EXPECT_EQ(run.step, 2);
    EXPECT_EQ(run.check.outcome, drv::StepOutcome::kTimedOut);
    // Handing over on silence does not move the tracker: the second run begins at the first step
    // again and asks for both commands once more.
    EXPECT_EQ(host.asked, (std::vector<uint8_t>{kCmd, 0x33, kCmd, 0x33}));
    EXPECT_EQ(host.done, std::vector<std::string>{"fail 22"});
}

TEST_F(StepWaitsTest, TheOwnersOperationsRunInTheirPlace)
{
    // Each outcome tests one kind of owner call. In silence the guard stands before Post(9), so
    // that post must not appear; in the error outcome one FailWith passes the answer's code and
    // the other the fixed 30; in success the hook replaces the result 1.
    const Wait owned{"Owned",
                     1,
                     stepwait::AnswerTo(kCmd),
                     stepwait::Within(100),
                     {{stepwait::Call(&WaitOwner::Note), stepwait::Guard(&WaitOwner::Refuse), stepwait::Post(9)}, 1},
                     {{stepwait::FailWith(&WaitOwner::FailOwnWay, drv::kAnswerCode),
                       stepwait::FailWith(&WaitOwner::FailOwnWay, 30), stepwait::Post(3)},
                      1},
                     {{stepwait::Call(&WaitOwner::Note), stepwait::Hook(&WaitOwner::Decide),
                       stepwait::ToState(ids::Enm_State_Busy)},
                      1}};
    host.answered = true;
    EXPECT_EQ(waits.Run(owner, owned).result, 7) << "the hook's value is the result";
    // The hook sets the result without ending the outcome: the state change after it still runs.
    EXPECT_EQ(host.done, (std::vector<std::string>{"owner note", "owner decide 0", "state 2"}));

    host.done.clear();
    host.code = 1003;
    steps.Restart();
    EXPECT_EQ(waits.Run(owner, owned).result, 1);
    EXPECT_EQ(host.done, (std::vector<std::string>{"owner fail 1003", "owner fail 30", "post 3"}));

    host.done.clear();
    host.answered = false;
    steps.Restart();
    // Past the limit of 100 + 500 ms. The code 1003 left in the host plays no part, since nothing
    // is answered.
    platform::FakeClock::Advance(700);
    EXPECT_EQ(waits.Run(owner, owned).result, 0) << "a refusing guard ends the outcome with 0";
    EXPECT_EQ(host.done, (std::vector<std::string>{"owner note", "owner refuse"}));
}

TEST_F(StepWaitsTest, TheStartSetsTheWaitMarksBusyAndStartsAfresh)
{
    steps.Advance(1, true);
    CQ2RequestT<kCmd> request;
    // A start returns 1 when the request went out and 0 when it did not.
    EXPECT_EQ(waits.StartRequest(request, 4000, nullptr), 1);
    EXPECT_EQ(waitMs.load(), 4000);
    EXPECT_EQ(steps.step.load(), 1);
    EXPECT_EQ(host.done, std::vector<std::string>{"state 2"});
    EXPECT_EQ(host.connection.Pieces().size(), 1u);

    host.done.clear();
    host.connection.connected = false;
    // Busy is set before the send is tried, so a failed send must undo it: the task fails with 22
    // and the state follows as "state -1". kKeepWait leaves the 4000 of the first start in place.
    EXPECT_EQ(waits.StartRequest(request, CQ2StepWaits::kKeepWait, nullptr), 0);
    EXPECT_EQ(waitMs.load(), 4000) << "kept";
    EXPECT_EQ(host.done, (std::vector<std::string>{"state 2", "fail 22", "state -1"}));
}

TEST_F(StepWaitsTest, AStartWithItsOwnSendSendsOnceStartedAfreshAndFailsAsARequestsStart)
{
    steps.Advance(1, true);
    // Builds the send function given to StartRequest. It notes the step at the moment of sending,
    // which shows that the restart comes before the send. `goesOut` is captured by value because
    // the inner function runs after this call has returned.
    const auto send = [this](bool goesOut) {
        return [this, goesOut] {
            host.done.push_back("send at step " + std::to_string(steps.step.load()));
            return goesOut;
        };
    };
    EXPECT_EQ(waits.StartRequest(send(true), 3000, nullptr), 1);
    EXPECT_EQ(waitMs.load(), 3000);
    EXPECT_EQ(host.done, (std::vector<std::string>{"state 2", "send at step 1"}));

    host.done.clear();
    steps.Advance(1, true);
    EXPECT_EQ(waits.StartRequest(send(false), CQ2StepWaits::kKeepWait, nullptr), 0);
    EXPECT_EQ(waitMs.load(), 3000) << "kept";
    // The same ending as for a request that could not be sent; the send is tried once and not
    // repeated.
    EXPECT_EQ(host.done, (std::vector<std::string>{"state 2", "send at step 1", "fail 22", "state -1"}));
}

} // namespace

} // namespace q2
