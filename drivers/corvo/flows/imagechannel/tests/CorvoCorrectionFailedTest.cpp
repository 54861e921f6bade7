// Frames whose correction the calibration plug-in fails, or whose answer it
// keeps, through both Corvo plug-ins, SimCalibration and the strict
// simulated panel on the fake tick: each such frame is reported lost to the
// client (Evt_ImageAbandoned with its frame number, and the log line that
// names its cause once), the frames around it still arrive, and the
// acquisition's task does not end as a success: a continuous acquisition
// fails with the lost frame's 29, a single shot with the calibration's 3001.
// The end waits for the plug-in's answer (at most its bound), and comes once
// the detector is Ready (a Ready-only command from its callback is taken). A
// frame whose answer comes after the end gave it up is dropped: no image
// after the task's end, and the next acquisition's images are its own. So
// is one of an acquisition the link's end cut without its wait, given up
// by the disconnect, and one of an acquisition that failed (no image in
// time, the command channel silent), given up at its end. An offset run's
// dark frame answered after the run ended reaches the client in no way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoAcquireFixture.h"
#include "fpd/FpdResult.h"
#include "testing/Polling.h"
#include "testing/TaskEndFollower.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

/// When the plug-in's kept answers come.
enum class Answers {
    kAtOnce,
    /// After the acquisition's cycle has run out, within the end's wait:
    /// the task's end must wait for them.
    kAfterTheCycle,
    /// After the task's end, its wait spent: the end gives them up.
    kAfterTheEnd,
    /// After the link was taken down (Cmd_Disconnect) and set up again: the
    /// disconnect cut the acquisition without its wait and gave them up
    /// (logged, not reported).
    kAfterADisconnect,
};

struct FailedCorrectionRow {
    const char* name;
    int32_t command;          ///< Cmd_ForceContinuousAcq (with `frames`), Cmd_StartAcq or Cmd_ForceSingleAcq
    int32_t frames;           ///< the frames the acquisition streams
    std::vector<int32_t> failing; ///< the plug-in's CorrectImage calls that fail, from 0
    int32_t code;             ///< the task's failure; 0: it succeeds
    Answers answers = Answers::kAtOnce;
    /// The CorrectImage call (from 0) from which on the plug-in keeps its
    /// answers, as `answers` says.
    int32_t keptFrom = 0;
};

const FailedCorrectionRow kFailedCorrections[] = {
    {"StreamWithOneFailingFrame", ids::Cmd_ForceContinuousAcq, 5, {2}, fpd::kFrameLost},
    {"StreamWhoseEveryCorrectionFails", ids::Cmd_ForceContinuousAcq, 5, {0, 1, 2, 3, 4}, fpd::kFrameLost},
    {"SingleShot", ids::Cmd_StartAcq, 1, {0}, fpd::kCaliGeneralError},
    {"SingleShotAnsweredAfterItsCycle", ids::Cmd_StartAcq, 1, {0}, fpd::kCaliGeneralError, Answers::kAfterTheCycle},
    {"SingleShotCorrectedAfterItsCycle", ids::Cmd_StartAcq, 1, {}, 0, Answers::kAfterTheCycle},
    {"ForcedSingleShotNeverAnsweredInTime", ids::Cmd_ForceSingleAcq, 1, {}, fpd::kCaliGeneralError,
     Answers::kAfterTheEnd},
    {"StreamsLastFramesAnsweredAfterTheEnd", ids::Cmd_ForceContinuousAcq, 5, {}, fpd::kFrameLost,
     Answers::kAfterTheEnd, 3},
    {"SingleShotKeptWhileTheLinkIsTakenDown", ids::Cmd_StartAcq, 1, {}, 0, Answers::kAfterADisconnect},
};

