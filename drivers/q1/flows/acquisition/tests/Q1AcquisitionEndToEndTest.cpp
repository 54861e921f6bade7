// Acquisitions of Q1.so on the simulated Q1 panel (Q1PanelEndToEnd.h),
// connected first: the single acquisition with its image and properties
// and the end-of-image handshake; the clear-acquire with its delay, its
// missing acknowledgement and the failed exposure; the two-frame flow; the
// inner trigger; the continuous stream with a count (back to back, each
// stopped at its last frame) and until stopped; the
// acquisition the panel starts; lost packets asked for again, passes spent,
// no retransfer; the packet gap, a missing image and the total time-out on
// the fake tick; the clear.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1ConnectedPanel.h"
#include "testing/SimCalibrationLookup.h"

namespace q1 {

namespace {

using namespace simq1;
using namespace q1test;

class Q1AcquireEndToEndTest : public Q1ConnectedPanelTest {
protected:
    /// Asks for a continuous acquisition with the frame count `count`: the
    /// command gate's answer.
    int32_t StartContinuous(int32_t count)
    {
        FpdParam param{};
        param.kind = FpdParamKind_Value;
        param.value = MakeIntValue(count);
        return m_detector->Invoke(ids::Cmd_ForceContinuousAcq, &param, 1);
    }

    /// The image is frame `frame` of the panel exactly.
    void ExpectPanelFrame(const RecordedEvent& image, uint16_t frame)
    {
        ASSERT_TRUE(image.hasImage);
        ASSERT_EQ(image.width, 1024);
        ASSERT_EQ(image.height, 1024);
        ASSERT_EQ(image.pixels.size(), 1024u * 1024u);
        for (uint32_t y = 0; y < 1024; y += 1) {
            for (uint32_t x = 0; x < 1024; x += 7)
                ASSERT_EQ(image.pixels[y * 1024 + x], SimQ1ExpectedPixel(x, y, frame)) << x << "," << y;
        }
        const FpdAttrEntry* frameNo = image.Property(ids::Enm_ImageTag_FrameNo);
        ASSERT_NE(frameNo, nullptr);
        EXPECT_EQ(frameNo->value.intValue, frame);
    }

    /// The calibration plug-in, its library kept loaded, holding each
    /// correction (the machine's thread waits in it) until Release or the
    /// end of the scope.
    class CorrectionsHeld {
    public:
        CorrectionsHeld() : m_control(fpdtest::SimCalibrationControlOf(m_library))
        {
            if (m_control != nullptr) m_control->HoldCorrections(true);
        }
        ~CorrectionsHeld() { Release(); }
        CorrectionsHeld(const CorrectionsHeld&) = delete;
        CorrectionsHeld& operator=(const CorrectionsHeld&) = delete;
        bool Loaded() const { return m_control != nullptr; }
        ISimCalibrationControl* operator->() const { return m_control; }
        void Release()
        {
            if (m_control != nullptr) m_control->HoldCorrections(false);
        }

    private:
        sysutil::sysdll m_library;
        ISimCalibrationControl* m_control;
    };

    /// A continuous acquisition of `count` frames on a panel that sends one
    /// every 10 ms, run until the panel has sent `frames` and the machine
    /// waits in the held correction of the first.
    void StreamBehindAHeldFrame(const CorrectionsHeld& held, int32_t count, int32_t frames)
    {
        ASSERT_TRUE(held.Loaded());
        SimQ1ImagePlan plan;
        plan.sequenceIntervalMs = 10;
        m_panel->SetImagePlan(plan);
        ASSERT_EQ(StartContinuous(count), 1);
        ASSERT_TRUE(
            RunUntil([&] { return m_panel->ImageCounts().frames >= frames && held->HeldCorrections() == 1; }, 5000))
            << Describe();
    }

    /// The frames the panel sent since its log was cleared, up to the stop
    /// (0x04) it took from the driver; all of them without a stop.
    int32_t FramesSentBeforeStop()
    {
        int32_t frames = 0;
        for (const SimQ1LogEntry& e : m_panel->Log()) {
            if (e.direction == SimQ1Direction::FromDriver && e.command == 0x04) break;
            if (e.direction == SimQ1Direction::ToDriver && e.note.rfind("image frame", 0) == 0) ++frames;
        }
        return frames;
    }

    /// The frame numbers the images carry, in their order (an image without
    /// one fails the test and counts as -1).
    static std::vector<int32_t> FrameNumbers(const std::vector<RecordedEvent>& images)
    {
        std::vector<int32_t> numbers;
        for (const RecordedEvent& image : images) {
            const FpdAttrEntry* frameNo = image.Property(ids::Enm_ImageTag_FrameNo);
            if (frameNo == nullptr) ADD_FAILURE() << "an image without its frame number";
            numbers.push_back(frameNo != nullptr ? frameNo->value.intValue : -1);
        }
        return numbers;
    }
};

TEST_F(Q1AcquireEndToEndTest, ForcedSingleAcquisitionDeliversTheFrameWithItsProperties)
{
    Connect();
    ASSERT_EQ(RunTask(ids::Cmd_ForceSingleAcq), 4) << "code " << LastCode() << "; " << Describe();
    EXPECT_EQ(Taken(), (std::vector<int32_t>{0x02, 0x11}));
    const std::vector<RecordedEvent> images = ImagesWhen(1);
    ASSERT_EQ(images.size(), 1u);
    ExpectPanelFrame(images[0], 1);
    const RecordedEvent& image = images[0];
    ASSERT_NE(image.Property(ids::Enm_ImageTag_Maker), nullptr);
    EXPECT_EQ(std::string(image.Property(ids::Enm_ImageTag_Maker)->value.text), "Zelmar");
    ASSERT_NE(image.Property(ids::Enm_ImageTag_Model), nullptr);
    EXPECT_EQ(std::string(image.Property(ids::Enm_ImageTag_Model)->value.text), Text(ids::Attr_Prod_Description));
    for (int32_t tag : {ids::Enm_ImageTag_AvgValue, ids::Enm_ImageTag_CenterValue, ids::Enm_ImageTag_CorrectFlag})
        EXPECT_NE(image.Property(tag), nullptr) << tag;
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_TRUE(m_panel->Violations().empty()) << Describe();
}

struct AcquireOutcomeCase {
    const char* name;
    int32_t cmd;
    uint8_t trigger;
    std::function<void(ISimQ1PanelControl&)> arrange;
    int32_t event;
    int32_t code;
    size_t images;
    const char* logText;
};

class Q1AcquireOutcomeTest : public Q1AcquireEndToEndTest, public ::testing::WithParamInterface<AcquireOutcomeCase> {};

TEST_P(Q1AcquireOutcomeTest, EndsAsTheStepsSay)
{
    const AcquireOutcomeCase& c = GetParam();
    Connect(c.trigger);
    if (c.arrange) c.arrange(*m_panel);
    ASSERT_EQ(RunTask(c.cmd, 60000), c.event) << "code " << LastCode() << "; " << Describe();
    if (c.event == 5) {
        EXPECT_EQ(LastCode(), c.code);
    }
    EXPECT_EQ(ImagesWhen(c.images).size(), c.images);
    if (c.logText[0] != '\0') {
        EXPECT_TRUE(Contains(m_dir->Log(), c.logText)) << c.logText;
    }
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == q1state::kReady; }, 500));
}

