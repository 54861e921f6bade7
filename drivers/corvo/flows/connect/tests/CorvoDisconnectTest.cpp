// Cmd_Disconnect while an acquisition runs, through both Corvo plug-ins,
// SimCalibration and the strict simulated panel on the fake tick: the task
// the disconnect cuts ends once, canceled, before the disconnect's own
// success; nothing of it reaches the client after that end, not even a
// frame the calibration plug-in answers later (dropped, with its line in
// the log) or one whose message the machine takes after the disconnect's;
// and the machine stays disconnected, the detector Unknown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoAcquireFixture.h"
#include "testing/Polling.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

/// How the calibration plug-in keeps the acquisition's frames until the
/// disconnect has ended.
enum class Held {
    kNothing,
    /// It takes them and keeps its answers (from the acquisition's first
    /// frame on): the frames are in it when the link goes.
    kAnswers,
    /// It keeps the machine's thread in its correction of the second frame:
    /// the panel's later frames, the disconnect's message, and frames that
    /// came after that message wait in the machine's queue.
    kCalls,
};

/// An acquisition that Cmd_Disconnect cuts.
struct CutAcquisitionRow {
    const char* name;
    int32_t command;  ///< Cmd_StartAcq (a single shot) or Cmd_ForceContinuousAcq (with `frames`)
    int32_t frames;   ///< the frames the acquisition asks for
    /// The disconnect comes once this many frames are with the plug-in
    /// (Held::kCalls: once the panel has streamed this many).
    int32_t cutAfter;
    Held held;
};

const CutAcquisitionRow kCutAcquisitions[] = {
    {"SingleShotAfterItsImage", ids::Cmd_StartAcq, 1, 1, Held::kNothing},
    {"SingleShotWhoseCorrectionIsHeld", ids::Cmd_StartAcq, 1, 1, Held::kAnswers},
    {"StreamAfterTwoImages", ids::Cmd_ForceContinuousAcq, 5, 2, Held::kNothing},
    {"StreamWhoseCorrectionsAreHeld", ids::Cmd_ForceContinuousAcq, 5, 2, Held::kAnswers},
    {"StreamWhosePluginFallsBehind", ids::Cmd_ForceContinuousAcq, 10, 4, Held::kCalls},
};

bool IsTaskEnd(const RecordedEvent& e, int32_t command) { return e.eventId >= 4 && e.eventId <= 6 && e.param1 == command; }

class CorvoDisconnectTest : public CorvoAcquireTest {
protected:
    CorvoDisconnectTest() { client.copyPixels = false; }
};

TEST_P(CorvoDisconnectTest, TheCutTaskEndsOnceCanceledAndNothingOfItFollows)
{
    for (const CutAcquisitionRow& row : kCutAcquisitions) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Ready());
        ISimCalibrationControl& calibration = Calibration();
        const int32_t first = calibration.FrameCount();
        struct LetGo {
            ISimCalibrationControl* calibration;
            ~LetGo()
            {
                if (calibration != nullptr) calibration->HoldCorrections(false);
            }
        } letGo{&calibration};
        if (row.held == Held::kAnswers) calibration.HoldAnswersFrom(first);
        if (row.held == Held::kCalls) calibration.HoldCorrectionsFrom(first + 1);

        const int32_t started = row.command == ids::Cmd_ForceContinuousAcq ? InvokeWith(row.command, {row.frames})
                                                                           : Invoke(row.command);
        ASSERT_EQ(started, 1);
        if (row.held == Held::kCalls) {
            ASSERT_TRUE(RunUntil([&] { return panel->StreamedFrames().size() >= static_cast<size_t>(row.cutAfter); },
                                 20000))
                << Log();
        } else {
            ASSERT_TRUE(RunUntil([&] { return calibration.FrameCount() - first >= row.cutAfter; }, 20000)) << Log();
        }
        if (row.held == Held::kNothing) {
            ASSERT_TRUE(calibration.WaitDelivered(20000));
            ASSERT_TRUE(WaitUntil([&] { return client.CountOf(ids::Evt_Image) >= static_cast<size_t>(row.cutAfter); }));
        }
        ASSERT_FALSE(Ended(row.command)) << "the acquisition ended before the disconnect came";

        ASSERT_EQ(Invoke(ids::Cmd_Disconnect), 1);
        if (row.held == Held::kCalls) {
            // More frames come while the machine's thread is held: their
            // messages queue behind the disconnect's.
            const size_t streamed = panel->StreamedFrames().size();
            ASSERT_TRUE(RunUntil([&] { return panel->StreamedFrames().size() > streamed + 1; }, 5000)) << Log();
            ASSERT_FALSE(Ended(ids::Cmd_Disconnect));
            calibration.HoldCorrections(false);
        }
        ASSERT_TRUE(RunUntil(
            [&] { return Ended(ids::Cmd_Disconnect) && Attr(ids::Attr_FsmState) == corvostate::kDisconnected; }, 10000))
            << Log();
        if (row.held == Held::kAnswers) {
            calibration.HoldCorrections(false);
            ASSERT_TRUE(calibration.WaitDelivered(20000));
        }
        // Long past the cycle's end and the stream's image limit.
        ASSERT_TRUE(Run(35000));
        ASSERT_TRUE(calibration.WaitDelivered(20000));

        const std::vector<RecordedEvent> events = Events();
        std::vector<size_t> cutEnds;
        std::vector<size_t> disconnectEnds;
        for (size_t i = 0; i < events.size(); ++i) {
            if (IsTaskEnd(events[i], row.command)) cutEnds.push_back(i);
            if (IsTaskEnd(events[i], ids::Cmd_Disconnect)) disconnectEnds.push_back(i);
        }
        ASSERT_EQ(cutEnds.size(), 1u) << Log();
        EXPECT_EQ(events[cutEnds[0]].eventId, 6) << "the cut task is not reported canceled";
        ASSERT_EQ(disconnectEnds.size(), 1u) << Log();
        EXPECT_EQ(events[disconnectEnds[0]].eventId, 4) << "Cmd_Disconnect's own result is not its success";
        EXPECT_LT(cutEnds[0], disconnectEnds[0]);
        for (size_t i = cutEnds[0] + 1; i < events.size(); ++i)
            EXPECT_FALSE(IsFrameEvent(events[i].eventId) || events[i].eventId == ids::Evt_AcqTimeout)
                << "event " << events[i].eventId << " (" << events[i].param1 << ") after the cut task's end";
        EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(corvostate::kDisconnected));
        // Without a link: neither the cut task's Busy nor a connection OK.
        EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
        EXPECT_EQ(Attr(ids::Attr_ConnState), 0);
        if (row.held == Held::kAnswers) {
            // Each frame the plug-in answered after the end is dropped, said so.
            const std::vector<SimCaliFrame> handed = calibration.Frames();
            for (size_t call = static_cast<size_t>(first); call < handed.size(); ++call)
                EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Frame back from the calibration plug-in after its "
                                            "acquisition gave it up, FrameNo:" +
                                                std::to_string(handed[call].info.frameNumber) + ", dropped"))
                    << Log();
        }
        letGo.calibration = nullptr;
        DestroyNow();
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, CorvoDisconnectTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "V2" : "V1"; });

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