/// The CorrectImage calls (from 0) of `row` whose frames are lost: those
/// that fail, and those whose answer comes after the end.
std::vector<int32_t> LostCalls(const FailedCorrectionRow& row)
{
    std::vector<int32_t> lost = row.failing;
    if (row.answers == Answers::kAfterTheEnd)
        for (int32_t call = row.keptFrom; call < row.frames; ++call) lost.push_back(call);
    return lost;
}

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
        // The plug-in lets go of its answers whichever way the row ends,
        // before its object goes with the detector.
        struct LetGo {
            ISimCalibrationControl* calibration;
            ~LetGo()
            {
                if (calibration != nullptr) calibration->HoldCorrections(false);
            }
        } letGo{&calibration};
        if (row.answers != Answers::kAtOnce) calibration.HoldAnswersFrom(row.keptFrom);
        ends.Arm(detector, row.command, ids::Cmd_ReadTemperature);

        ASSERT_EQ(Start(row), 1);
        if (row.answers == Answers::kAfterADisconnect) {
            // The link goes while the plug-in keeps the answers, and comes
            // back: nothing of the acquisition is reported or delivered.
            ASSERT_TRUE(RunUntil([&] { return calibration.FrameCount() == row.frames; }, 10000)) << Log();
            ends.Arm(nullptr, 0, 0);
            ASSERT_EQ(Invoke(ids::Cmd_Disconnect), 1);
            ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Disconnect); }, 40000)) << Log();
            const std::vector<RecordedEvent> beforeTheLink = Events();
            ForgetEvents();
            ASSERT_TRUE(StartConnect());
            AnswerScan();
            ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Connect) && InReady(); }, 30000)) << Log();
            std::vector<RecordedEvent> events = Events();
            events.insert(events.begin(), beforeTheLink.begin(), beforeTheLink.end());
            for (const RecordedEvent& e : events) {
                EXPECT_NE(e.eventId, ids::Evt_ImageAbandoned) << "frame " << e.param1 << " reported";
                EXPECT_NE(e.eventId, ids::Evt_Image) << "an image of the acquisition the link ended";
            }
        } else {
            if (row.answers == Answers::kAfterTheCycle) {
                ASSERT_TRUE(RunUntil([&] { return calibration.FrameCount() == row.frames; }, 10000)) << Log();
                // Past the cycle after the image (3 s), the plug-in still silent.
                ASSERT_TRUE(Run(4000));
                EXPECT_FALSE(Ended(row.command)) << Log();
                calibration.HoldCorrections(false);
            }
            ASSERT_TRUE(RunUntil([&] { return Ended(row.command); }, 60000)) << Log();
            if (row.code == 0) {
                EXPECT_TRUE(Succeeded(row.command)) << Log();
            } else {
                EXPECT_EQ(FailedWith(row.command), row.code) << Log();
            }
            const size_t eventsAtEnd = Events().size();
            ASSERT_EQ(calibration.FrameCount(), row.frames);
            // The answers kept past the end stay kept until the next
            // acquisition's frames are with the plug-in.
            if (row.answers != Answers::kAfterTheEnd) {
                ASSERT_TRUE(calibration.WaitDelivered(20000));
            }

            // Each lost frame reported lost, with its number, before the task's
            // end; the others delivered as images, none after the end.
            const std::vector<SimCaliFrame> handed = calibration.Frames();
            std::vector<int32_t> lost;
            for (const int32_t index : LostCalls(row))
                lost.push_back(static_cast<int32_t>(handed[index].info.frameNumber));
            const size_t images = static_cast<size_t>(row.frames) - lost.size();
            EXPECT_TRUE(WaitUntil([&] { return Images() >= images; }));
            ASSERT_TRUE(Run(300));
            std::vector<int32_t> abandoned;
            size_t imagesAfterEnd = 0;
            const std::vector<RecordedEvent> events = Events();
            for (size_t i = 0; i < events.size(); ++i) {
                if (events[i].eventId == ids::Evt_ImageAbandoned) {
                    EXPECT_LT(i, eventsAtEnd) << "frame " << events[i].param1 << " reported after the task's end";
                    abandoned.push_back(events[i].param1);
                }
                if (events[i].eventId == ids::Evt_Image && i >= eventsAtEnd) ++imagesAfterEnd;
            }
            EXPECT_EQ(abandoned, lost);
            EXPECT_EQ(Images(), images);
            EXPECT_EQ(imagesAfterEnd, 0u);
            // The log names each frame's cause once: a failed correction, or a
            // frame not back in time, and never a full buffer.
            const std::string log = Log();
            for (const int32_t index : LostCalls(row)) {
                const std::string frame = std::to_string(handed[index].info.frameNumber);
                const bool failed = std::find(row.failing.begin(), row.failing.end(), index) != row.failing.end();
                const std::string cause = failed ? "CDetectorQ2::Correction failed, FrameNo:"
                                                 : "CDetectorQ2::Not back from the calibration plug-in in time, FrameNo:";
                EXPECT_EQ(Occurrences(log, cause + frame + "\n"), 1u) << log;
                EXPECT_FALSE(Contains(log, "Image buffer is full, FrameNo:" + frame)) << log;
            }

            // One end, and in its callback the detector is Ready.
            ASSERT_TRUE(ends.Result().has_value());
            EXPECT_EQ(*ends.Result(), 1) << "a Ready command refused from the end's callback";
            ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_ReadTemperature) && InReady(); }, 30000)) << Log();
            size_t endEvents = 0;
            for (const RecordedEvent& e : Events())
                endEvents += e.eventId >= 4 && e.eventId <= 6 && e.param1 == row.command ? 1 : 0;
            EXPECT_EQ(endEvents, 1u);
            ends.Arm(nullptr, 0, 0);
        }

        // The next acquisition is charged with nothing of this one: its
        // images are exactly its frames, and it succeeds, also when the
        // answers kept past the end come back in its course (each dropped).
        ForgetEvents();
        const int32_t nextFirst = calibration.FrameCount();
        ASSERT_EQ(Start(row), 1);
        const bool keptPast = row.answers == Answers::kAfterTheEnd || row.answers == Answers::kAfterADisconnect;
        if (keptPast) {
            ASSERT_TRUE(RunUntil([&] { return calibration.FrameCount() == nextFirst + row.frames; }, 20000)) << Log();
            calibration.HoldCorrections(false);
        }
        ASSERT_TRUE(RunUntil([&] { return Ended(row.command); }, 60000)) << Log();
        EXPECT_TRUE(Succeeded(row.command)) << Log();
        ASSERT_TRUE(calibration.WaitDelivered(20000));
        ASSERT_EQ(calibration.FrameCount() - nextFirst, row.frames);
        std::vector<int32_t> nextFrames;
        for (int32_t call = nextFirst; call < nextFirst + row.frames; ++call)
            nextFrames.push_back(static_cast<int32_t>(calibration.Frames()[static_cast<size_t>(call)].info.frameNumber));
        EXPECT_TRUE(WaitUntil([&] { return Images() >= nextFrames.size(); }));
        std::vector<int32_t> nextImages;
        for (const RecordedEvent& e : Events()) {
            if (e.eventId != ids::Evt_Image) continue;
            const FpdAttrEntry* number = e.Property(ids::Enm_ImageTag_FrameNo);
            nextImages.push_back(number != nullptr ? number->value.intValue : -1);
        }
        EXPECT_EQ(nextImages, nextFrames);
        for (const RecordedEvent& e : Events())
            EXPECT_NE(e.eventId, ids::Evt_ImageAbandoned) << "frame " << e.param1 << " reported in the next one";
        if (keptPast) {
            const std::vector<SimCaliFrame> handed = calibration.Frames();
            for (int32_t call = row.keptFrom; call < row.frames; ++call) {
                const std::string frame = std::to_string(handed[static_cast<size_t>(call)].info.frameNumber);
                EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Frame back from the calibration plug-in after its "
                                            "acquisition gave it up, FrameNo:" +
                                                frame + ", dropped"))
                    << Log();
                // One the end gave up is not given up again; one the link's
                // end left is given up once, by the disconnect.
                EXPECT_EQ(Occurrences(Log(), "CDetectorQ2::Frame of an earlier acquisition still in the calibration "
                                             "plug-in given up, FrameNo:" +
                                                 frame + "\n"),
                          row.answers == Answers::kAfterADisconnect ? 1u : 0u)
                    << Log();
            }
        }
        letGo.calibration = nullptr;
        DestroyNow();
    }
}