SimQ1ImagePlan AnsweredWith(uint8_t ack)
{
    SimQ1ImagePlan plan;
    plan.delayAnswerAck = ack;
    return plan;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Q1AcquireOutcomeTest,
    ::testing::Values(
        AcquireOutcomeCase{"ClearAcquire", ids::Cmd_ClearAcq, 2, nullptr, 4, 0, 1, ""},
        AcquireOutcomeCase{"ClearAcquireWithoutFirstAnswer", ids::Cmd_ClearAcq, 2,
                           [](ISimQ1PanelControl& p) { p.AddFault(SimQ1Fault::Silent(0x06)); }, 5, 24, 0,
                           "Acquiring: wait ACK (ExpProhibit) timeout = 10000 ms"},
        AcquireOutcomeCase{"ClearAcquireExposureTimeout", ids::Cmd_ClearAcq, 2,
                           [](ISimQ1PanelControl& p) { p.SetImagePlan(AnsweredWith(0x87)); }, 5, 1011, 0, ""},
        AcquireOutcomeCase{"InnerTrigger", ids::Cmd_StartAcq, kTriggerInner, nullptr, 4, 0, 1, ""},
        AcquireOutcomeCase{"SoftTrigger", ids::Cmd_StartAcq, 2, nullptr, 4, 0, 1, ""},
        AcquireOutcomeCase{"NoImageData", ids::Cmd_ForceSingleAcq, 2,
                           [](ISimQ1PanelControl& p) {
                               SimQ1ImagePlan plan;
                               plan.imageAfterMs = 100000;
                               p.SetImagePlan(plan);
                           },
                           5, 24, 0, "Acquiring: wait orignal image data start timeout"},
        AcquireOutcomeCase{"DelayAnswerMissing", ids::Cmd_ForceSingleAcq, 2,
                           [](ISimQ1PanelControl& p) { p.AddFault(SimQ1Fault::Silent(0x02)); }, 5, 24, 0,
                           "Acquiring: wait 'delay time' timeout"}),
    [](const ::testing::TestParamInfo<AcquireOutcomeCase>& info) { return std::string(info.param.name); });

TEST_F(Q1AcquireEndToEndTest, ClearAcquireSendsItsDelay)
{
    Connect(2, "Cfg_ClearAcqParam_DelayTime=500\r\n");
    ASSERT_EQ(RunTask(ids::Cmd_ClearAcq), 4) << "code " << LastCode() << "; " << Describe();
    EXPECT_EQ(PayloadOfTaken(0x06), (std::vector<uint8_t>{0x01, 0xF4}));
    ASSERT_EQ(ImagesWhen(1).size(), 1u);
    ExpectPanelFrame(Images()[0], 1);
}

TEST_F(Q1AcquireEndToEndTest, NoImageDataFiresTheImageTimeoutEvent)
{
    Connect();
    SimQ1ImagePlan plan;
    plan.imageAfterMs = 100000;
    m_panel->SetImagePlan(plan);
    ASSERT_EQ(RunTask(ids::Cmd_ForceSingleAcq, 60000), 5);
    EXPECT_EQ(m_client.CountOf(1003), 1u);
}

TEST_F(Q1AcquireEndToEndTest, TwoFrameFlowPassesTheImageStateTwiceAndEndsOnce)
{
    Connect(kTriggerPrep, "", kAcq2Bytes);
    ASSERT_EQ(RunTask(ids::Cmd_Acq2), 4) << "code " << LastCode() << "; " << Describe();
    EXPECT_EQ(TaskEnds().size(), 1u);
    const std::vector<RecordedEvent> images = ImagesWhen(2);
    ASSERT_EQ(images.size(), 2u);
    ExpectPanelFrame(images[0], 1);
    ExpectPanelFrame(images[1], 2);
    EXPECT_EQ(Taken(), (std::vector<int32_t>{0x26, 0x11}));
}

TEST_F(Q1AcquireEndToEndTest, ContinuousCountOfTwoDeliversTwoImagesThenStops)
{
    Connect();
    FpdParam count{};
    count.kind = FpdParamKind_Value;
    count.value = MakeIntValue(2);
    ASSERT_EQ(RunTask(ids::Cmd_ForceContinuousAcq, 30000, &count, 1), 4) << "code " << LastCode() << "; " << Describe();
    // The task ends once both images went to the output: a third would have
    // been there by now.
    const std::vector<RecordedEvent> images = ImagesWhen(2);
    ASSERT_EQ(images.size(), 2u);
    // Each image is exactly the panel frame it names, in the panel's order. A
    // frame completed while the one before it was still being corrected is
    // dropped (and counted), so under load the two need not be 1 and 2.
    int32_t previous = 0;
    for (const RecordedEvent& image : images) {
        const FpdAttrEntry* frameNo = image.Property(ids::Enm_ImageTag_FrameNo);
        ASSERT_NE(frameNo, nullptr);
        EXPECT_GT(frameNo->value.intValue, previous);
        previous = frameNo->value.intValue;
        ExpectPanelFrame(image, static_cast<uint16_t>(frameNo->value.intValue));
    }
    EXPECT_EQ(CountTaken(0x03), 1);
    EXPECT_EQ(CountTaken(0x04), 1);
    EXPECT_EQ(CountTaken(0x11), 0) << "no end-of-image handshake after a continuous acquisition";
}

