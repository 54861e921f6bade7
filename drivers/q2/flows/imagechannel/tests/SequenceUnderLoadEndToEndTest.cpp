// A sequence of more frames than the composer has slots, paced only by the
// driver's acknowledgements, while two busy processes per core load the
// machine: through Brisa.so, SimConnection, SimCalibration and the simulated
// panel, every frame reaches the client and the task succeeds. And while the
// calibration plug-in holds its first frame: the frames behind it wait and
// reach the client in order once it lets go; only a frame beyond what the
// driver keeps is lost, reported with its number, and the task then ends
// with 29. And under packet loss: each frame the panel streamed is an
// image or reported lost, once. Checked by counts and order; in the held
// cases the fake tick paces the panel's frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cstddef>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/image/ImageComposerHelper.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/BusyLoad.h"
#include "testing/Polling.h"
#include "testing/SimCalibrationLookup.h"

namespace q2 {

namespace q2flow {
namespace {

/// More than the composer's 12 slots hold: frames that the image machine,
/// the calibration plug-in or the output held up would be lost.
constexpr int32_t kLoadedFrames = 16;
constexpr size_t kLoadedIntervalOffset = 55; ///< panel block: uint16 LE, ms
/// Moves of the tick that take the sequence's answer and start its frames.
constexpr uint32_t kLoadedSequenceStartMs = 300;

class SequenceUnderLoadEndToEndTest : public Q2FlowTest {
protected:
    void SetUp() override
    {
        Q2FlowTest::SetUp();
        SimQ2Settings settings = panel->Settings();
        settings.ackPaced = true;
        settings.sendPreview = false;
        panel->SetSettings(settings);
        // No interval: only the acknowledgements pace the frames.
        ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::All, kLoadedIntervalOffset, {0, 0}));
        // The images are only counted.
        client.copyPixels = false;
        ASSERT_TRUE(Create());
        ASSERT_TRUE(ConnectToPanel());
        // The calibration stand-in keeps no copy of the frames for the test
        // (a copy under its lock per frame would be a cost of the stand-in,
        // not of the path) and has its frame buffers ready, as a real
        // plug-in has.
        ISimCalibrationControl* calibration = fpdtest::SimCalibrationControlOf(m_calibration);
        ASSERT_NE(calibration, nullptr);
        calibration->SetFrameRecordLimit(0);
        calibration->ReadyFrameBuffers(4);
        ForgetEvents();
    }

    sysutil::sysdll m_calibration;
};

TEST_F(SequenceUnderLoadEndToEndTest, NoFrameIsLostWhileTheMachineIsLoaded)
{
    {
        // Two busy processes per core.
        fpdtest::BackgroundBusyLoad load(2 * std::max(1u, std::thread::hardware_concurrency()));
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(kLoadedFrames);
        ASSERT_EQ(detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1), fpd::kPending);
        // The panel answers and starts its frames within this; they then
        // follow its acknowledgements, whatever the tick.
        ASSERT_TRUE(Run(kLoadedSequenceStartMs));
        // Counted without copying the images the recorder holds: a client
        // that copies every image again at each look would itself be a load
        // of its own kind.
        EXPECT_TRUE(client.WaitFor(1001, static_cast<size_t>(kLoadedFrames)));
    }
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ForceContinuousAcq, 3000));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_ForceContinuousAcq, fpd::kOk}}));
    EXPECT_EQ(client.CountOf(1001), static_cast<size_t>(kLoadedFrames));
    size_t sent = 0;
    for (const SimQ2StreamedFrame& frame : panel->StreamedFrames())
        if (frame.stream == SimQ2Stream::Main) ++sent;
    EXPECT_EQ(sent, static_cast<size_t>(kLoadedFrames));
    for (const SimQ2Ack& ack : panel->Acks()) EXPECT_EQ(ack.byte24, 0) << "frame " << ack.frameNo;
}

struct SequenceLossCase {
    const char* name;
    double lossRate;
};

