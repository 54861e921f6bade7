// Destroying Q1.so while a counted stream's frames are with the calibration
// plug-in, through SimConnection, SimCalibration and the simulated panel on
// the fake tick: the plug-in answers once the teardown has begun (as the
// teardown destroys it), and that answer is taken as any other (its image
// built, none reported lost, no "not back in time" line) rather than dropped
// without a trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1ConnectedPanel.h"
#include "framework/plugins/SysDll.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/TeardownWithHeldAnswers.h"
#include "testing/TextChecks.h"

namespace q1 {

namespace {

using namespace q1test;

/// The fake ms a teardown may wait on the tick before the tick moves freely:
/// past the end's wait and the machine's join.
constexpr uint32_t kTeardownMoveMs = 12000;
/// The driver's line for each answer of the plug-in it takes.
constexpr const char* kAnswerTaken = "Correct process finished";

// One answer each is held: nothing waits for the plug-in's answers at the
// teardown (the machine is stopped at once), and the plug-in, destroyed,
// drops what it queued behind the one it is making.
const fpdtest::HeldAnswersTeardownRow kRows[] = {
    {"StreamsLastFrame", 3, 2, 10},
    {"OneFrameStream", 1, 0, 10},
};

class Q1TeardownEndToEndTest : public Q1ConnectedPanelTest,
                               public ::testing::WithParamInterface<fpdtest::HeldAnswersTeardownRow> {};

TEST_P(Q1TeardownEndToEndTest, AnswersThatComeDuringTheTeardownAreTaken)
{
    const fpdtest::HeldAnswersTeardownRow& row = GetParam();
    std::vector<fpdtest::TeardownTime> times;
    for (int run = 0; run < row.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        m_panel->Reset();
        Connect();
        if (HasFatalFailure()) return;
        sysutil::sysdll library;
        ISimCalibrationControl* calibration = fpdtest::SimCalibrationControlOf(library);
        ASSERT_NE(calibration, nullptr);
        // A run that stops half-way lets the plug-in's answers go before
        // its object goes with the detector.
        struct LetGo {
            ISimCalibrationControl* calibration;
            ~LetGo()
            {
                if (calibration != nullptr) calibration->HoldCorrections(false);
            }
        } letGo{calibration};
        const int32_t first = calibration->FrameCount();
        calibration->HoldAnswersFrom(first + row.heldFrom);
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(row.frames);
        ASSERT_EQ(m_detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1), 1);
        // Every frame with the plug-in, the machine waiting for the held
        // ones.
        ASSERT_TRUE(RunUntil(
            [&] {
                return calibration->HeldCorrections() == 1 && calibration->FrameCount() == first + row.frames &&
                       Attr(ids::Attr_FsmState) == static_cast<int32_t>(q1state::kImageReceived);
            },
            30000))
            << Describe();
        ASSERT_TRUE(Run(300));
        ASSERT_TRUE(TaskEnds().empty()) << Describe();
        ASSERT_EQ(Occurrences(m_dir->Log(), kAnswerTaken), static_cast<size_t>(row.heldFrom));

        m_scan.Remove();
        IDetector* detector = m_detector;
        m_detector = nullptr;
        // The teardown stops the machine without a wait on the plug-in: the
        // plug-in lets its held answer go as the teardown destroys it.
        times.push_back(fpdtest::DestroyAnsweringDuringTeardown([&] { m_destroy(detector); }, kTeardownMoveMs));
        letGo.calibration = nullptr;

        const std::string log = m_dir->Log();
        EXPECT_FALSE(Contains(log, "Not back from the calibration plug-in in time"))
            << LineWith(log, "Not back from the calibration plug-in in time");
        EXPECT_EQ(Occurrences(log, kAnswerTaken), static_cast<size_t>(row.frames))
            << "the answers that came during the teardown were not all taken";
        for (const RecordedEvent& e : m_client.Events())
            EXPECT_NE(e.eventId, ids::Evt_ImageAbandoned) << "frame " << e.param1 << " reported lost";
        if (HasFailure()) break;
    }
    std::printf("%s\n", fpdtest::TeardownTimesLine(row.name, times).c_str());
}

INSTANTIATE_TEST_SUITE_P(Rows, Q1TeardownEndToEndTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<fpdtest::HeldAnswersTeardownRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

} // namespace q1
