// A sequence of more frames than the composer has slots, paced only by the
// driver's acknowledgements, while two busy threads per core load the
// machine: through Brisa.so, SimConnection, SimCalibration and the simulated
// panel, every frame reaches the client and the task succeeds. And while the
// calibration plug-in holds its first frame: each frame reaches the client
// in order or is reported lost, and the task ends with 29. Checked by
// counts; the fake tick only moves the flows along.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/Polling.h"

namespace q2 {

namespace q2flow {
namespace {

/// More than the composer's 12 slots hold: frames that the image machine,
/// the calibration plug-in or the output held up would be lost.
constexpr int32_t kLoadedFrames = 16;
constexpr size_t kLoadedIntervalOffset = 55; ///< panel block: uint16 LE, ms
/// Moves of the tick that take the sequence's answer and start its frames.
constexpr uint32_t kLoadedSequenceStartMs = 300;

/// Two busy threads per core until destroyed.
class BackgroundBusyLoad {
public:
    BackgroundBusyLoad()
    {
        const unsigned threads = 2 * std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                uint64_t spins = 0;
                while (!m_stop.load(std::memory_order_relaxed)) ++spins;
                m_spins.fetch_add(spins);
            });
    }
    ~BackgroundBusyLoad()
    {
        m_stop = true;
        for (std::thread& t : m_threads) t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_spins{0};
    std::vector<std::thread> m_threads;
};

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
        m_calibration.Load("SimCalibration.so");
        auto find = reinterpret_cast<SimCalibrationControlFn>(m_calibration.Symbol(kSimCalibrationControlExport));
        ASSERT_NE(find, nullptr);
        ISimCalibrationControl* calibration = find(nullptr);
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
        BackgroundBusyLoad load;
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

TEST_F(SequenceUnderLoadEndToEndTest, FramesBehindALatePlugInAreDeliveredInOrderOrReportedNeverLostUnsaid)
{
    // The plug-in holds the first frame while the panel streams on: the
    // frames wait in the composer's slots; once they are all taken, each
    // further frame is lost and reported (event 1011 with its number).
    constexpr int32_t kFrames = 20;
    ISimCalibrationControl* calibration =
        reinterpret_cast<SimCalibrationControlFn>(m_calibration.Symbol(kSimCalibrationControlExport))(nullptr);
    ASSERT_NE(calibration, nullptr);
    calibration->HoldCorrections(true);
    struct Release {
        ISimCalibrationControl* calibration;
        ~Release() { calibration->HoldCorrections(false); }
    } release{calibration};
    FpdParam count{};
    count.kind = FpdParamKind_Value;
    count.value = MakeIntValue(kFrames);
    ASSERT_EQ(detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1), fpd::kPending);
    ASSERT_TRUE(Run(kLoadedSequenceStartMs));
    const auto streamed = [&] {
        size_t sent = 0;
        for (const SimQ2StreamedFrame& frame : panel->StreamedFrames())
            if (frame.stream == SimQ2Stream::Main) ++sent;
        return sent;
    };
    ASSERT_TRUE(WaitUntil([&] { return streamed() >= static_cast<size_t>(kFrames); }));
    EXPECT_EQ(client.CountOf(1001), 0u);
    calibration->HoldCorrections(false);
    ASSERT_TRUE(WaitUntil([&] { return client.CountOf(1001) + client.CountOf(1011) >= static_cast<size_t>(kFrames); }));
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ForceContinuousAcq, 3000));

    std::vector<int32_t> images;
    for (const RecordedEvent& e : client.EventsOf(1001)) {
        const FpdAttrEntry* number = e.Property(ids::Enm_ImageTag_FrameNo);
        images.push_back(number != nullptr ? number->value.intValue : -1);
    }
    EXPECT_TRUE(std::is_sorted(images.begin(), images.end()));
    std::vector<int32_t> accounted = images;
    for (const RecordedEvent& e : client.EventsOf(1011)) accounted.push_back(e.param1);
    std::sort(accounted.begin(), accounted.end());
    std::vector<int32_t> expected;
    for (const SimQ2StreamedFrame& frame : panel->StreamedFrames())
        if (frame.stream == SimQ2Stream::Main) expected.push_back(frame.frameNo);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(accounted, expected) << "each frame an image or reported, once";
    // More frames came than the slots hold while the plug-in held the first.
    EXPECT_GT(client.CountOf(1011), 0u);
    const int32_t code = client.CountOf(1011) > 0 ? fpd::kFrameLost : fpd::kOk;
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{code == fpd::kOk ? 4 : 5, ids::Cmd_ForceContinuousAcq, code}}));
}

} // namespace
} // namespace q2flow

} // namespace q2