class SequenceLossTest : public SequenceUnderLoadEndToEndTest,
                         public ::testing::WithParamInterface<SequenceLossCase> {};

TEST_P(SequenceLossTest, EveryFrameStreamedReachesTheClientOrIsReportedLostOnce)
{
    // Packets lost on the way: a sequence does not ask for them again, so
    // a frame that ends incomplete is given up. Each frame the panel
    // streamed is then an image or reported (Evt_ImageAbandoned with its number),
    // once, also the complete frames an incomplete one held behind it when
    // the sequence ends; a sequence that lost frames ends with 29.
    SimQ2Settings settings = panel->Settings();
    settings.lossRate = GetParam().lossRate;
    settings.lossSeed = 68;
    panel->SetSettings(settings);
    FpdParam count{};
    count.kind = FpdParamKind_Value;
    count.value = MakeIntValue(kLoadedFrames);
    ASSERT_EQ(detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1), fpd::kPending);
    ASSERT_TRUE(Run(kLoadedSequenceStartMs));
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ForceContinuousAcq, 10000));
    std::set<int32_t> sent;
    for (const SimQ2StreamedFrame& frame : panel->StreamedFrames())
        if (frame.stream == SimQ2Stream::Main) sent.insert(frame.frameNo);
    ASSERT_EQ(sent.size(), static_cast<size_t>(kLoadedFrames));
    // The output hands the images on in real time: waited for as long as
    // they keep coming, however slow the machine.
    EXPECT_TRUE(WaitWhileGrowing([&] { return client.CountOf(1001) + client.CountOf(1011); }, sent.size()));
    std::multiset<int32_t> accounted;
    for (const RecordedEvent& e : client.EventsOf(1001)) {
        const FpdAttrEntry* number = e.Property(ids::Enm_ImageTag_FrameNo);
        accounted.insert(number != nullptr ? number->value.intValue : -1);
    }
    for (const RecordedEvent& e : client.EventsOf(1011)) accounted.insert(e.param1);
    for (int32_t frame : sent) EXPECT_EQ(accounted.count(frame), 1u) << "frame " << frame;
    EXPECT_EQ(accounted.size(), sent.size());
    ASSERT_GT(client.CountOf(1011), 0u) << "the loss gave up no frame: the case shows nothing";
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_ForceContinuousAcq, fpd::kFrameLost}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, SequenceLossTest,
                         ::testing::Values(SequenceLossCase{"EveryFrameIncomplete", 0.01},
                                           SequenceLossCase{"SomeFramesIncomplete", 0.0002}),
                         [](const ::testing::TestParamInfo<SequenceLossCase>& info) {
                             return std::string(info.param.name);
                         });

/// Frames the driver keeps while the calibration plug-in holds the first:
/// that one, the backlog of complete frames and the composer's slots.
constexpr int32_t kHeldFramesKept =
    1 + static_cast<int32_t>(CImageComposerHelper::kMostWaiting) + CImageComposerL::kSlots;

struct LatePlugInCase {
    const char* name;
    int32_t frames;
    int32_t lost; ///< the last frames streamed, each reported with 1011
};

void PrintTo(const LatePlugInCase& c, std::ostream* out)
{
    *out << c.name << " (" << c.frames << " frames, " << c.lost << " lost)";
}

class LatePlugInTest : public SequenceUnderLoadEndToEndTest, public ::testing::WithParamInterface<LatePlugInCase> {};

