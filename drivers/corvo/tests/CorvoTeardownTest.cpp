// Destroying Corvo_V1.so while a finished stream's end waits for frames the
// calibration plug-in keeps, through SimConnection, SimCalibration and the
// strict simulated panel on the fake tick: the plug-in answers once the
// teardown has begun, and those answers are taken as any other (each
// frame's image built, none reported lost, no "not back in time" line), so
// that the end the teardown waits for ends with them instead of running out
// its wait, and the stream does not fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/tests/CorvoAcquireFixture.h"
#include "testing/TeardownWithHeldAnswers.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

/// The fake ms a teardown may wait on the tick before the tick moves freely:
/// past the end's wait and the machine's join.
constexpr uint32_t kTeardownMoveMs = 12000;

const fpdtest::HeldAnswersTeardownRow kRows[] = {
    {"StreamsLastFrame", 3, 2, 10},
    {"StreamsLastTwoFrames", 3, 1, 10},
};

class CorvoTeardownTest : public CorvoAcquireTest {};

TEST_P(CorvoTeardownTest, AnswersThatComeDuringTheTeardownAreTaken)
{
    for (const fpdtest::HeldAnswersTeardownRow& row : kRows) {
        SCOPED_TRACE(row.name);
        std::vector<fpdtest::TeardownTime> times;
        for (int run = 0; run < row.runs; ++run) {
            SCOPED_TRACE("run " + std::to_string(run + 1));
            ASSERT_TRUE(Ready()) << Log();
            ISimCalibrationControl& calibration = Calibration();
            // A run that stops half-way lets the plug-in's answers go before
            // its object goes with the detector.
            struct LetGo {
                ISimCalibrationControl* calibration;
                ~LetGo()
                {
                    if (calibration != nullptr) calibration->HoldCorrections(false);
                }
            } letGo{&calibration};
            const int32_t first = calibration.FrameCount();
            calibration.HoldAnswersFrom(first + row.heldFrom);
            ASSERT_EQ(InvokeWith(ids::Cmd_ForceContinuousAcq, {row.frames}), 1);
            // Every frame handed over, the plug-in keeping the held ones,
            // and the stream's end waiting for them.
            ASSERT_TRUE(RunUntil(
                [&] { return calibration.HeldCorrections() == 1 && calibration.FrameCount() == first + row.frames; },
                20000))
                << Log();
            ASSERT_TRUE(Run(500));
            ASSERT_FALSE(Ended(ids::Cmd_ForceContinuousAcq)) << Log();
            std::vector<uint32_t> held;
            const std::vector<SimCaliFrame> handed = calibration.Frames();
            for (int32_t call = first + row.heldFrom; call < first + row.frames; ++call)
                held.push_back(handed.at(static_cast<size_t>(call)).info.frameNumber);

            times.push_back(fpdtest::DestroyAnsweringDuringTeardown(
                [&] { DestroyOnStillTick(); }, kTeardownMoveMs, [&] { return !panel->Status().linked; },
                [&] { calibration.HoldCorrections(false); }));
            letGo.calibration = nullptr;

            std::vector<std::string> taken;
            for (const uint32_t frameNo : held)
                taken.push_back("CorrectFinished frameNo:" + std::to_string(frameNo) + "\n");
            fpdtest::ExpectHeldAnswersTaken(Log(), taken, Events(), ids::Cmd_ForceContinuousAcq);
            if (HasFailure()) break;
        }
        std::printf("%s\n", fpdtest::TeardownTimesLine(row.name, times).c_str());
    }
}

// The teardown is the same in both builds: the first one's.
INSTANTIATE_TEST_SUITE_P(Builds, CorvoTeardownTest, ::testing::Values(false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "V2" : "V1"; });

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
