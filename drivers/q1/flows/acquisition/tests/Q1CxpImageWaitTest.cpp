// Q1.so behind the frame grabber (Q1CxpEndToEnd.h): on this connection only
// the 5000 ms image wait follows the start step. Acquisitions whose frame
// does not come - withheld by the panel, of the wrong size, or sent while
// the camera is stopped because nothing but 0x02 and 0x03 starts it - end
// with Evt_AcqTimeout and the task failed with 24 once that wait has passed.
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1CxpEndToEnd.h"
#include "testing/TextChecks.h"

namespace q1 {

namespace {

using namespace q1test;

constexpr uint8_t kTriggerOuter = 0;
constexpr uint8_t kTriggerInner = 1;
constexpr uint8_t kTriggerSoft = 2;
constexpr size_t kTriggerOffset = 58;
constexpr uint32_t kWithheldMs = 600000;
constexpr int32_t kImageWaitMs = 5000;

struct ImageWaitCase {
    const char* name;
    uint8_t trigger;
    int32_t cmd;               ///< 0: the panel starts the acquisition itself
    uint8_t startCommand;      ///< the panel's answer that precedes the image wait
    bool panelWithholds;       ///< else the panel sends, and the stopped camera drops it
    bool wrongSizeFrame;       ///< a 512 x 512 frame reaches the driver meanwhile
    size_t cameraStarts;
};

class Q1CxpImageWaitTest : public Q1CxpEndToEndTest, public ::testing::WithParamInterface<ImageWaitCase> {};

TEST_P(Q1CxpImageWaitTest, EndsWithEvent1003AndCode24AfterTheImageWait)
{
    const ImageWaitCase& c = GetParam();
    ASSERT_TRUE(m_panel->SetBlockBytes(simq1::SimQ1Block::User, kTriggerOffset, {c.trigger}));
    ASSERT_NO_FATAL_FAILURE(Connect());
    if (c.panelWithholds) {
        simq1::SimQ1ImagePlan plan;
        plan.frameGrabber = true;
        plan.imageAfterMs = kWithheldMs;
        m_panel->SetImagePlan(plan);
    }
    const size_t before = TaskEnds().size();
    // The whole acquisition runs on the fake tick, which moves only while
    // every thread is parked: the image wait cannot pass while the test is
    // still setting its frame up, however slow the machine.
    const SettledTickSteps steps = FakeTickSteps();
    if (c.cmd != 0) {
        ASSERT_EQ(m_detector->Invoke(c.cmd, nullptr, 0), 1);
    } else {
        m_panel->Expose();
    }
    // Up to the panel's start answer, read by the driver.
    const auto answered = [&] {
        for (const simq1::SimQ1LogEntry& e : m_panel->Log())
            if (e.direction == simq1::SimQ1Direction::ToDriver && e.command == c.startCommand &&
                e.verdict == simq1::SimQ1Verdict::Sent)
                return true;
        return false;
    };
    ASSERT_TRUE(steps.RunUntil(
        [&] { return answered() && Attr(ids::Attr_FsmState) == q1state::kAcquiring && m_grabber->PendingResponses() == 0; },
        kImageWaitMs / 2))
        << Describe();
    if (c.wrongSizeFrame) {
        m_grabber->PushFrames({std::vector<uint16_t>(512 * 512, 0x1234)});
        ASSERT_TRUE(m_grabber->WaitIdle(kCxpRealWaitMs));
    }
    ASSERT_TRUE(steps.RunUntil([&] { return TaskEnded(before); }, 3 * kImageWaitMs)) << Describe();

    const RecordedEvent end = TaskEnds().back();
    EXPECT_EQ(end.eventId, 5);
    EXPECT_EQ(end.param2, 24);
    const std::vector<RecordedEvent> waits = m_client.EventsOf(1003);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_GE(waits[0].param1, kImageWaitMs);
    EXPECT_LT(waits[0].param1, kImageWaitMs + 1000);
    EXPECT_TRUE(Images().empty());
    EXPECT_EQ(CountCalls("KYFG_CameraStart"), c.cameraStarts);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    const std::string log = DetectorLog();
    EXPECT_TRUE(Contains(log, "Acquiring: wait image timeout = ")) << log;
    EXPECT_EQ(Contains(log, "Received image size not correct, FrameNo = 0"), c.wrongSizeFrame);
    if (!c.panelWithholds) {
        EXPECT_GE(m_grabber->PanelFrames().droppedStopped, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Q1CxpImageWaitTest,
    ::testing::Values(ImageWaitCase{"SingleFrameWithheld", kTriggerSoft, ids::Cmd_ForceSingleAcq, 0x02, true, false, 1},
                      ImageWaitCase{"SingleWithA512x512Frame", kTriggerSoft, ids::Cmd_ForceSingleAcq, 0x02, true, true,
                                    1},
                      ImageWaitCase{"ClearAcquireCameraStopped", kTriggerSoft, ids::Cmd_ClearAcq, 0x06, false, false,
                                    0},
                      ImageWaitCase{"InnerTriggerCameraStopped", kTriggerInner, ids::Cmd_StartAcq, 0x05, false, false,
                                    0},
                      ImageWaitCase{"PanelStartedCameraStopped", kTriggerOuter, 0, 0x02, false, false, 0}),
    [](const ::testing::TestParamInfo<ImageWaitCase>& info) { return std::string(info.param.name); });

} // namespace

} // namespace q1
