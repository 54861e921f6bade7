// DoAbort by the acquisition mode's kind and the machine's state: what it
// posts, the abort it leaves pending, the command reported as cancelled and
// the calibration plug-in's generation finished at once where it can be.
#include <algorithm>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"

namespace corvo {

namespace corvoaborttest {

using corvotest::CorvoDetectorTest;
using corvotest::FakeAcquireMode;
using namespace corvomsg;

// One abort: the mode and state it starts from, then everything it may leave behind. Fields that
// expect nothing are checked too, so an extra message or a stray pending flag fails the case.
struct AbortCase {
    const char* name;
    uint32_t state;
    int32_t mode; ///< 0: the detector's own (none)
    int32_t result;
    std::vector<uint32_t> posted;
    bool pending;
    int32_t abortCommand;
    bool finished; ///< the plug-in's FinishGenerationProcess was called
};

class CorvoAbortTest : public CorvoDetectorTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(CorvoAbortTest, AbortsByModeAndState)
{
    const AbortCase& c = GetParam();
    ASSERT_NE(Create(), nullptr);
    // Mode 0 installs nothing, which leaves the detector without an acquisition mode for the
    // NoMode case.
    if (c.mode != 0) m_detector->Modes().Install(std::make_unique<FakeAcquireMode>(c.mode));
    // The state has to be in place before Abort(), because the outcome depends on it as well as on
    // the mode.
    ParkMachine(c.state);
    EXPECT_EQ(m_detector->Abort(), c.result);
    EXPECT_EQ(PostedIds(), c.posted);
    EXPECT_EQ(m_detector->Shared().abortPending.load(), c.pending);
    EXPECT_EQ(m_detector->Shared().abortCommand.load(), c.abortCommand);
    const std::vector<std::string> calls = Calibration().Calls();
    // Looks through the plug-in's whole call list, so the call may stand anywhere among the
    // others.
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "FinishGenerationProcess()") != calls.end(), c.finished);
}

// The state decides within one mode. Gain generation (5) ends at once in its own waiting state:
// kMsgAbortCalibration is posted, the plug-in finishes and nothing stays pending. While an image
// is received the abort only becomes pending, and in kEnablingOutExp it is pending and
// kMsgOutExpCycleEnded is posted as well; lag generation (8) posts nothing in that state. Defect
// generation (6) in the gain state does not count as waiting, so it stays pending.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorvoAbortTest,
    ::testing::Values(AbortCase{"WhileDownloadAcknowledged", corvostate::kDownloadAcknowledged, 3, 7, {}, false, 0, false},
                      AbortCase{"Sequence", corvostate::kSequenceRunning, 3, 1, {kMsgStopAcq}, false, 0, false},
                      AbortCase{"OffsetGeneration", corvostate::kOffsetCapture, 4, 1, {}, true, 3001, false},
                      AbortCase{"GainGenerationWaiting", corvostate::kGainGeneration, 5, 1, {kMsgAbortCalibration}, false, 3002, true},
                      AbortCase{"GainGenerationReceiving", corvostate::kReceivingImage, 5, 1, {}, true, 3002, false},
                      AbortCase{"GainGenerationInOutExposure", corvostate::kEnablingOutExp, 5, 1, {kMsgOutExpCycleEnded}, true, 3002, false},
                      AbortCase{"DefectGenerationWaiting", corvostate::kDefectGeneration, 6, 1, {kMsgAbortCalibration}, false, 3007, true},
                      AbortCase{"DefectGenerationInGainState", corvostate::kGainGeneration, 6, 1, {}, true, 3007, false},
                      AbortCase{"LagGenerationInOutExposure", corvostate::kEnablingOutExp, 8, 1, {}, true, 3012, false},
                      AbortCase{"LagGenerationWaiting", corvostate::kLagGeneration, 8, 1, {kMsgAbortCalibration}, false, 3012, true},
                      AbortCase{"NormalAcquisition", corvostate::kReady, 1, 5, {}, false, 0, false},
                      AbortCase{"NoMode", corvostate::kReady, 0, 5, {}, false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace corvoaborttest

} // namespace corvo