TEST_F(Q1AcquireEndToEndTest, ContinuousFramesWaitForALatePlugInAndEachOneNotKeptIsReported)
{
    // The plug-in holds the first frame while the panel streams on: the
    // frames behind it wait, in order, up to the bound; each one beyond it
    // is reported to the client (Evt_ImageAbandoned with its frame number). Every
    // frame up to the last image is an image or reported, once.
    constexpr int32_t kCount = 12;
    Connect();
    CorrectionsHeld held;
    ASSERT_NO_FATAL_FAILURE(StreamBehindAHeldFrame(held, kCount, kCount));
    ASSERT_TRUE(Run(100));
    EXPECT_TRUE(Images().empty());
    held.Release();
    ASSERT_TRUE(RunUntilInParts([&] { return !TaskEnds().empty() && Attr(ids::Attr_CurrentTask) == 0; }, 30000))
        << Describe();
    ASSERT_TRUE(held->WaitDelivered(20000));
    const std::vector<RecordedEvent> images = ImagesWhen(static_cast<size_t>(kCount));
    ASSERT_FALSE(images.empty());
    const std::vector<int32_t> numbers = FrameNumbers(images);
    for (size_t i = 0; i < images.size(); ++i) ExpectPanelFrame(images[i], static_cast<uint16_t>(numbers[i]));
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    // The held frame and the eight behind it come first, in the panel's order.
    ASSERT_GE(numbers.size(), 9u);
    for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(numbers[static_cast<size_t>(i)], i + 1);
    std::set<int32_t> accounted(numbers.begin(), numbers.end());
    for (const RecordedEvent& e : m_client.EventsOf(1011)) {
        EXPECT_TRUE(accounted.insert(e.param1).second) << "frame " << e.param1 << " delivered and reported";
        EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ1::Image buffer is full, FrameNo:" + std::to_string(e.param1)));
    }
    for (int32_t frame = 1; frame <= numbers.back(); ++frame)
        EXPECT_EQ(accounted.count(frame), 1u) << "frame " << frame << " silently lost";
    // A stream that lost frames does not end as a plain success.
    ASSERT_FALSE(m_client.EventsOf(1011).empty());
    EXPECT_EQ(TaskEnds().back().eventId, 5);
    EXPECT_EQ(LastCode(), 29);
}

TEST_F(Q1AcquireEndToEndTest, ContinuousFramesPastTheCountAreNeitherHandedOnNorReported)
{
    // The plug-in holds the first frame of a count of 2 while the panel
    // streams on, more frames than may wait: the stop goes out only once the
    // second frame is with the machine, and every frame the panel sent after
    // it is past the count. Those are not the stream's, so they neither wait
    // nor count as lost: the stream ends a success with its two frames.
    Connect();
    CorrectionsHeld held;
    ASSERT_NO_FATAL_FAILURE(StreamBehindAHeldFrame(held, 2, 14));
    held.Release();
    ASSERT_TRUE(RunUntilInParts([&] { return !TaskEnds().empty() && Attr(ids::Attr_CurrentTask) == 0; }, 30000))
        << Describe();
    EXPECT_EQ(TaskEnds().back().eventId, 4) << "code " << LastCode();
    EXPECT_EQ(CountTaken(0x04), 1);
    ASSERT_TRUE(held->WaitDelivered(20000));
    const std::vector<RecordedEvent> images = ImagesWhen(2);
    ASSERT_EQ(images.size(), 2u);
    for (uint16_t i = 0; i < 2; ++i) ExpectPanelFrame(images[i], static_cast<uint16_t>(i + 1));
    EXPECT_TRUE(m_client.EventsOf(1011).empty());
    for (int32_t frame : {3, 14})
        EXPECT_TRUE(Contains(m_dir->Log(),
                             "CDetectorQ1::Frame past the stream's count not handed on, FrameNo = " + std::to_string(frame)))
            << frame;
}