/// An offset run whose dark frame the plug-in answers only after the run
/// has ended.
struct LateDarkFrameRow {
    const char* name;
    /// The plug-in's refusal of the template; 0: it is made.
    int32_t refused;
    /// The answer comes while the next single shot's frame waits behind it,
    /// else before that shot starts.
    bool backInTheNextShot;
};

const LateDarkFrameRow kLateDarkFrames[] = {
    {"RefusedBackBeforeTheNextShot", fpd::kOpenFileFailed, false},
    {"MadeBackInTheNextShot", 0, true},
};

// An offset run's dark frame is the plug-in's alone, whenever it comes back:
// one answered after the run ended (made or refused, the run's mode left)
// is dropped with its number in the log, reaches the client neither as an
// image nor as a lost frame, and the next shot's image is exactly its own.
TEST_P(CorvoCorrectionFailedTest, AnOffsetRunsDarkFrameAnsweredAfterTheRunReachesNoClient)
{
    for (const LateDarkFrameRow& row : kLateDarkFrames) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Ready());
        ISimCalibrationControl& calibration = Calibration();
        SimCaliOffsetRun run;
        run.totalFrames = 1;
        run.types = {0};
        run.value = 1000;
        calibration.ScriptOffsetRun(run);
        if (row.refused != 0) calibration.FailOperation("OffsetGeneration", row.refused);
        const int32_t dark = calibration.FrameCount();
        calibration.HoldAnswersFrom(dark);
        struct LetGo {
            ISimCalibrationControl* calibration;
            ~LetGo()
            {
                if (calibration != nullptr) calibration->HoldCorrections(false);
            }
        } letGo{&calibration};

        ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), 1);
        ASSERT_TRUE(PluginSteps().RunUntil(
            [&] { return Ended(ids::Cmd_OffsetGeneration) && MachineState() == corvostate::kReady; }, 60000))
            << Log();
        if (row.refused != 0) {
            EXPECT_EQ(FailedWith(ids::Cmd_OffsetGeneration), row.refused) << Log();
        } else {
            EXPECT_TRUE(Succeeded(ids::Cmd_OffsetGeneration)) << Log();
        }
        ASSERT_EQ(calibration.FrameCount(), dark + 1);
        ASSERT_EQ(calibration.HeldCorrections(), 1) << "the dark frame's answer is still in the plug-in";
        const uint32_t darkNo = calibration.Frames()[static_cast<size_t>(dark)].info.frameNumber;
        if (!row.backInTheNextShot) {
            calibration.HoldCorrections(false);
            ASSERT_TRUE(calibration.WaitDelivered(20000));
            ASSERT_TRUE(Run(500));
        }
        EXPECT_TRUE(FrameEventsFrom(Events()).empty()) << Log();

        ForgetEvents();
        ASSERT_EQ(Invoke(ids::Cmd_StartAcq), 1);
        if (row.backInTheNextShot) {
            ASSERT_TRUE(RunUntil([&] { return calibration.FrameCount() == dark + 2; }, 20000)) << Log();
            calibration.HoldCorrections(false);
        }
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_StartAcq) && InReady(); }, 60000)) << Log();
        EXPECT_TRUE(Succeeded(ids::Cmd_StartAcq)) << Log();
        ASSERT_TRUE(calibration.WaitDelivered(20000));
        ASSERT_TRUE(Run(300));
        ASSERT_EQ(calibration.FrameCount(), dark + 2);
        const std::vector<RecordedEvent> frames = FrameEventsFrom(Events());
        ASSERT_EQ(frames.size(), 1u) << Log();
        EXPECT_EQ(frames[0].eventId, ids::Evt_Image);
        const FpdAttrEntry* number = frames[0].Property(ids::Enm_ImageTag_FrameNo);
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->value.intValue,
                  static_cast<int32_t>(calibration.Frames()[static_cast<size_t>(dark + 1)].info.frameNumber));
        EXPECT_EQ(Occurrences(Log(), "CDetectorQ2::Frame of an offset run back from the calibration plug-in after "
                                     "the run ended, FrameNo:" +
                                         std::to_string(darkNo) + ", dropped\n"),
                  1u)
            << Log();
        letGo.calibration = nullptr;
        DestroyNow();
    }
}

