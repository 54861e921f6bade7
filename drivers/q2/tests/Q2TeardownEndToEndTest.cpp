// Destroying Brisa.so while a finished stream's end waits for frames the
// calibration plug-in keeps, through SimConnection, SimCalibration and the
// simulated panel on the fake tick: the plug-in answers once the teardown
// has begun, and those answers are taken as any other (each frame's image
// built, none reported lost, no "not back in time" line), so that the end
// the teardown waits for ends with them instead of running out its wait,
// and the stream does not fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/TeardownWithHeldAnswers.h"
#include "testing/TextChecks.h"

namespace q2 {

namespace q2flow {
namespace teardown_answers {

constexpr size_t kOffSequenceInterval = 55; ///< panel block: uint16 LE, ms
constexpr uint16_t kSequenceIntervalMs = 100;
constexpr uint8_t kCmdStop = 0x04;
constexpr uint8_t kPushFinish = 0xEB;
/// The fake ms a teardown may wait on the tick before the tick moves freely:
/// past the end's wait and the machine's join.
constexpr uint32_t kTeardownMoveMs = 12000;

const fpdtest::HeldAnswersTeardownRow kRows[] = {
    {"StreamsLastFrame", 3, 2, 10},
    {"StreamsLastTwoFrames", 3, 1, 10},
};

class Q2TeardownTest : public Q2FlowTest, public ::testing::WithParamInterface<fpdtest::HeldAnswersTeardownRow> {
protected:
    void TearDown() override
    {
        // A run that stopped half-way lets the plug-in's answers go before
        // its object goes with the detector.
        if (detector != nullptr) {
            if (ISimCalibrationControl* control = Calibration()) control->HoldCorrections(false);
        }
        Q2FlowTest::TearDown();
    }

    /// SimCalibration's control of the driver's plug-in object.
    ISimCalibrationControl* Calibration()
    {
        return fpdtest::SimCalibrationControlOf(m_calibrationLib);
    }

    /// The panel's finish pushes of a stopped sequence so far.
    size_t StreamFinishes()
    {
        size_t n = 0;
        for (const SimQ2LogEntry& entry : panel->Log())
            if (entry.push && entry.command == kPushFinish && !entry.payload.empty() && entry.payload[0] == kCmdStop)
                ++n;
        return n;
    }

    sysutil::sysdll m_calibrationLib;
};

TEST_P(Q2TeardownTest, AnswersThatComeDuringTheTeardownAreTaken)
{
    const fpdtest::HeldAnswersTeardownRow& row = GetParam();
    std::vector<fpdtest::TeardownTime> times;
    for (int run = 0; run < row.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        panel->Reset();
        ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::All, kOffSequenceInterval,
                                         {static_cast<uint8_t>(kSequenceIntervalMs), 0}));
        ASSERT_TRUE(Create());
        ASSERT_TRUE(ConnectToPanel());
        ISimCalibrationControl* calibration = Calibration();
        ASSERT_NE(calibration, nullptr);
        calibration->SetFrameRecordLimit(0);
        ForgetEvents();
        const size_t streamed = panel->StreamedFrames().size();
        const size_t finishes = StreamFinishes();
        calibration->HoldAnswersFrom(calibration->FrameCount() + row.heldFrom);
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(row.frames);
        ASSERT_EQ(detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1), fpd::kPending);
        // Every frame handed over, the plug-in keeping the held ones, and
        // the stream finished: its end waits for them.
        ASSERT_TRUE(RunUntil(
            [&] {
                return calibration->HeldCorrections() == 1 &&
                       calibration->FrameCount() >= row.frames && StreamFinishes() > finishes;
            },
            40000))
            << Log();
        ASSERT_TRUE(Run(200));
        ASSERT_FALSE(Ended(ids::Cmd_ForceContinuousAcq)) << Log();
        std::vector<uint16_t> held;
        for (size_t i = static_cast<size_t>(row.heldFrom); i < static_cast<size_t>(row.frames); ++i)
            held.push_back(panel->StreamedFrames().at(streamed + i).frameNo);

        times.push_back(fpdtest::DestroyAnsweringDuringTeardown(
            [&] { DestroyOnStillTick(); }, kTeardownMoveMs, [&] { return !panel->Status().linked; },
            [&] { calibration->HoldCorrections(false); }));

        std::vector<std::string> taken;
        for (const uint16_t frameNo : held)
            taken.push_back("CorrectFinished frameNo:" + std::to_string(frameNo) + ",");
        fpdtest::ExpectHeldAnswersTaken(Log(), taken, Events(), ids::Cmd_ForceContinuousAcq);
        if (HasFailure()) break;
    }
    std::printf("%s\n", fpdtest::TeardownTimesLine(row.name, times).c_str());
}

INSTANTIATE_TEST_SUITE_P(Rows, Q2TeardownTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<fpdtest::HeldAnswersTeardownRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace teardown_answers
} // namespace q2flow

} // namespace q2