TEST_F(Q1AcquireEndToEndTest, BackToBackCountedStreamsHandOverTheirCountAndStopAtTheLastFrame)
{
    // Counted streams one after the other, on a panel that sends a frame
    // every 250 ms of the fake tick (many of its steps, which wait for the
    // driver's threads, however slowly a loaded machine hands a frame on).
    // The stop goes out once a stream's last frame is with the machine: the
    // panel takes it before its next frame. In the middle stream the
    // plug-in holds that last frame until the panel has sent two more, which
    // come past the count before the stop: they are dropped, and nothing
    // past a count reaches the client, in that stream or the next.
    constexpr int32_t kCount = 3;
    constexpr int32_t kPastCount = 2;
    constexpr int32_t kStreams = 3;
    Connect();
    CorrectionsHeld held;
    ASSERT_TRUE(held.Loaded());
    held.Release(); // held only where a stream says so
    SimQ1ImagePlan plan;
    plan.sequenceIntervalMs = 250;
    m_panel->SetImagePlan(plan);
    const int32_t correctedBefore = held->FrameCount();
    for (int32_t stream = 0; stream < kStreams; ++stream) {
        SCOPED_TRACE("stream " + std::to_string(stream));
        const bool holdLast = stream == 1;
        const size_t imagesBefore = Images().size();
        const size_t endsBefore = TaskEnds().size();
        const int32_t lastSent = m_panel->ImageCounts().lastFrameNo;
        m_panel->ClearLog();
        if (holdLast) held->HoldCorrectionsFrom(held->FrameCount() + kCount - 1);
        ASSERT_EQ(StartContinuous(kCount), 1);
        if (holdLast) {
            ASSERT_TRUE(RunUntil(
                [&] {
                    return held->HeldCorrections() == 1 &&
                           m_panel->ImageCounts().lastFrameNo >= lastSent + kCount + kPastCount;
                },
                10000))
                << Describe();
            held.Release();
        }
        ASSERT_TRUE(
            RunUntilInParts([&] { return TaskEnds().size() > endsBefore && Attr(ids::Attr_CurrentTask) == 0; }, 30000))
            << Describe();
        EXPECT_EQ(TaskEnds().back().eventId, 4) << "code " << LastCode();
        EXPECT_EQ(TaskEnds().back().param1, ids::Cmd_ForceContinuousAcq);
        EXPECT_EQ(CountTaken(0x03), 1);
        EXPECT_EQ(CountTaken(0x04), 1);
        EXPECT_EQ(FramesSentBeforeStop(), holdLast ? kCount + kPastCount : kCount) << Describe();
        // The task ends once its images went to the output: exactly the
        // stream's frames, in the panel's order.
        const std::vector<RecordedEvent> images = ImagesWhen(imagesBefore + kCount);
        ASSERT_EQ(images.size(), imagesBefore + kCount);
        for (int32_t i = 0; i < kCount; ++i)
            ExpectPanelFrame(images[imagesBefore + static_cast<size_t>(i)], static_cast<uint16_t>(lastSent + 1 + i));
        for (int32_t past = 1; holdLast && past <= kPastCount; ++past) {
            const std::string line = "CDetectorQ1::Frame past the stream's count not handed on, FrameNo = " +
                                     std::to_string(lastSent + kCount + past);
            EXPECT_TRUE(Contains(m_dir->Log(), line)) << line;
        }
    }
    // No frame past a count was even given to the plug-in, none was
    // reported lost, and no image comes later.
    ASSERT_TRUE(held->WaitDelivered(20000));
    EXPECT_EQ(held->FrameCount() - correctedBefore, kStreams * kCount);
    EXPECT_TRUE(m_client.EventsOf(1011).empty());
    ASSERT_TRUE(Run(300));
    EXPECT_EQ(Images().size(), static_cast<size_t>(kStreams * kCount));
}

TEST_F(Q1AcquireEndToEndTest, ContinuousFramesTheFullOutputRefusesAreReportedAndEndTheStreamAsLost)
{
    // The client's callback holds the first image while the stream goes on:
    // the output keeps the images it has room for, and each corrected frame
    // it refuses is reported (Evt_ImageAbandoned with its frame number), never lost
    // unseen; the stream then ends with 29, not as a plain success.
    constexpr int32_t kCount = 14;
    // Shared with the hook, which outlives this body (the teardown's events).
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
        std::atomic<bool> armed{false};
        void Release()
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        }
    };
    const auto hold = std::make_shared<Hold>();
    m_scan.also = [hold](const RecordedEvent& e) {
        if (e.eventId != 1001 || !hold->armed.exchange(false)) return;
        std::unique_lock<std::mutex> lock(hold->mutex);
        hold->holding = true;
        hold->changed.notify_all();
        hold->changed.wait(lock, [&] { return hold->released; });
    };
    struct ReleaseAtEnd {
        std::shared_ptr<Hold> hold;
        ~ReleaseAtEnd() { hold->Release(); }
    } releaseAtEnd{hold};
    Connect();
    SimQ1ImagePlan plan;
    plan.sequenceIntervalMs = 10;
    m_panel->SetImagePlan(plan);
    hold->armed = true;
    ASSERT_EQ(StartContinuous(kCount), 1);
    // The whole stream is sent while the first image is held (a report
    // waits behind the held callback).
    ASSERT_TRUE(RunUntil([&] { return m_panel->ImageCounts().frames >= kCount; }, 5000)) << Describe();
    {
        std::lock_guard<std::mutex> lock(hold->mutex);
        EXPECT_TRUE(hold->holding);
    }
    hold->Release();
    ASSERT_TRUE(RunUntilInParts([&] { return !TaskEnds().empty() && Attr(ids::Attr_CurrentTask) == 0; }, 30000))
        << Describe();
    // Each frame of the stream an image or a report (the output hands the
    // images on in real time).
    const auto accountedFor = [&] {
        return m_client.CountOf(1001) + m_client.CountOf(1011) >= static_cast<size_t>(kCount);
    };
    EXPECT_TRUE(WaitUntil(accountedFor, 10000));
    const std::vector<RecordedEvent> images = Images();
    ASSERT_FALSE(images.empty());
    const std::vector<int32_t> numbers = FrameNumbers(images);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    // The held image and the ones the output had room for come first.
    ASSERT_GE(numbers.size(), 10u);
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(numbers[static_cast<size_t>(i)], i + 1);
    const std::vector<RecordedEvent> reports = m_client.EventsOf(1011);
    ASSERT_FALSE(reports.empty());
    std::set<int32_t> accounted(numbers.begin(), numbers.end());
    int32_t lastReported = 0;
    for (const RecordedEvent& e : reports) {
        EXPECT_TRUE(accounted.insert(e.param1).second) << "frame " << e.param1 << " delivered and reported";
        EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ1::Image buffer is full, FrameNo:" + std::to_string(e.param1)));
        lastReported = std::max(lastReported, e.param1);
    }
    for (int32_t frame = 1; frame <= std::max(numbers.back(), lastReported); ++frame)
        EXPECT_EQ(accounted.count(frame), 1u) << "frame " << frame << " silently lost";
    EXPECT_EQ(TaskEnds().back().eventId, 5);
    EXPECT_EQ(LastCode(), 29);
}

