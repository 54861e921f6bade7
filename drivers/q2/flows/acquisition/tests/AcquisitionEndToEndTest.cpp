// Acquisition, sleep and wake-up through Brisa.so connected to the
// simulated Q2 panel, on the fake tick: the frames the panel received, the
// client's events and the detector state.
#include <gtest/gtest.h>

#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "sim/q2panel/SimQ2Pixels.h"

namespace q2 {

using namespace simq2;

namespace q2flow {
namespace {

class Q2AcquisitionEndToEndTest : public Q2FlowTest {
protected:
    void SetUp() override
    {
        Q2FlowTest::SetUp();
        ASSERT_TRUE(Create());
        ASSERT_TRUE(ConnectToPanel());
        ASSERT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
        ForgetEvents();
        m_logStart = panel->Log().size();
    }

    /// The client event ids since ForgetEvents, of the ids in `wanted`.
    std::vector<int32_t> EventIds(std::initializer_list<int32_t> wanted)
    {
        std::vector<int32_t> ids;
        for (const RecordedEvent& e : Events())
            for (int32_t w : wanted)
                if (e.eventId == w) ids.push_back(e.eventId);
        return ids;
    }

    /// The requests the driver sent since SetUp.
    std::vector<SimQ2LogEntry> Sent()
    {
        std::vector<SimQ2LogEntry> out;
        const std::vector<SimQ2LogEntry> log = panel->Log();
        for (size_t i = m_logStart; i < log.size(); ++i)
            if (log[i].direction == SimQ2Direction::FromDriver && log[i].channel == SimChannel::Command)
                out.push_back(log[i]);
        return out;
    }

    size_t m_logStart = 0;
};

TEST_F(Q2AcquisitionEndToEndTest, ASoftStartAcqDeliversTheImageAndSucceeds)
{
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAcq));
    // The image goes out on the output thread; it may come after the task end.
    ASSERT_TRUE(RunUntil([&] { return EventIds({1001}).size() == 1; }, 30000));
    const std::vector<SimQ2LogEntry> sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].command, 0x02);
    EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{0, 0})); // no payload, as it goes on the wire
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_StartAcq, 0}}));
    const std::vector<int32_t> imageEvents = EventIds({1008, 1002, 1001});
    ASSERT_EQ(imageEvents.size(), 3u);
    EXPECT_EQ(imageEvents[0], 1008);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
    for (const RecordedEvent& e : Events()) {
        if (e.eventId != 1001) continue;
        ASSERT_EQ(e.width, 1024);
        ASSERT_EQ(e.pixels.size(), 1024u * 1024);
        uint32_t frame = 0;
        while (frame < 16 && SimQ2FullPixel(0, 0, frame, 16) != e.pixels[0]) ++frame;
        ASSERT_LT(frame, 16u);
        EXPECT_EQ(e.pixels[1024 * 700 + 300], SimQ2FullPixel(300, 700, frame, 16));
    }
}

// The panel answers SINGLE and then stays silent: the finish time-out ends
// the task, and the images the answer announced are no longer awaited, so
// the commands refused while the composer waits for images are taken again.
TEST_F(Q2AcquisitionEndToEndTest, ASilentAcquisitionTimesOutAndForgetsItsImages)
{
    panel->AddFault(SimQ2Fault::NoFrames(0x02));
    panel->AddFault(SimQ2Fault::NoPushes(0x02));
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAcq, 40000));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_StartAcq, 22}}));
    bool reported = false;
    for (const RecordedEvent& e : Events())
        if (e.eventId == 1003) {
            reported = true;
            EXPECT_GE(e.param1, 30000);
        }
    EXPECT_TRUE(reported);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 1000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);

    FpdParam option{};
    option.kind = FpdParamKind_Value;
    option.value = MakeIntValue(0);
    ASSERT_EQ(detector->Invoke(ids::Cmd_SetCorrectOption, &option, 1), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_SetCorrectOption));

    ForgetEvents();
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAcq));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_StartAcq, 0}}));
}

TEST_F(Q2AcquisitionEndToEndTest, ASingleAnsweredWithAnErrorFailsWithItsCode)
{
    panel->AddFault(SimQ2Fault::ResultByte(0x02, 0xB2));
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAcq));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_StartAcq, 1011}}));
}

TEST_F(Q2AcquisitionEndToEndTest, ClearTakesItsTwoAnswersAndSucceeds)
{
    ASSERT_EQ(Invoke(ids::Cmd_Clear), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Clear));
    const std::vector<SimQ2LogEntry> sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].command, 0x05);
    EXPECT_EQ(EventIds({1004, 1005}), (std::vector<int32_t>{1004, 1005}));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_Clear, 0}}));
}

TEST_F(Q2AcquisitionEndToEndTest, SleepAndWakeUpGoThroughTheirTwoAnswers)
{
    ASSERT_EQ(Invoke(ids::Cmd_Sleep), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Sleep));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_Sleep, 0}}));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == static_cast<int32_t>(q2state::kSleeping); }, 5000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Sleeping);

    ForgetEvents();
    ASSERT_EQ(Invoke(ids::Cmd_Wakeup), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Wakeup));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_Wakeup, 0}}));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 5000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

} // namespace
} // namespace q2flow

} // namespace q2