/// An acquisition that fails while the plug-in keeps the answer of a frame
/// it handed on: the dark-first two-frame flow (Cmd_Acq2) whose light frame
/// never comes, its dark frame with the plug-in. It ends with the no-image
/// time-out, or, when the command channel's silence is taken for a broken
/// link first (Cfg_OfflineInspectTimeout), with the broken channel's code,
/// the link then set up again.
struct FailedWithFrameKeptRow {
    const char* name;
    /// Cfg_OfflineInspectTimeout, s; 0: the configuration's.
    int32_t inspectSeconds;
    int32_t code;
    /// The kept answer comes while the next acquisition's first frame waits
    /// behind it, else before that acquisition starts.
    bool backInTheNext;
};

const FailedWithFrameKeptRow kFailedWithFrameKept[] = {
    {"NoImageBackBeforeTheNext", 0, fpd::kTaskTimeout, false},
    {"NoImageBackInTheNext", 0, fpd::kTaskTimeout, true},
    {"SilentCommandChannelBackBeforeTheNext", 2, fpd::kImageChannelBreak, false},
};

// A failed acquisition does not wait for its frames with the plug-in: its
// end gives them up (logged by number, not reported lost), so that none
// reaches the client after the task's end; one back later is dropped with
// its line, and the next acquisition's images are exactly its own.
TEST_P(CorvoCorrectionFailedTest, AFailedAcquisitionsFramesInThePlugInReachNoClientAfterItsEnd)
{
    for (const FailedWithFrameKeptRow& row : kFailedWithFrameKept) {
        SCOPED_TRACE(row.name);
        const bool linkBreaks = row.inspectSeconds != 0;
        const std::string inspect =
            linkBreaks ? "Cfg_OfflineInspectTimeout=" + std::to_string(row.inspectSeconds) + "\r\n" : "";
        ASSERT_TRUE(Ready(12,
                          [](SimCorvoFields& f) {
                              f.triggerMode = 3;
                              f.prepCapMode = 1;
                              f.selfCapEnable = 1;
                          },
                          "Cfg_Acq2SubFlow=0\r\n" + inspect));
        ISimCalibrationControl& calibration = Calibration();
        struct LetGo {
            ISimCalibrationControl* calibration;
            ~LetGo()
            {
                if (calibration != nullptr) calibration->HoldCorrections(false);
            }
        } letGo{&calibration};
        SimCorvoAcquisition darkOnly = panel->Acquisition();
        const SimCorvoAcquisition both = darkOnly;
        darkOnly.kinds = {0x21};
        panel->SetAcquisition(darkOnly);
        const int32_t first = calibration.FrameCount();
        calibration.HoldAnswersFrom(first);

        ASSERT_EQ(Invoke(ids::Cmd_Acq2), 1);
        const uint32_t after = linkBreaks ? corvostate::kDisconnected : corvostate::kReady;
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Acq2) && MachineState() == static_cast<int32_t>(after); },
                             60000))
            << Log();
        EXPECT_EQ(FailedWith(ids::Cmd_Acq2), row.code) << Log();
        ASSERT_EQ(calibration.FrameCount(), first + 1);
        ASSERT_TRUE(WaitUntil([&] { return calibration.HeldCorrections() == 1; }));
        const std::string dark = std::to_string(calibration.Frames()[static_cast<size_t>(first)].info.frameNumber);
        const std::string givenUp =
            "CDetectorQ2::Frame of an earlier acquisition still in the calibration plug-in given up, FrameNo:" + dark +
            "\n";
        EXPECT_EQ(Occurrences(Log(), givenUp), 1u) << Log();
        for (const RecordedEvent& e : Events())
            EXPECT_NE(e.eventId, ids::Evt_ImageAbandoned) << "frame " << e.param1 << " reported";
        const size_t eventsAtEnd = Events().size();
        if (!row.backInTheNext) {
            calibration.HoldCorrections(false);
            ASSERT_TRUE(calibration.WaitDelivered(20000));
            ASSERT_TRUE(Run(300));
            EXPECT_TRUE(FrameEventsFrom(Events(), eventsAtEnd).empty()) << "a frame after the task's end";
        }

        // The next acquisition (on the link set up again): both its frames,
        // and only they, reach the client.
        if (linkBreaks) {
            ASSERT_TRUE(StartConnect());
            AnswerScan();
            ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Connect) && InReady(); }, 30000)) << Log();
        }
        panel->SetAcquisition(both);
        const int32_t nextFirst = calibration.FrameCount();
        ASSERT_EQ(Invoke(ids::Cmd_Acq2), 1);
        if (row.backInTheNext) {
            ASSERT_TRUE(RunUntil([&] { return calibration.FrameCount() > nextFirst; }, 20000)) << Log();
            calibration.HoldCorrections(false);
        }
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Acq2) && InReady(); }, 60000)) << Log();
        EXPECT_TRUE(Succeeded(ids::Cmd_Acq2)) << Log();
        ASSERT_TRUE(calibration.WaitDelivered(20000));
        ASSERT_TRUE(Run(300));
        ASSERT_EQ(calibration.FrameCount(), nextFirst + 2);
        std::vector<int32_t> own;
        for (int32_t call = nextFirst; call < nextFirst + 2; ++call)
            own.push_back(static_cast<int32_t>(calibration.Frames()[static_cast<size_t>(call)].info.frameNumber));
        std::vector<int32_t> images;
        for (const RecordedEvent& e : FrameEventsFrom(Events(), eventsAtEnd)) {
            EXPECT_EQ(e.eventId, ids::Evt_Image) << e.param1;
            const FpdAttrEntry* number = e.Property(ids::Enm_ImageTag_FrameNo);
            images.push_back(number != nullptr ? number->value.intValue : -1);
        }
        EXPECT_EQ(images, own) << Log();
        EXPECT_EQ(Occurrences(Log(), "CDetectorQ2::Frame back from the calibration plug-in after its acquisition "
                                     "gave it up, FrameNo:" +
                                         dark + ", dropped\n"),
                  1u)
            << Log();
        EXPECT_EQ(Occurrences(Log(), givenUp), 1u) << Log();
        letGo.calibration = nullptr;
        DestroyNow();
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, CorvoCorrectionFailedTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "V2" : "V1"; });

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