TEST_F(Q1AcquireEndToEndTest, ContinuousStopReachesAPanelStreamingBackToBack)
{
    // A frame due every tick, and the tick moved 60 ms at a time: the panel
    // sends dozens of frames back to back after each move, and the stop
    // must still get in before its next frame, or the stream (and the task)
    // would go on.
    Connect();
    SimQ1ImagePlan plan;
    plan.imageAfterMs = 1;
    plan.sequenceIntervalMs = 1;
    m_panel->SetImagePlan(plan);
    ASSERT_EQ(StartContinuous(2), 1);
    const SettledTickSteps bursts{60, m_idleWaiters, [this] { return Settle(); }};
    ASSERT_TRUE(bursts.RunUntil([&] { return !TaskEnds().empty() && Attr(ids::Attr_CurrentTask) == 0; }, 30000));
    EXPECT_EQ(TaskEnds().back().eventId, 4) << "code " << LastCode();
    EXPECT_LE(m_panel->ImageCounts().mostFramesBegunWhileCommandWaited, 1);
    EXPECT_EQ(CountTaken(0x04), 1);
    const int32_t frames = m_panel->ImageCounts().frames;
    Run(300);
    EXPECT_EQ(m_panel->ImageCounts().frames, frames) << "the stream stopped";
    bool stopTaken = false;
    for (const SimQ1LogEntry& e : m_panel->Log()) {
        if (e.direction == SimQ1Direction::FromDriver && e.command == 0x04) stopTaken = true;
        EXPECT_FALSE(stopTaken && e.direction == SimQ1Direction::ToDriver && e.note.rfind("image frame", 0) == 0)
            << "a frame after the stop: " << e.note;
    }
    EXPECT_EQ(ImagesWhen(2).size(), 2u);
}

TEST_F(Q1AcquireEndToEndTest, ContinuousWithoutCountRunsUntilStopped)
{
    Connect();
    FpdParam count{};
    count.kind = FpdParamKind_Value;
    count.value = MakeIntValue(0);
    ASSERT_EQ(m_detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1), 1);
    ASSERT_TRUE(RunUntil([&] { return Images().size() >= 4; }, 5000)) << Describe();
    EXPECT_TRUE(TaskEnds().empty());
    const size_t before = TaskEnds().size();
    MoveTickDuring([&] { EXPECT_EQ(m_detector->Invoke(ids::Cmd_StopAcq, nullptr, 0), 0); });
    ASSERT_TRUE(RunUntil([&] { return TaskEnds().size() > before; }, 2000));
    EXPECT_EQ(TaskEnds().back().eventId, 6);
    EXPECT_GE(CountTaken(0x04), 1);
    const size_t images = Images().size();
    Run(1000);
    EXPECT_EQ(Images().size(), images) << "the stream stopped";
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

class Q1PanelStartedEndToEndTest : public Q1AcquireEndToEndTest, public ::testing::WithParamInterface<uint32_t> {};

// The exposure's delay answer 30 ms after the panel's push, or at once: an
// answer taken before the machine's thread has started the task belongs to
// the task all the same.
TEST_P(Q1PanelStartedEndToEndTest, PanelStartedExposureIsAnAcquisitionTask)
{
    Connect(kTriggerOuter);
    SimQ1ImagePlan plan;
    plan.exposureAnswerAfterMs = GetParam();
    m_panel->SetImagePlan(plan);
    m_panel->Expose();
    // The frame's packets are composed and corrected on the driver's threads:
    // each tick step waits until they have gone as far as they can, so a slow
    // machine takes longer in real time, not in fake time.
    const auto ended = [&] { return !TaskEnds().empty() && !Images().empty(); };
    ASSERT_TRUE(RunUntil(ended, 30000) || WaitUntil(ended)) << Describe();
    EXPECT_EQ(TaskEnds().back().eventId, 4);
    EXPECT_EQ(TaskEnds().back().param1, ids::Cmd_StartAcq);
    const std::vector<RecordedEvent> events = m_client.Events();
    const auto started = std::find_if(events.begin(), events.end(), [](const RecordedEvent& e) { return e.eventId == 7; });
    const auto image = std::find_if(events.begin(), events.end(), [](const RecordedEvent& e) { return e.eventId == 1001; });
    ASSERT_NE(started, events.end());
    ASSERT_NE(image, events.end());
    EXPECT_EQ(started->param1, ids::Cmd_StartAcq);
    EXPECT_LT(started - events.begin(), image - events.begin());
    ExpectPanelFrame(*image, 1);
}

INSTANTIATE_TEST_SUITE_P(DelayAnswerAfterMs, Q1PanelStartedEndToEndTest, ::testing::Values(30u, 0u));

struct RetransferCase {
    const char* name;
    std::string sdkLines;
    SimQ1ImagePlan plan;
    int32_t requests;
    bool complete;
};

SimQ1ImagePlan Dropping(std::vector<int32_t> first, std::vector<int32_t> always)
{
    SimQ1ImagePlan plan;
    plan.dropFirst = std::move(first);
    plan.dropAlways = std::move(always);
    return plan;
}

class Q1RetransferEndToEndTest : public Q1AcquireEndToEndTest, public ::testing::WithParamInterface<RetransferCase> {};

TEST_P(Q1RetransferEndToEndTest, LostPacketsAreAskedForPassByPass)
{
    const RetransferCase& c = GetParam();
    Connect(2, c.sdkLines);
    m_panel->SetImagePlan(c.plan);
    ASSERT_EQ(RunTask(ids::Cmd_ForceSingleAcq, 60000), 4) << "code " << LastCode() << "; " << Describe();
    EXPECT_EQ(CountTaken(0x24), c.requests);
    const std::vector<RecordedEvent> images = ImagesWhen(1);
    ASSERT_EQ(images.size(), 1u);
    if (c.complete) {
        ExpectPanelFrame(images[0], 1);
    } else {
        // Delivered as composed: the lost packet's pixels are 0.
        EXPECT_EQ(images[0].pixels[4095 * 256], 0);
        EXPECT_EQ(images[0].pixels[0], SimQ1ExpectedPixel(0, 0, 1));
    }
    EXPECT_TRUE(m_panel->Violations().empty()) << Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Q1RetransferEndToEndTest,
    ::testing::Values(RetransferCase{"TwoBlocks", "", Dropping({10, 11, 12, 500}, {}), 2, true},
                      RetransferCase{"LastPacketOnce", "", Dropping({4095}, {}), 1, true},
                      RetransferCase{"ThreePassesThenIncomplete", "", Dropping({}, {4095}), 3, false},
                      RetransferCase{"NoneAtCountZero", "Cfg_RetransferCount=0\r\n", Dropping({4095}, {}), 0, false}),
    [](const ::testing::TestParamInfo<RetransferCase>& info) { return std::string(info.param.name); });