TEST_P(LatePlugInTest, FramesWaitInOrderBehindTheHeldFrameAndOnlyThoseBeyondTheBoundAreReportedLost)
{
    // The plug-in holds the first frame while the panel streams on, one
    // frame per interval of the fake tick, each after the driver's
    // acknowledgement of the last: the frames wait behind the held one, in
    // the backlog and then in the composer's slots; a frame that finds
    // every slot taken is lost and reported (Evt_ImageAbandoned with its number).
    const LatePlugInCase& c = GetParam();
    constexpr uint8_t kIntervalMs = 30;
    ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::All, kLoadedIntervalOffset, {kIntervalMs, 0}));
    ISimCalibrationControl* calibration =
        fpdtest::SimCalibrationControlOf(m_calibration);
    ASSERT_NE(calibration, nullptr);
    calibration->HoldCorrections(true);
    struct Release {
        ISimCalibrationControl* calibration;
        ~Release() { calibration->HoldCorrections(false); }
    } release{calibration};
    FpdParam count{};
    count.kind = FpdParamKind_Value;
    count.value = MakeIntValue(c.frames);
    ASSERT_EQ(detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1), fpd::kPending);
    const auto streamed = [&] {
        std::vector<int32_t> numbers;
        for (const SimQ2StreamedFrame& frame : panel->StreamedFrames())
            if (frame.stream == SimQ2Stream::Main) numbers.push_back(frame.frameNo);
        return numbers;
    };
    const auto endAcks = [&] {
        size_t ends = 0;
        for (const SimQ2Ack& ack : panel->Acks())
            if (ack.controlType == 2) ++ends;
        return ends;
    };
    const size_t endAcksBefore = endAcks();
    const auto endsAcknowledged = [&] { return endAcks() - endAcksBefore; };
    // The first frame reaches the plug-in, which holds it, before the next
    // one is streamed.
    ASSERT_TRUE(RunUntil([&] { return calibration->HeldCorrections() == 1; }, 5000));
    ASSERT_EQ(streamed().size(), 1u);
    ASSERT_TRUE(RunUntil(
        [&] { return streamed().size() == static_cast<size_t>(c.frames) && endsAcknowledged() == streamed().size(); },
        static_cast<uint32_t>(c.frames) * (kIntervalMs + 2 * kStepMs) + 2000));
    EXPECT_EQ(calibration->HeldCorrections(), 1);
    EXPECT_EQ(client.CountOf(1001), 0u);
    EXPECT_EQ(client.CountOf(1011), static_cast<size_t>(c.lost));
    calibration->HoldCorrections(false);
    const size_t kept = static_cast<size_t>(c.frames - c.lost);
    ASSERT_TRUE(WaitWhileGrowing([&] { return client.CountOf(1001); }, kept));
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ForceContinuousAcq, 3000));

    const std::vector<int32_t> sent = streamed();
    std::vector<int32_t> images;
    for (const RecordedEvent& e : client.EventsOf(1001)) {
        const FpdAttrEntry* number = e.Property(ids::Enm_ImageTag_FrameNo);
        images.push_back(number != nullptr ? number->value.intValue : -1);
    }
    EXPECT_EQ(images, std::vector<int32_t>(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(kept)))
        << "every frame kept reaches the client, in the panel's order";
    std::vector<int32_t> reported;
    for (const RecordedEvent& e : client.EventsOf(1011)) reported.push_back(e.param1);
    EXPECT_EQ(reported, std::vector<int32_t>(sent.begin() + static_cast<std::ptrdiff_t>(kept), sent.end()))
        << "only the frames beyond the bound are lost, each reported";
    const TaskEvent end = c.lost == 0 ? TaskEvent{4, ids::Cmd_ForceContinuousAcq, fpd::kOk}
                                      : TaskEvent{5, ids::Cmd_ForceContinuousAcq, fpd::kFrameLost};
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{end}));
}

