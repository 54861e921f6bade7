// Q1.so behind the frame grabber (Q1CxpEndToEnd.h): the connect through the
// device's mailbox, a single acquisition that starts the camera once and
// delivers the stream's frame, a counted continuous acquisition that stops
// the camera with its stop command, frames that come while the calibration
// plug-in holds the one before (each reported lost), and frames the grabber
// delivers while the driver is not acquiring.
#include <algorithm>

#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1CxpEndToEnd.h"
#include "fpd/FpdImageTag.h"
#include "testing/TextChecks.h"

namespace q1 {

namespace {

using namespace q1test;

constexpr uint16_t kGrabberPrefix = 0xAB22;

class Q1CxpAcquisitionTest : public Q1CxpEndToEndTest {};

/// Lets the calibration stand-in's held corrections go when a test ends,
/// however it ends.
struct HoldRelease {
    ISimCalibrationControl* cali;
    ~HoldRelease() { cali->HoldCorrections(false); }
};

TEST_F(Q1CxpAcquisitionTest, ConnectExchangesEachCommandThroughTheMailbox)
{
    ASSERT_TRUE(Create());
    ASSERT_EQ(RunTask(ids::Cmd_Connect), 4) << "code " << LastCode() << "; " << Describe();

    EXPECT_EQ(Taken(), (std::vector<int32_t>{0x00, 0x08, 0x75}));
    // Each command: its address, its length, the window, then the start;
    // the receive poll's only write is the release of a read response.
    std::vector<int64_t> writes;
    for (const KyfgCall& call : m_grabber->CallsOf("KYFG_WritePortBlock"))
        if (call.args[2] != IKyfgSimControl::kRegRspReady) writes.push_back(call.args[2]);
    std::vector<int64_t> expected;
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), {IKyfgSimControl::kRegCmdAddr, IKyfgSimControl::kRegCmdLen,
                                         IKyfgSimControl::kCmdWindow, IKyfgSimControl::kRegCmdStart});
    EXPECT_EQ(writes, expected);
    // The panel's three answers were read back from the response address.
    std::vector<int32_t> answered;
    for (const simq1::SimQ1LogEntry& e : m_panel->Log())
        if (e.direction == simq1::SimQ1Direction::ToDriver && e.verdict == simq1::SimQ1Verdict::Sent)
            answered.push_back(e.command);
    EXPECT_EQ(answered, (std::vector<int32_t>{0x00, 0x08, 0x75}));
    size_t responseReads = 0;
    for (const KyfgCall& call : m_grabber->CallsOf("KYFG_ReadPortBlock"))
        if (call.args[2] == IKyfgSimControl::kDefaultResponseAddress) ++responseReads;
    EXPECT_EQ(responseReads, 3u);
    EXPECT_EQ(m_grabber->PendingResponses(), 0u);

    const RecordedEvent end = TaskEnds().back();
    EXPECT_EQ(end.param1, ids::Cmd_Connect);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_Width), 1024);
    EXPECT_EQ(Attr(ids::Attr_Height), 1024);
    EXPECT_TRUE(m_panel->Violations().empty()) << Describe();
    // The driver hands FennlinkCXP only its "Connection" attributes: no log folder.
    EXPECT_FALSE(std::ifstream(m_dir->File("Fennlink.log")).good());
}

TEST_F(Q1CxpAcquisitionTest, SingleAcquisitionStartsTheCameraOnceAndDeliversTheStreamFrame)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_EQ(RunTask(ids::Cmd_ForceSingleAcq), 4) << "code " << LastCode() << "; " << Describe();
    const std::vector<int32_t> taken = Taken();
    EXPECT_EQ(std::count(taken.begin(), taken.end(), 0x02), 1) << Describe();
    EXPECT_EQ(CountCalls("KYFG_CameraStart"), 1u);
    // The camera runs on until a stop command.
    EXPECT_EQ(CountCalls("KYFG_CameraStop"), 0u);
    EXPECT_TRUE(m_grabber->CameraRunning());

    ASSERT_TRUE(m_client.WaitFor(1001, 1));
    const std::vector<RecordedEvent> images = Images();
    ASSERT_EQ(images.size(), 1u);
    ExpectPanelFrame(images[0], m_panel->ImageCounts().lastFrameNo);
    // A grabber frame carries no number of its own: 0, and the second
    // sub-frame's prefix.
    const FpdAttrEntry* frameNo = images[0].Property(fpd::kImageTagFrameNo);
    ASSERT_NE(frameNo, nullptr);
    EXPECT_EQ(frameNo->value.intValue, 0);
    ISimCalibrationControl* calibration = Calibration();
    ASSERT_NE(calibration, nullptr);
    const std::vector<SimCaliFrame> corrected = calibration->Frames();
    ASSERT_FALSE(corrected.empty());
    EXPECT_EQ(corrected.back().info.frameNumber, 0u);
    EXPECT_EQ(corrected.back().info.frameKind, kGrabberPrefix);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_TRUE(m_panel->Violations().empty()) << Describe();
}