TEST_F(Q1AcquireEndToEndTest, LostLastPacketEndsTheFrameAfterThePacketGap)
{
    Connect(2, "Cfg_RetransferCount=0\r\nCfg_ImagePacketGapTimeout=700\r\n");
    m_panel->SetImagePlan(Dropping({}, {4095}));
    ASSERT_EQ(RunTask(ids::Cmd_ForceSingleAcq, 60000), 4) << Describe();
    EXPECT_TRUE(Contains(m_dir->Log(), "Acquiring: wait orignal image data end timeout"));
    ASSERT_EQ(ImagesWhen(1).size(), 1u);
}

TEST_F(Q1AcquireEndToEndTest, FailedCorrectionOfASingleFrameEndsTheTask)
{
    Connect();
    sysutil::sysdll library;
    ISimCalibrationControl* calibration = fpdtest::SimCalibrationControlOf(library);
    ASSERT_NE(calibration, nullptr);
    ASSERT_TRUE(calibration->FailOperation("CorrectImage", 5));
    ASSERT_EQ(RunTask(ids::Cmd_ForceSingleAcq), 5) << Describe();
    EXPECT_EQ(LastCode(), 3001);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
    EXPECT_TRUE(ImagesWhen(0).empty());
    calibration->FailOperation("CorrectImage", 0);
}

TEST_F(Q1AcquireEndToEndTest, FailedCorrectionOfAContinuousStreamsLastFrameEndsTheTask)
{
    // A count of 2: the second frame stops the stream, and its correction
    // fails. No frame comes after it, so the failure must end the task, as
    // a stream that lost a frame.
    Connect();
    sysutil::sysdll library;
    ISimCalibrationControl* calibration = fpdtest::SimCalibrationControlOf(library);
    ASSERT_NE(calibration, nullptr);
    const int32_t first = calibration->FrameCount();
    SimCaliFrameScript failed;
    failed.frameIndex = first + 1;
    failed.ok = false;
    calibration->ScriptFrame(failed);
    // The first frame's correction reports before the second frame comes:
    // its success reaches the machine while it waits in kAcquiring.
    SimQ1ImagePlan plan;
    plan.sequenceIntervalMs = 500;
    m_panel->SetImagePlan(plan);
    ASSERT_EQ(StartContinuous(2), 1);
    // Once the first frame is with the plug-in, its image is waited for in
    // real time, the tick standing still.
    ASSERT_TRUE(RunUntil([&] { return calibration->FrameCount() > first; }, 1500)) << Describe();
    ASSERT_TRUE(m_client.WaitFor(1001, 1));
    ASSERT_TRUE(RunUntilInParts([&] { return !TaskEnds().empty() && Attr(ids::Attr_CurrentTask) == 0; }, 30000))
        << Describe();
    EXPECT_EQ(TaskEnds().back().eventId, 5);
    EXPECT_EQ(LastCode(), 29);
    const std::vector<RecordedEvent> lost = m_client.EventsOf(1011);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].param1, 2);
    EXPECT_EQ(CountTaken(0x04), 1);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
    EXPECT_EQ(ImagesWhen(1).size(), 1u);
}

struct CorrectionFailureCase {
    const char* name;
    int32_t cmd;
    /// A stream's frame count (Cmd_ForceContinuousAcq only).
    int32_t count;
    /// The acquisition's frames, counted from 1, whose correction the plug-in fails.
    std::vector<int32_t> failing;
    /// The task's failure; 0: it succeeds.
    int32_t code;
    /// The frame numbers of the images the client gets, in order.
    std::vector<int32_t> delivered;
    /// The frame (from 1) from which on the plug-in keeps its answers: past
    /// the end's wait (the frames are lost), or for 2 s of it (`keptWithin`,
    /// they are waited for); 0: none kept.
    int32_t keptFrom = 0;
    bool keptWithin = false;
    /// Cmd_StopAcq while the machine waits for the kept answers: the stop
    /// ends the acquisition without that wait (its task canceled), and the
    /// kept frames are given up at its end, logged, not reported.
    bool stopped = false;
};

class Q1CorrectionFailureTest : public Q1AcquireEndToEndTest,
                                public ::testing::WithParamInterface<CorrectionFailureCase> {
protected:
    int32_t Frames(const CorrectionFailureCase& c) const
    {
        if (c.cmd == ids::Cmd_ForceContinuousAcq) return c.count;
        return c.cmd == ids::Cmd_Acq2 ? 2 : 1;
    }
    /// The frames (from 1) kept past the wait, or past the stop.
    std::vector<int32_t> KeptPast(const CorrectionFailureCase& c) const
    {
        std::vector<int32_t> kept;
        if (c.keptFrom > 0 && !c.keptWithin)
            for (int32_t frame = c.keptFrom; frame <= Frames(c); ++frame) kept.push_back(frame);
        return kept;
    }
    /// The frames (from 1) lost: those that fail, and those kept past the wait.
    std::vector<int32_t> Lost(const CorrectionFailureCase& c) const
    {
        std::vector<int32_t> lost = c.failing;
        if (!c.stopped)
            for (int32_t frame : KeptPast(c)) lost.push_back(frame);
        return lost;
    }
    int32_t Start(const CorrectionFailureCase& c)
    {
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(c.count);
        return c.cmd == ids::Cmd_ForceContinuousAcq ? m_detector->Invoke(c.cmd, &count, 1)
                                                    : m_detector->Invoke(c.cmd, nullptr, 0);
    }
    bool Ended(size_t endsBefore)
    {
        return TaskEnds().size() > endsBefore && Attr(ids::Attr_CurrentTask) == 0;
    }
};