TEST_F(SequenceUnderLoadEndToEndTest, FramesTheOutputRefusesAfterThePanelFinishedAreCountedByTheEnd)
{
    // The plug-in holds the first frame until the panel has streamed every
    // frame and finished; then, with the client's callback stalled on the
    // first image, the corrected frames come back and the full output
    // refuses one or more it has no room for, each reported with its
    // number (once the callback goes on). The
    // sequence's end waits for them: it says 29, after the reports, and not
    // that every frame arrived.
    constexpr uint8_t kIntervalMs = 30;
    constexpr int32_t kFrames = kHeldFramesKept;
    ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::All, kLoadedIntervalOffset, {kIntervalMs, 0}));
    ISimCalibrationControl* calibration =
        fpdtest::SimCalibrationControlOf(m_calibration);
    ASSERT_NE(calibration, nullptr);
    struct Gate {
        explicit Gate(ISimCalibrationControl* c) : calibration(c) {}
        ISimCalibrationControl* calibration;
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        void Open()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
        ~Gate()
        {
            calibration->HoldCorrections(false);
            Open();
        }
    } gate(calibration);
    client.onEvent = [&gate](const RecordedEvent& event) {
        if (event.eventId != ids::Evt_Image) return;
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.opened.wait(lock, [&gate] { return gate.open; });
    };
    calibration->HoldCorrections(true);
    FpdParam count{};
    count.kind = FpdParamKind_Value;
    count.value = MakeIntValue(kFrames);
    ASSERT_EQ(detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1), fpd::kPending);
    const auto streamed = [&] {
        size_t frames = 0;
        for (const SimQ2StreamedFrame& frame : panel->StreamedFrames())
            if (frame.stream == SimQ2Stream::Main) ++frames;
        return frames;
    };
    ASSERT_TRUE(RunUntil([&] { return calibration->HeldCorrections() == 1; }, 5000));
    ASSERT_TRUE(RunUntil([&] { return streamed() == static_cast<size_t>(kFrames); },
                         static_cast<uint32_t>(kFrames) * (kIntervalMs + 2 * kStepMs) + 2000));
    // Time for the panel's finish to reach the driver.
    ASSERT_TRUE(Run(500));
    ASSERT_EQ(client.CountOf(ids::Evt_Image), 0u);
    calibration->HoldCorrections(false);
    // The first refusal (its report then waits for the stalled callback,
    // as every event does).
    ASSERT_TRUE(WaitUntil([&] { return Log().find("Callback image buffer capacity exceed") != std::string::npos; }));
    gate.Open();
    ASSERT_TRUE(WaitWhileGrowing([&] { return static_cast<size_t>(calibration->FrameCount()); },
                                 static_cast<size_t>(kFrames)));
    ASSERT_TRUE(calibration->WaitDelivered(10000));
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ForceContinuousAcq, 6000));
    ASSERT_TRUE(WaitWhileGrowing(
        [&] { return client.CountOf(ids::Evt_Image) + client.CountOf(ids::Evt_ImageAbandoned); },
        static_cast<size_t>(kFrames)));

    std::multiset<int32_t> accounted;
    for (const RecordedEvent& e : client.EventsOf(ids::Evt_Image)) {
        const FpdAttrEntry* number = e.Property(ids::Enm_ImageTag_FrameNo);
        accounted.insert(number != nullptr ? number->value.intValue : -1);
    }
    for (const RecordedEvent& e : client.EventsOf(ids::Evt_ImageAbandoned)) accounted.insert(e.param1);
    EXPECT_EQ(accounted.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(std::set<int32_t>(accounted.begin(), accounted.end()).size(), static_cast<size_t>(kFrames))
        << "each frame an image or a report, once";
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_ForceContinuousAcq, fpd::kFrameLost}}));
    // The end came after every report.
    const std::vector<RecordedEvent> events = client.Events();
    size_t lastReport = 0;
    size_t end = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].eventId == ids::Evt_ImageAbandoned) lastReport = i;
        if (events[i].eventId == ids::Evt_TaskFailed) end = i;
    }
    EXPECT_GT(end, lastReport);
}

INSTANTIATE_TEST_SUITE_P(Cases, LatePlugInTest,
                         ::testing::Values(LatePlugInCase{"AllKept", kHeldFramesKept, 0},
                                           LatePlugInCase{"OnePastTheBound", kHeldFramesKept + 1, 1}),
                         [](const ::testing::TestParamInfo<LatePlugInCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace q2flow

} // namespace q2
