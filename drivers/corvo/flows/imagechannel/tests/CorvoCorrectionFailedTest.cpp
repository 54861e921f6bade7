// Frames whose correction the calibration plug-in fails, through both Corvo
// plug-ins, SimCalibration and the strict simulated panel on the fake tick:
// each such frame is reported lost to the client (Evt_ImageAbandoned with its
// frame number, and the log line), the frames around it still arrive, and the
// acquisition's task does not end as a success: a continuous acquisition
// fails with the lost frame's 29, a single shot with the calibration's 3001.
// The end waits for the plug-in's answer, and comes once the detector is
// Ready (a Ready-only command from its callback is taken).
#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/tests/CorvoAcquireFixture.h"
#include "fpd/FpdResult.h"
#include "testing/Polling.h"
#include "testing/TaskEndFollower.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

struct FailedCorrectionRow {
    const char* name;
    int32_t command;          ///< Cmd_ForceContinuousAcq (with `frames`) or Cmd_StartAcq
    int32_t frames;           ///< the frames the acquisition streams
    std::vector<int32_t> failing; ///< the plug-in's CorrectImage calls that fail, from 0
    int32_t code;             ///< the task's failure
    /// The plug-in's answers wait until the acquisition's cycle has run out:
    /// the task's end must wait for them.
    bool lateAnswers = false;
};

const FailedCorrectionRow kFailedCorrections[] = {
    {"StreamWithOneFailingFrame", ids::Cmd_ForceContinuousAcq, 5, {2}, fpd::kFrameLost},
    {"StreamWhoseEveryCorrectionFails", ids::Cmd_ForceContinuousAcq, 5, {0, 1, 2, 3, 4}, fpd::kFrameLost},
    {"SingleShot", ids::Cmd_StartAcq, 1, {0}, fpd::kCaliGeneralError},
    {"SingleShotAnsweredAfterItsCycle", ids::Cmd_StartAcq, 1, {0}, fpd::kCaliGeneralError, true},
};

/// Holds the plug-in's thread from the moment it is made until Release (or
/// the object goes), so that the answers of the frames behind it wait.
class PlugInThreadHold {
public:
    explicit PlugInThreadHold(ISimCalibrationControl& calibration)
        : m_thread([this, &calibration] {
              calibration.RunOnCalibrationThread(
                  [this](ICalibrationEventSink&) {
                      m_held.count_down();
                      m_release.wait();
                  },
                  120000);
          })
    {
        m_held.wait();
    }
    ~PlugInThreadHold() { Release(); }
    void Release()
    {
        if (m_thread.joinable()) {
            m_release.count_down();
            m_thread.join();
        }
    }

private:
    std::latch m_held{1};
    std::latch m_release{1};
    std::thread m_thread;
};

class CorvoCorrectionFailedTest : public CorvoAcquireTest {
protected:
    CorvoCorrectionFailedTest()
    {
        client.copyPixels = false;
        client.onEvent = [this](const RecordedEvent& event) { ends.OnEvent(event); };
    }
    size_t Images()
    {
        size_t n = 0;
        for (const RecordedEvent& e : Events()) n += e.eventId == ids::Evt_Image ? 1 : 0;
        return n;
    }
    int32_t Start(const FailedCorrectionRow& row)
    {
        return row.command == ids::Cmd_ForceContinuousAcq ? InvokeWith(row.command, {row.frames}) : Invoke(row.command);
    }

    TaskEndFollower ends;
};

TEST_P(CorvoCorrectionFailedTest, EachFailedFrameIsReportedLostAndTheTaskFailsWithItsCode)
{
    for (const FailedCorrectionRow& row : kFailedCorrections) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Ready());
        ISimCalibrationControl& calibration = Calibration();
        for (const int32_t index : row.failing) calibration.ScriptFrame({.frameIndex = index, .ok = false});
        std::optional<PlugInThreadHold> hold;
        if (row.lateAnswers) hold.emplace(calibration);
        ends.Arm(detector, row.command, ids::Cmd_ReadTemperature);

        ASSERT_EQ(Start(row), 1);
        if (row.lateAnswers) {
            ASSERT_TRUE(RunUntil([&] { return calibration.FrameCount() == row.frames; }, 10000)) << Log();
            // Past the cycle after the image (3 s), the plug-in still silent.
            ASSERT_TRUE(Run(4000));
            EXPECT_FALSE(Ended(row.command)) << Log();
            hold->Release();
        }
        ASSERT_TRUE(RunUntil([&] { return Ended(row.command); }, 60000)) << Log();
        EXPECT_EQ(FailedWith(row.command), row.code) << Log();
        ASSERT_TRUE(calibration.WaitDelivered(20000));
        ASSERT_EQ(calibration.FrameCount(), row.frames);

        // Each failed frame reported lost, with its number; the others
        // delivered as images.
        const std::vector<SimCaliFrame> handed = calibration.Frames();
        std::vector<int32_t> lost;
        for (const int32_t index : row.failing) lost.push_back(static_cast<int32_t>(handed[index].info.frameNumber));
        std::vector<int32_t> abandoned;
        for (const RecordedEvent& e : Events())
            if (e.eventId == ids::Evt_ImageAbandoned) abandoned.push_back(e.param1);
        EXPECT_EQ(abandoned, lost);
        const std::string log = Log();
        for (const int32_t frame : lost) {
            EXPECT_TRUE(Contains(log, "CDetectorQ2::Correction failed, FrameNo:" + std::to_string(frame))) << log;
            EXPECT_TRUE(Contains(log, "CDetectorQ2::Image buffer is full, FrameNo:" + std::to_string(frame))) << log;
        }
        const size_t images = static_cast<size_t>(row.frames) - row.failing.size();
        EXPECT_TRUE(WaitUntil([&] { return Images() >= images; }));
        EXPECT_EQ(Images(), images);

        // One end, and in its callback the detector is Ready.
        ASSERT_TRUE(ends.Result().has_value());
        EXPECT_EQ(*ends.Result(), 1) << "a Ready command refused from the end's callback";
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_ReadTemperature) && InReady(); }, 30000)) << Log();
        size_t endEvents = 0;
        for (const RecordedEvent& e : Events())
            endEvents += e.eventId >= 4 && e.eventId <= 6 && e.param1 == row.command ? 1 : 0;
        EXPECT_EQ(endEvents, 1u);
        ends.Arm(nullptr, 0, 0);
        hold.reset();
        DestroyNow();
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, CorvoCorrectionFailedTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "V2" : "V1"; });

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