// Every frame whose correction fails, or that the plug-in does not give back
// within the end's wait, is reported lost to the client by its number
// (Evt_ImageAbandoned, before the task's end) and logged with its cause once;
// the task fails: a stream with 29 as for a frame lost on the wire, once its
// count is answered for (a lost frame counts toward it), a single image with
// 3001. A frame given back after that is dropped, and the next acquisition
// gets exactly its own images. A frame kept for less than the wait is
// waited for and delivered in its task.
TEST_P(Q1CorrectionFailureTest, TheFrameIsReportedLostAndTheTaskFails)
{
    const CorrectionFailureCase& c = GetParam();
    if (c.cmd == ids::Cmd_Acq2)
        Connect(kTriggerPrep, "", kAcq2Bytes);
    else
        Connect();
    sysutil::sysdll library;
    ISimCalibrationControl* calibration = fpdtest::SimCalibrationControlOf(library);
    ASSERT_NE(calibration, nullptr);
    const int32_t first = calibration->FrameCount();
    for (int32_t frame : c.failing) {
        SimCaliFrameScript failed;
        failed.frameIndex = first + frame - 1;
        failed.ok = false;
        calibration->ScriptFrame(failed);
    }
    struct LetGo {
        ISimCalibrationControl* calibration;
        ~LetGo() { calibration->HoldCorrections(false); }
    } letGo{calibration};
    if (c.keptFrom > 0) calibration->HoldAnswersFrom(first + c.keptFrom - 1);
    const size_t endsBefore = TaskEnds().size();
    ASSERT_EQ(Start(c), 1);
    if (c.keptWithin) {
        ASSERT_TRUE(RunUntil([&] { return calibration->HeldCorrections() == 1; }, 30000)) << Describe();
        ASSERT_TRUE(Run(2000));
        calibration->HoldCorrections(false);
    }
    if (c.stopped) {
        // Every frame with the plug-in, the machine waiting for the kept ones.
        ASSERT_TRUE(RunUntil(
            [&] {
                return calibration->FrameCount() == first + Frames(c) &&
                       Attr(ids::Attr_FsmState) == static_cast<int32_t>(q1state::kImageReceived);
            },
            30000))
            << Describe();
        MoveTickDuring([&] { EXPECT_EQ(m_detector->Invoke(ids::Cmd_StopAcq, nullptr, 0), 0); });
    }
    ASSERT_TRUE(RunUntilInParts([&] { return Ended(endsBefore); }, 30000)) << Describe();
    ASSERT_TRUE(Run(100));
    EXPECT_EQ(TaskEnds().back().eventId, c.stopped ? 6 : (c.code == 0 ? 4 : 5)) << Describe();
    EXPECT_EQ(LastCode(), c.code);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
    const size_t eventsAtEnd = m_client.Events().size();
    const bool keptPast = c.keptFrom > 0 && !c.keptWithin;
    if (!keptPast) {
        ASSERT_TRUE(calibration->WaitDelivered(20000));
    }
    // Each lost frame reported once, before the task's end.
    std::vector<int32_t> reported;
    bool ended = false;
    for (const RecordedEvent& e : m_client.Events()) {
        if (e.eventId >= 4 && e.eventId <= 6) ended = true;
        if (e.eventId != 1011) continue;
        EXPECT_FALSE(ended) << "frame " << e.param1 << " reported after the task's end";
        reported.push_back(e.param1);
    }
    EXPECT_EQ(reported, Lost(c));
    // Its cause named once, and no full buffer.
    const std::string log = m_dir->Log();
    for (int32_t frame : Lost(c)) {
        const std::string number = std::to_string(frame);
        const bool failed = std::find(c.failing.begin(), c.failing.end(), frame) != c.failing.end();
        const std::string cause = failed ? "CDetectorQ1::Correction failed, FrameNo:"
                                         : "CDetectorQ1::Not back from the calibration plug-in in time, FrameNo:";
        EXPECT_EQ(Occurrences(log, cause + number + ","), 1u) << frame << "\n" << log;
        EXPECT_FALSE(Contains(log, "Image buffer is full, FrameNo:" + number)) << frame;
    }
    const std::vector<RecordedEvent> images = ImagesWhen(c.delivered.size());
    EXPECT_EQ(FrameNumbers(images), c.delivered);
    for (size_t i = 0; i < images.size() && i < c.delivered.size(); ++i)
        ExpectPanelFrame(images[i], static_cast<uint16_t>(c.delivered[i]));
    if (c.cmd == ids::Cmd_ForceContinuousAcq) {
        // Stopped at its count, the lost frames among it: no frame more
        // went to the plug-in (and once more by the client's stop).
        EXPECT_EQ(CountTaken(0x04), c.stopped ? 2 : 1);
        EXPECT_EQ(calibration->FrameCount() - first, c.count);
    }
    ASSERT_TRUE(Run(300));
    EXPECT_EQ(TaskEnds().size(), endsBefore + 1) << "the task ends once";
    if (!keptPast) return;

    // The next acquisition: the kept answers come back in its course and are
    // dropped; it gets exactly its own images and reports nothing.
    const int32_t nextFirst = calibration->FrameCount();
    const size_t nextEndsBefore = TaskEnds().size();
    ASSERT_EQ(Start(c), 1);
    ASSERT_TRUE(RunUntilInParts([&] { return calibration->FrameCount() == nextFirst + Frames(c); }, 30000))
        << Describe();
    calibration->HoldCorrections(false);
    ASSERT_TRUE(RunUntilInParts([&] { return Ended(nextEndsBefore); }, 30000)) << Describe();
    ASSERT_TRUE(Run(100));
    EXPECT_EQ(TaskEnds().back().eventId, 4) << Describe();
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    ASSERT_TRUE(Run(300));
    std::vector<int32_t> expected;
    const std::vector<SimCaliFrame> handed = calibration->Frames();
    for (int32_t call = nextFirst; call < nextFirst + Frames(c); ++call)
        expected.push_back(static_cast<int32_t>(handed.at(static_cast<size_t>(call)).info.frameNumber));
    std::vector<RecordedEvent> after = m_client.Events();
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(eventsAtEnd));
    std::vector<RecordedEvent> nextImages;
    for (const RecordedEvent& e : after) {
        EXPECT_NE(e.eventId, 1011) << "frame " << e.param1 << " reported after the end";
        if (e.eventId == 1001) nextImages.push_back(e);
    }
    EXPECT_EQ(FrameNumbers(nextImages), expected);
    for (int32_t frame : KeptPast(c)) {
        EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ1::Frame back from the calibration plug-in after its "
                                           "acquisition gave it up, FrameNo:" +
                                               std::to_string(frame) + ", dropped"))
            << frame;
        // A stopped acquisition's frame is given up by the stop's end, once.
        EXPECT_EQ(Occurrences(m_dir->Log(), "CDetectorQ1::Frame of an earlier acquisition still in the calibration "
                                            "plug-in given up, FrameNo:" +
                                                std::to_string(frame) + "\n"),
                  c.stopped ? 1u : 0u)
            << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Q1CorrectionFailureTest,
    ::testing::Values(
        CorrectionFailureCase{"StreamThirdOfFive", ids::Cmd_ForceContinuousAcq, 5, {3}, 29, {1, 2, 4, 5}},
        CorrectionFailureCase{"StreamEveryFrame", ids::Cmd_ForceContinuousAcq, 3, {1, 2, 3}, 29, {}},
        CorrectionFailureCase{"StreamFirstAndLast", ids::Cmd_ForceContinuousAcq, 4, {1, 4}, 29, {2, 3}},
        CorrectionFailureCase{"SingleShot", ids::Cmd_ForceSingleAcq, 0, {1}, 3001, {}},
        CorrectionFailureCase{"ClearAcquire", ids::Cmd_ClearAcq, 0, {1}, 3001, {}},
        CorrectionFailureCase{"TwoFrameFlowFirstSubFrame", ids::Cmd_Acq2, 0, {1}, 3001, {2}},
        CorrectionFailureCase{"TwoFrameFlowSecondSubFrame", ids::Cmd_Acq2, 0, {2}, 3001, {1}},
        CorrectionFailureCase{"SingleShotNeverAnsweredInTime", ids::Cmd_ForceSingleAcq, 0, {}, 3001, {}, 1},
        CorrectionFailureCase{"StreamStoppedWhileItsLastFramesAreKept", ids::Cmd_ForceContinuousAcq, 3, {}, 0, {1}, 2,
                              false, true},
        CorrectionFailureCase{"StreamsLastFrameAnsweredAfterTheWait", ids::Cmd_ForceContinuousAcq, 3, {}, 29, {1, 2},
                              3},
        CorrectionFailureCase{"SingleShotAnsweredWithinTheWait", ids::Cmd_ForceSingleAcq, 0, {}, 0, {1}, 1, true},
        CorrectionFailureCase{"StreamFrameAnsweredWithinTheWait", ids::Cmd_ForceContinuousAcq, 3, {}, 0, {1, 2, 3}, 2,
                              true}),
    [](const ::testing::TestParamInfo<CorrectionFailureCase>& info) { return std::string(info.param.name); });