TEST_F(Q1CxpAcquisitionTest, CountedContinuousAcquisitionStopsTheCameraWithItsStopCommand)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    // On the fake tick, which moves only while every thread is parked: the
    // panel's next frame cannot come while the machine still hands the one
    // before to the plug-in (it would be reported lost, and the stream end
    // with 29), however slow the machine.
    const SettledTickSteps steps = FakeTickSteps();
    FpdParam count = FrameCount(2);
    ASSERT_EQ(m_detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1), 1);
    ASSERT_TRUE(steps.RunUntil([&] { return TaskEnded(0) && Images().size() >= 2; }, 5000)) << Describe();
    ASSERT_EQ(TaskEnds().back().eventId, 4) << "code " << LastCode() << "; " << Describe();
    const std::vector<int32_t> taken = Taken();
    EXPECT_EQ(std::count(taken.begin(), taken.end(), 0x03), 1) << Describe();
    EXPECT_EQ(std::count(taken.begin(), taken.end(), 0x04), 1) << Describe();
    EXPECT_EQ(CountCalls("KYFG_CameraStart"), 1u);
    EXPECT_EQ(CountCalls("KYFG_CameraStop"), 1u);
    EXPECT_FALSE(m_grabber->CameraRunning());
    // The start was mirrored with payload bytes 10 and 11 of the frame as
    // the device took it: StartAcquire(0).
    size_t continuousStarts = 0;
    for (const std::vector<uint8_t>& command : m_grabber->Commands()) {
        if (command.size() < 12 || command[9] != 0x03) continue;
        ++continuousStarts;
        EXPECT_EQ((command[10] << 8) + command[11], 0);
    }
    EXPECT_EQ(continuousStarts, 1u);

    ASSERT_TRUE(m_client.WaitFor(1001, 2));
    const std::vector<RecordedEvent> images = Images();
    ASSERT_EQ(images.size(), 2u);
    ExpectWholePanelFramesInOrder(images);
    // The stop went out with the second frame: the camera, stopped, let no
    // frame past the count through.
    EXPECT_EQ(m_grabber->PanelFrames().delivered, 2u);
    EXPECT_TRUE(m_panel->Violations().empty()) << Describe();
}

TEST_F(Q1CxpAcquisitionTest, AFastStreamDeliversWholeFramesOnlyAndDropsTheOnesThatCameDuringAHandOver)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    // Frames every 10 ms: more than the machine hands on between two waits.
    simq1::SimQ1ImagePlan plan;
    plan.frameGrabber = true;
    plan.sequenceIntervalMs = 10;
    m_panel->SetImagePlan(plan);
    ISimCalibrationControl* cali = Calibration();
    ASSERT_NE(cali, nullptr);
    const HoldRelease release{cali};
    // The hand-over of the fourth image, the last of the count, which sends
    // the stop once the plug-in has it, stays with the plug-in until a frame
    // came during it: however fast the machine, a frame past the count
    // reaches the driver before the stop reaches the panel.
    cali->HoldCorrectionsFrom(cali->FrameCount() + 3);
    FpdParam count = FrameCount(4);
    ASSERT_EQ(m_detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return cali->HeldCorrections() == 1; }, kCxpRealWaitMs)) << Describe();
    const size_t deliveredBefore = m_grabber->PanelFrames().delivered;
    ASSERT_TRUE(WaitUntil([&] { return m_grabber->PanelFrames().delivered > deliveredBefore; }, kCxpRealWaitMs));
    cali->HoldCorrections(false);
    ASSERT_TRUE(WaitUntil([&] { return TaskEnded(0); }, kCxpRealWaitMs)) << Describe();
    const int32_t end = TaskEnds().back().eventId;
    // Frames wait behind the one with the calibration plug-in, up to the
    // backlog's bound; whether a slow machine fills it is its speed's
    // matter. Either way nothing is lost unsaid: the stream delivers its
    // images whole and in order and ends as a success, or it reports each
    // frame it dropped (Evt_ImageAbandoned) and ends 29.
    if (end == 4) {
        ASSERT_TRUE(m_client.WaitFor(1001, 4));
        EXPECT_TRUE(m_client.EventsOf(1011).empty());
    } else {
        ASSERT_EQ(end, 5) << "code " << LastCode() << "; " << Describe();
        EXPECT_EQ(LastCode(), 29);
        EXPECT_TRUE(m_client.WaitFor(1011, 1));
        ASSERT_TRUE(m_client.WaitFor(1001, 4));
    }
    const std::vector<RecordedEvent> images = Images();
    ASSERT_EQ(images.size(), 4u);
    ExpectWholePanelFramesInOrder(images);
    ASSERT_TRUE(m_grabber->WaitIdle(kCxpRealWaitMs));
    EXPECT_GT(m_grabber->PanelFrames().delivered, images.size());
    EXPECT_TRUE(Contains(DetectorLog(), "frame past the stream's count, 1 dropped"))
        << "the driver counts what it drops";
}

