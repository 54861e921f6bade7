// A sequence of more frames than the composer has slots, paced only by the
// driver's acknowledgements, while two busy threads per core load the
// machine: through Brisa.so, SimConnection, SimCalibration and the simulated
// panel, every frame reaches the client and the task succeeds. Checked by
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

} // namespace
} // namespace q2flow

} // namespace q2