TEST_F(Q1AcquireEndToEndTest, AcquisitionsWithLossAndBusyAnswersWhileTheClientReadsAndAborts)
{
    Connect();
    SimQ1Settings settings = m_panel->Settings();
    settings.strict = false; // the busy answers' numbers are the panel's own
    m_panel->SetSettings(settings);
    SimQ1ImagePlan plan;
    plan.lossRate = 0.003;
    plan.seed = 11;
    m_panel->SetImagePlan(plan);
    SimQ1Fault busy = SimQ1Fault::ResultByte(0x24, 0x86);
    busy.requests = 3;
    m_panel->AddFault(busy);
    std::atomic<bool> stop{false};
    std::atomic<int> aborts{0};
    std::thread client([&] {
        for (int i = 0; !stop.load(); ++i) {
            FpdAttrValue value{};
            m_detector->GetAttr(ids::Attr_State, &value);
            m_detector->GetAttr(ids::Attr_FsmState, &value);
            m_detector->GetAttr(ids::Attr_CurrentTask, &value);
            if (i % 50 == 0) {
                m_detector->Abort(); // a single acquisition ends by itself
                ++aborts;
            }
            std::this_thread::yield();
        }
    });
    constexpr int kAcquisitions = 3;
    for (int i = 0; i < kAcquisitions; ++i)
        EXPECT_EQ(RunTask(ids::Cmd_ForceSingleAcq, 60000), 4) << i << ": code " << LastCode() << "; " << Describe();
    stop = true;
    client.join();
    EXPECT_GT(aborts.load(), 0);
    const std::vector<RecordedEvent> images = ImagesWhen(kAcquisitions);
    ASSERT_EQ(images.size(), static_cast<size_t>(kAcquisitions));
    EXPECT_EQ(m_panel->ImageCounts().frames, kAcquisitions);
    EXPECT_GT(m_panel->ImageCounts().packetsDropped, 0);
    EXPECT_GT(CountTaken(0x24), 0);
    // Every frame came whole once its lost packets were sent again.
    for (int i = 0; i < kAcquisitions; ++i) ExpectPanelFrame(images[static_cast<size_t>(i)], static_cast<uint16_t>(i + 1));
}

TEST_F(Q1AcquireEndToEndTest, ClearIsAcknowledgedTwice)
{
    Connect();
    ASSERT_EQ(RunTask(ids::Cmd_Clear), 4) << "code " << LastCode() << "; " << Describe();
    EXPECT_EQ(Taken(), (std::vector<int32_t>{0x05}));
    EXPECT_TRUE(Images().empty());
    m_panel->AddFault(SimQ1Fault::Silent(0x05));
    ASSERT_EQ(RunTask(ids::Cmd_Clear, 60000), 5);
    EXPECT_EQ(LastCode(), 24);
    EXPECT_TRUE(Contains(m_dir->Log(), "Clearing: Wait Clear ACK EXP_PROHIBIT timeout, total time 20000 ms"));
}

} // namespace

} // namespace q1