TEST_F(Q1CxpAcquisitionTest, FramesThatComeWhileTheCalibrationHoldsTheOneBeforeAreEachReportedLost)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    simq1::SimQ1ImagePlan plan;
    plan.frameGrabber = true;
    plan.sequenceIntervalMs = 20;
    m_panel->SetImagePlan(plan);
    ISimCalibrationControl* cali = Calibration();
    ASSERT_NE(cali, nullptr);
    const HoldRelease release{cali};
    cali->HoldCorrections(true);
    // Nine images. The first frame stays with the plug-in while the machine
    // hands it over; each frame that comes during the hold is one of the
    // stream's, lost, however fast.
    FpdParam count = FrameCount(9);
    ASSERT_EQ(m_detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return cali->HeldCorrections() == 1; }, kCxpRealWaitMs));
    const size_t delivered = m_grabber->PanelFrames().delivered;
    ASSERT_TRUE(WaitUntil([&] { return m_grabber->PanelFrames().delivered >= delivered + 2; }, kCxpRealWaitMs));
    cali->HoldCorrections(false);

    ASSERT_TRUE(WaitUntil([&] { return TaskEnded(0); }, kCxpRealWaitMs)) << Describe();
    EXPECT_EQ(TaskEnds().back().eventId, 5) << "code " << LastCode() << "; " << Describe();
    EXPECT_EQ(LastCode(), 29);
    ASSERT_TRUE(m_client.WaitFor(1001, 9));
    const std::vector<RecordedEvent> images = Images();
    ASSERT_EQ(images.size(), 9u);
    ExpectWholePanelFramesInOrder(images);
    // Each panel frame from the first image to the last is an image or a
    // report (a grabber frame carries no number: 0); the frames after the
    // last came past the count, before the stop reached the panel.
    const uint16_t first = PanelFrameOf(images.front());
    const uint16_t last = PanelFrameOf(images.back());
    ASSERT_NE(first, 0);
    ASSERT_GE(last, first);
    const std::vector<RecordedEvent> reports = m_client.EventsOf(1011);
    EXPECT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.size(), static_cast<size_t>(last - first + 1) - images.size());
    for (const RecordedEvent& report : reports) EXPECT_EQ(report.param1, 0);
    EXPECT_TRUE(Contains(DetectorLog(), "CDetectorQ1::Image buffer is full, FrameNo:0"));
}

TEST_F(Q1CxpAcquisitionTest, FramesOutsideAnAcquisitionAreDroppedByTheDriverOrTheStoppedCamera)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    // Camera stopped: the panel's frame never reaches the driver.
    m_panel->Expose();
    ASSERT_TRUE(WaitUntil([&] { return m_grabber->PanelFrames().offered == 1; }, kCxpRealWaitMs));
    ASSERT_TRUE(m_grabber->WaitIdle(kCxpRealWaitMs));
    EXPECT_EQ(m_grabber->PanelFrames().droppedStopped, 1u);

    // A single acquisition leaves the camera running: in kReady the next
    // frame reaches the driver, which drops it.
    ASSERT_EQ(RunTask(ids::Cmd_ForceSingleAcq), 4) << "code " << LastCode() << "; " << Describe();
    ASSERT_TRUE(m_client.WaitFor(1001, 1));
    m_panel->Expose();
    ASSERT_TRUE(WaitUntil([&] { return m_grabber->PanelFrames().offered == 3; }, kCxpRealWaitMs));
    ASSERT_TRUE(m_grabber->WaitIdle(kCxpRealWaitMs));
    EXPECT_EQ(m_grabber->PanelFrames().delivered, 2u);
    ASSERT_TRUE(WaitUntil([&] { return Contains(DetectorLog(), "outside an acquisition, 1 dropped"); }, kCxpRealWaitMs));
    EXPECT_EQ(Images().size(), 1u);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));

    // With the camera still running, a clear-acquire gets its frame.
    ASSERT_EQ(RunTask(ids::Cmd_ClearAcq), 4) << "code " << LastCode() << "; " << Describe();
    ASSERT_TRUE(m_client.WaitFor(1001, 2));
    ExpectPanelFrame(Images().back(), m_panel->ImageCounts().lastFrameNo);
}

} // namespace

} // namespace q1
