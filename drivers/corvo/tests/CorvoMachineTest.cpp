// Q2_FSM running in a Corvo detector: its start, a second creation refused,
// transitions of kAnyState and a message without a row, and the task results
// turned into the client's task events.
#include <functional>
#include <memory>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"
#include "platform/clock/TickClock.h"

namespace corvo {

namespace {

using corvotest::CorvoDetectorTest;
using corvotest::FakeAcquireMode;

TEST_F(CorvoDetectorTest, SecondCreateFsmIsRefusedAndStartsNothing)
{
    ASSERT_NE(Create(), nullptr);
    EXPECT_EQ(Read(ids::Attr_FsmState), static_cast<int32_t>(corvostate::kDisconnected));
    const int threads = ThreadCount();
    EXPECT_FALSE(m_detector->CreateFsm());
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(m_detector->MachineState(), static_cast<int32_t>(corvostate::kDisconnected));
}

struct TransitionCase {
    const char* name;
    int32_t from;
    uint32_t message;
    int32_t to;
};

class CorvoTransitionTest : public CorvoDetectorTest, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(CorvoTransitionTest, MessageInStateLeadsToItsNextState)
{
    const TransitionCase& c = GetParam();
    ASSERT_NE(Create(), nullptr);
    // An image just arrived and the next is not yet due: the acquiring state's
    // own no-image post does not overtake the message under test.
    m_detector->Shared().noImageTimeout.store(600000);
    m_detector->Shared().lastImageTick.store(platform::GetTickCount());
    m_detector->SetMachineState(c.from);
    // The step tick fresh, as the running exchange left it: the state's wait
    // (kEnteringSleep's: the sleep acknowledgement) is within its limit, not past it.
    m_detector->ResetAckState();
    m_detector->Post(c.message);
    EXPECT_TRUE(WaitUntil([&] { return m_detector->MachineState() == c.to; })) << m_detector->MachineState();
    EXPECT_EQ(Read(ids::Attr_FsmState), c.to);
}

INSTANTIATE_TEST_SUITE_P(AnyState, CorvoTransitionTest,
                         ::testing::Values(TransitionCase{"BreakInReady", corvostate::kReady, corvomsg::kMsgConnectionBroken, corvostate::kDisconnected},
                                           TransitionCase{"BreakWhileReceiving", corvostate::kReceivingImage, corvomsg::kMsgConnectionBroken, corvostate::kDisconnected},
                                           TransitionCase{"SleepWhileReceiving", corvostate::kReceivingImage, corvomsg::kMsgGoEnteringSleep, corvostate::kEnteringSleep}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorvoDetectorTest, MessageWithoutARowChangesNothingAndIsLogged)
{
    ASSERT_NE(Create(), nullptr);
    m_detector->SetMachineState(corvostate::kReady);
    m_detector->Post(corvomsg::kMsgSequenceAcquireEnd); // no row, not in kAnyState either
    EXPECT_TRUE(WaitUntil([&] { return AnyEngineLine("No transition behavior for state 2 received message 49"); }));
    EXPECT_EQ(m_detector->MachineState(), static_cast<int32_t>(corvostate::kReady));
}

struct ModeKindCase {
    int32_t mode;
    bool posts;
};

class CorvoModeKindTest : public CorvoDetectorTest, public ::testing::WithParamInterface<ModeKindCase> {};

// The hook posts kMsgOffsetFramesDone for the offset template mode only; in Ready no row takes
// it, so the engine's report shows whether it came, ahead of the kMsgSequenceAcquireEnd posted
// after it.
TEST_P(CorvoModeKindTest, OffsetFramesDonePostsForTheOffsetTemplateModeOnly)
{
    ASSERT_NE(Create(), nullptr);
    m_detector->Modes().Preset(std::make_unique<FakeAcquireMode>(GetParam().mode));
    m_detector->SetMachineState(corvostate::kReady);
    m_detector->OnOffsetFramesDone();
    m_detector->Post(corvomsg::kMsgSequenceAcquireEnd);
    ASSERT_TRUE(WaitUntil([&] { return AnyEngineLine("No transition behavior for state 2 received message 49"); }));
    EXPECT_EQ(AnyEngineLine("No transition behavior for state 2 received message 55"), GetParam().posts);
}

INSTANTIATE_TEST_SUITE_P(Modes, CorvoModeKindTest, ::testing::Values(ModeKindCase{4, true}, ModeKindCase{1, false}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

struct TaskResultCase {
    const char* name;
    uint32_t message;
    uint32_t command;
    uint32_t code;
    int32_t event;
    bool editsDropped;
};

class CorvoTaskResultTest : public CorvoDetectorTest, public ::testing::WithParamInterface<TaskResultCase> {};

TEST_P(CorvoTaskResultTest, ResultBecomesTheClientsTaskEvent)
{
    const TaskResultCase& c = GetParam();
    ASSERT_NE(Create(), nullptr);
    {
        CAutoLock lock(m_detector->AttrLock());
        m_detector->Records().userRom.TriggerMode = 1;
        m_detector->Records().userRomWrite.TriggerMode = 3;
        m_detector->Records().userRomWrite.SerialNo = "edited";
    }
    m_detector->Attribute.GetAt(ids::Attr_CurrentTask)->SetInt(static_cast<int32_t>(c.command));
    m_detector->PostWithData(c.message, c.command, c.code);
    ASSERT_TRUE(m_client.WaitFor(c.event));
    const RecordedEvent event = m_client.EventsOf(c.event).front();
    EXPECT_EQ(event.param1, static_cast<int32_t>(c.command));
    EXPECT_EQ(event.param2, static_cast<int32_t>(c.code));
    EXPECT_EQ(Read(ids::Attr_CurrentTask), 0);
    EXPECT_EQ(m_detector->MachineState(), static_cast<int32_t>(corvostate::kDisconnected)); // the task results never move the machine
    CAutoLock lock(m_detector->AttrLock());
    const CorvoPanelRecords& records = m_detector->Records();
    if (c.editsDropped) {
        EXPECT_EQ(records.userRomWrite, records.userRom);
    } else {
        EXPECT_EQ(records.userRomWrite.TriggerMode, 3);
        EXPECT_EQ(records.userRomWrite.SerialNo, "edited");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Results, CorvoTaskResultTest,
    ::testing::Values(TaskResultCase{"WriteUserRomFailed", 3, 2002, 24, 5, true},
                      TaskResultCase{"CorrectOptionFailed", 3, 6, 1007, 5, true},
                      TaskResultCase{"WriteFactoryRomFailed", 3, 2004, 22, 5, true},
                      TaskResultCase{"WriteUserRamFailed", 3, 2031, 22, 5, true},
                      TaskResultCase{"ReadUserRomFailed", 3, 2001, 24, 5, false},
                      TaskResultCase{"WriteUserRomSucceeded", 2, 2002, 0, 4, false},
                      TaskResultCase{"CalibrationCanceled", 4, 3001, 0, 6, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace corvo
