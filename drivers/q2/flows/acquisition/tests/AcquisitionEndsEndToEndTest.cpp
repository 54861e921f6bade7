// How an acquisition ends when something else ends it, through Brisa.so,
// SimConnection, SimCalibration and the simulated panel on the fake tick:
// - Cmd_Disconnect (or Cmd_Reset) during an acquisition ends the
//   acquisition's task once (cancelled), and its own task with its own
//   result (succeeded), whether the acquisition's end was waiting for a
//   frame the calibration plug-in holds or the stream was still running;
//   what the plug-in hands back later, and the frames that waited behind
//   it, reach no client, as images or as losses;
// - the cut acquisition's cancel, fired as the disconnect or the reset is
//   registered, comes after every image of it the client gets: a frame the
//   plug-in answers from inside that cancel reaches no client;
// - a stop whose wait runs out (the stream's frame kept by the plug-in past
//   the end's wait, with or without the panel's answer to the stop) ends
//   each task once: the stop succeeds and the stream is cancelled; until
//   then the detector is Busy and refuses a start, after it Ready and takes
//   one, and no late end of the old stream follows;
// - a stopped stream's frame that comes on the wire after the stop's end is
//   given up (logged by number), before the next start or after it, and
//   after an unrelated answer of the panel (a status query): the next
//   stream delivers exactly its own frames;
// - a stopped shot's frames composed but not yet handed on (the image
//   machine held by an earlier shot's frame) are given up at the stop's end,
//   logged, and reach no client, as images or as losses;
// - a shot whose stop could not close the exposure window and whose finish
//   time-out comes with the stop on it ends each task once: the stop
//   succeeds and the shot is cancelled, and the detector takes a start;
// - a reset during a running stream, whose panel streams on until it
//   restarts: none of the stream's frames reaches a client after its end
//   (those on the wire are given up, logged), and the next stream delivers
//   exactly its own frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/BusyLoad.h"
#include "testing/Polling.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/TaskImageOrder.h"
#include "testing/TextChecks.h"

namespace q2 {

namespace q2flow {
// Names of their own: the program's sources compile in unity batches.
namespace acquisition_ends {

constexpr size_t kOffSequenceInterval = 55; ///< panel block: uint16 LE, ms
constexpr uint16_t kSequenceIntervalMs = 100;
constexpr uint8_t kCmdSingle = 0x02;
constexpr uint8_t kCmdSequence = 0x03;
constexpr uint8_t kCmdStop = 0x04;
constexpr uint8_t kPushFinish = 0xEB;
/// A stream long enough to be running whenever the test acts on it.
constexpr int32_t kLongStream = 50;

/// How the calibration plug-in keeps a frame.
enum class Slowness {
    kAnswersLate, ///< takes the frame at once and answers it late: the frame is in the plug-in
    kTakesLate,   ///< keeps the image machine waiting before it takes the frame: not yet in it
};

/// Brisa connected to its panel (a sequence's frames 100 ms apart), with
/// the calibration plug-in's control.
class AcquisitionEndsTest : public Q2FlowTest {
protected:
    void SetUp() override
    {
        Q2FlowTest::SetUp();
        ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::All, kOffSequenceInterval,
                                         {static_cast<uint8_t>(kSequenceIntervalMs), 0}));
        ASSERT_TRUE(Create());
        ASSERT_TRUE(ConnectToPanel());
        ASSERT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
        calibration = fpdtest::SimCalibrationControlOf(m_calibrationLib);
        ASSERT_NE(calibration, nullptr);
        calibration->SetFrameRecordLimit(0);
        ForgetEvents();
    }

    void TearDown() override
    {
        if (calibration != nullptr) calibration->HoldCorrections(false);
        Q2FlowTest::TearDown();
    }

    /// `cmd` with a frame count for a stream (`frames` > 0).
    int32_t Start(int32_t cmd, int32_t frames)
    {
        if (frames == 0) return Invoke(cmd);
        FpdParam count{};
        count.kind = FpdParamKind_Value;
        count.value = MakeIntValue(frames);
        return detector->Invoke(cmd, &count, 1);
    }

    /// The plug-in keeps the frame it is handed `index`-th from now (previews
    /// included), and every frame behind it, until HoldCorrections(false).
    void Hold(size_t index, Slowness slowness)
    {
        const int32_t frame = calibration->FrameCount() + static_cast<int32_t>(index);
        if (slowness == Slowness::kTakesLate)
            calibration->HoldCorrectionsFrom(frame);
        else
            calibration->HoldAnswersFrom(frame);
    }
    /// The steps while the plug-in keeps a frame: one that takes it late
    /// holds the image machine's thread.
    SettledTickSteps WhileHeld(Slowness slowness) { return StepsWithout(slowness == Slowness::kTakesLate ? 1 : 0); }

    /// Images of every kind the client received since SetUp.
    size_t Images()
    {
        return client.CountOf(ids::Evt_Image) + client.CountOf(ids::Evt_PreviewImage) +
               client.CountOf(ids::Evt_RetransferredImage);
    }

    /// The panel's finish pushes of `command` so far.
    size_t Finishes(uint8_t command)
    {
        size_t n = 0;
        for (const SimQ2LogEntry& entry : panel->Log())
            if (entry.push && entry.command == kPushFinish && !entry.payload.empty() && entry.payload[0] == command)
                ++n;
        return n;
    }

    /// The task ends (Evt_TaskSucceed, Evt_TaskFailed, Evt_TaskCanceled)
    /// since the last ForgetEvents.
    std::vector<TaskEvent> TaskEnds()
    {
        std::vector<TaskEvent> out;
        for (const TaskEvent& e : TaskEvents())
            if (e.id >= ids::Evt_TaskSucceed && e.id <= ids::Evt_TaskCanceled) out.push_back(e);
        return out;
    }

    /// The frame numbers of the full images among the events since the last
    /// ForgetEvents.
    std::vector<int32_t> ImageFrameNumbers()
    {
        std::vector<int32_t> numbers;
        for (const RecordedEvent& e : Events()) {
            if (e.eventId != ids::Evt_Image) continue;
            const FpdAttrEntry* frameNo = e.Property(ids::Enm_ImageTag_FrameNo);
            numbers.push_back(frameNo != nullptr ? frameNo->value.intValue : -1);
        }
        return numbers;
    }

    /// The log line of a frame given up when its acquisition ended without
    /// it, still in the plug-in.
    static std::string GivenUpInPlugIn(int32_t frameNo)
    {
        return "CDetectorQ2::Frame of an earlier acquisition still in the calibration plug-in given up, FrameNo:" +
               std::to_string(frameNo) + "\n";
    }

    /// The log line of a frame given up while it still waited to be handed
    /// to the plug-in, its task having ended.
    static std::string NotHandedOnGivenUp(int32_t frameNo)
    {
        return "CDetectorQ2::Frame of an earlier acquisition not yet handed to the calibration plug-in given up, "
               "FrameNo:" +
               std::to_string(frameNo) + "\n";
    }

    ISimCalibrationControl* calibration = nullptr;
    sysutil::sysdll m_calibrationLib;
};

// --- A disconnect or a reset during an acquisition ---------------------------------

struct DisconnectCase {
    const char* name;
    /// The command that takes the acquisition's place.
    int32_t cutter;
    int32_t cmd;
    /// The stream's frame count; 0 for a single shot (a preview, then its image).
    int32_t frames;
    /// The frame the plug-in keeps: its index among those the acquisition
    /// hands it, previews included.
    size_t held;
    Slowness slowness;
    /// The acquisition's finish came first: its end waits for the kept
    /// frame when the disconnect comes. Else the stream is still running.
    bool afterFinish;
    /// Main machine state and detector state once the cutter has ended.
    uint32_t fsmStateAfter;
    int32_t stateAfter;
    /// The frame (index as `held`) that waited behind the kept one and is
    /// given up by number when the image machine comes to it; -1: none
    /// (nothing waited, or the disconnect emptied the composer).
    int32_t waitingGivenUp = -1;
};

void PrintTo(const DisconnectCase& c, std::ostream* out) { *out << c.name; }

class DisconnectDuringAcquisitionTest : public AcquisitionEndsTest,
                                        public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(DisconnectDuringAcquisitionTest, TheCutTaskEndsOnceAndTheDisconnectWithItsOwnResult)
{
    const DisconnectCase& c = GetParam();
    const size_t streamedBase = panel->StreamedFrames().size();
    const uint8_t finishCommand = c.frames == 0 ? kCmdSingle : kCmdStop;
    const size_t finishesBefore = Finishes(finishCommand);
    Hold(c.held, c.slowness);
    ASSERT_EQ(Start(c.cmd, c.frames), fpd::kPending);
    const SettledTickSteps whileHeld = WhileHeld(c.slowness);
    const auto keptAndFinished = [&] {
        return calibration->HeldCorrections() == 1 && (!c.afterFinish || Finishes(finishCommand) > finishesBefore);
    };
    ASSERT_TRUE(whileHeld.RunUntil(keptAndFinished, 40000)) << Log();
    // The images of the frames before the kept one have reached the client
    // (on the output's own thread, in real time).
    ASSERT_TRUE(WaitUntil([&] { return Images() == c.held; })) << Images();
    // The finish's end has begun its wait for the kept frame.
    if (c.afterFinish) {
        ASSERT_TRUE(whileHeld.Run(200));
    }
    const size_t imagesAtTheCut = Images();
    const size_t lossesAtTheCut = client.CountOf(ids::Evt_ImageAbandoned);
    const int32_t keptFrame = static_cast<int32_t>(panel->StreamedFrames().at(streamedBase + c.held).frameNo);

    ASSERT_EQ(Invoke(c.cutter), fpd::kPending);
    ASSERT_TRUE(whileHeld.RunUntil([&] { return Ended(c.cutter); }, 20000)) << Log();
    // What the plug-in kept comes back after the end: it reaches no client.
    calibration->HoldCorrections(false);
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    ASSERT_TRUE(Run(6000));

    EXPECT_EQ(TaskEnds(), (std::vector<TaskEvent>{{ids::Evt_TaskCanceled, c.cmd, fpd::kOk},
                                                  {ids::Evt_TaskSucceed, c.cutter, fpd::kOk}}))
        << Log();
    EXPECT_EQ(Images(), imagesAtTheCut) << "an image of the cut acquisition after its end";
    EXPECT_EQ(client.CountOf(ids::Evt_ImageAbandoned), lossesAtTheCut) << "a loss of the cut acquisition after its end";
    EXPECT_EQ(Occurrences(Log(), GivenUpInPlugIn(keptFrame)), 1u) << Log();
    EXPECT_FALSE(Contains(Log(), "Not back from the calibration plug-in in time")) << "given up, not reported lost";
    if (c.waitingGivenUp >= 0) {
        const uint16_t waiting = panel->StreamedFrames().at(streamedBase + static_cast<size_t>(c.waitingGivenUp)).frameNo;
        EXPECT_EQ(Occurrences(Log(), NotHandedOnGivenUp(waiting)), 1u) << Log();
    }
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(c.fsmStateAfter));
    EXPECT_EQ(Attr(ids::Attr_State), c.stateAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisconnectDuringAcquisitionTest,
    ::testing::Values(
        DisconnectCase{"SingleShotImageInThePlugIn", ids::Cmd_Disconnect, ids::Cmd_StartAcq, 0, 1,
                       Slowness::kAnswersLate, true, q2state::kDisconnected, ids::Enm_State_Unknown},
        DisconnectCase{"SingleShotImageNotYetInThePlugIn", ids::Cmd_Disconnect, ids::Cmd_StartAcq, 0, 1,
                       Slowness::kTakesLate, true, q2state::kDisconnected, ids::Enm_State_Unknown},
        DisconnectCase{"StreamFrameInThePlugIn", ids::Cmd_Disconnect, ids::Cmd_ForceContinuousAcq, kLongStream, 2,
                       Slowness::kAnswersLate, false, q2state::kDisconnected, ids::Enm_State_Unknown},
        DisconnectCase{"StreamFrameNotYetInThePlugIn", ids::Cmd_Disconnect, ids::Cmd_ForceContinuousAcq,
                       kLongStream, 2, Slowness::kTakesLate, false, q2state::kDisconnected, ids::Enm_State_Unknown},
        DisconnectCase{"FinishedStreamLastFrameInThePlugIn", ids::Cmd_Disconnect, ids::Cmd_ForceContinuousAcq, 3, 2,
                       Slowness::kAnswersLate, true, q2state::kDisconnected, ids::Enm_State_Unknown},
        // The image waits behind its preview, which the plug-in has not yet
        // taken; the reset leaves the composer as it is.
        DisconnectCase{"ResetCutsShotImageBehindPreviewNotYetInThePlugIn", ids::Cmd_Reset, ids::Cmd_StartAcq, 0, 0,
                       Slowness::kTakesLate, true, q2state::kReady, ids::Enm_State_Ready, 1},
        DisconnectCase{"ResetCutsFinishedStreamLastFrameBehindOneNotYetInThePlugIn", ids::Cmd_Reset,
                       ids::Cmd_ForceContinuousAcq, 3, 1, Slowness::kTakesLate, true, q2state::kReady,
                       ids::Enm_State_Ready, 2},
        // The panel streams on until it restarts: those frames come after
        // the stream's end, and after the reset's.
        DisconnectCase{"ResetCutsStreamFrameInThePlugIn", ids::Cmd_Reset, ids::Cmd_ForceContinuousAcq, kLongStream, 2,
                       Slowness::kAnswersLate, false, q2state::kReady, ids::Enm_State_Ready},
        DisconnectCase{"ResetCutsStreamFrameNotYetInThePlugIn", ids::Cmd_Reset, ids::Cmd_ForceContinuousAcq,
                       kLongStream, 2, Slowness::kTakesLate, false, q2state::kReady, ids::Enm_State_Ready}),
    [](const ::testing::TestParamInfo<DisconnectCase>& info) { return std::string(info.param.name); });

// --- The cut task's end after the last image the client gets ----------------------

/// A stream still running when it is cut (its third frame kept by the
/// plug-in), with few frames left for the panel to stream on.
constexpr int32_t kCutStream = 5;

struct CutOrderCase {
    const char* name;
    /// The command that takes the acquisition's place.
    int32_t cutter;
    int32_t cmd;
    /// The stream's frame count; 0 for a single shot (a preview, then its image).
    int32_t frames;
    /// The frame the plug-in answers late (index as DisconnectCase's `held`).
    size_t held;
    /// The full images the client has before the cut (those before `held`).
    size_t imagesBefore;
    /// Acquisitions cut one after the other (a disconnect's reconnecting
    /// between them).
    int runs;
};

void PrintTo(const CutOrderCase& c, std::ostream* out) { *out << c.name; }

/// Brisa with a client that, inside the cut task's end, lets the plug-in
/// answer the frame it kept and waits until that answer is made: whatever
/// of the cut acquisition was still on its way gets its chance to reach the
/// client right behind the end.
class CutTaskEndOrderTest : public AcquisitionEndsTest, public ::testing::WithParamInterface<CutOrderCase> {
protected:
    void SetUp() override
    {
        // Set before any event can arrive; armed per run.
        client.onEvent = [this](const RecordedEvent& e) {
            if (e.eventId != ids::Evt_TaskCanceled || e.param1 != m_cutCmd.load() || !m_armed.exchange(false)) return;
            calibration->HoldCorrections(false);
            m_answered = calibration->WaitDelivered(20000);
        };
        AcquisitionEndsTest::SetUp();
    }

    std::atomic<int32_t> m_cutCmd{0};
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_answered{false};
};

// A disconnect (or a reset) during an acquisition, under load, the client
// recording every event in the order it arrives: the acquisition's cancel,
// fired as the cutter is registered, comes after every image of it the
// client gets, none after it (a disconnect's run reconnects for the next).
TEST_P(CutTaskEndOrderTest, TheCutTasksCancelComesAfterItsLastImage)
{
    const CutOrderCase& c = GetParam();
    m_cutCmd = c.cmd;
    fpdtest::BackgroundBusyLoad load(fpdtest::kOrderBusyProcesses);
    for (int run = 0; run < c.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        ForgetEvents();
        const size_t from = client.Size();
        const size_t imagesAtStart = Images();
        Hold(c.held, Slowness::kAnswersLate);
        ASSERT_EQ(Start(c.cmd, c.frames), fpd::kPending);
        ASSERT_TRUE(RunUntil([&] { return calibration->HeldCorrections() == 1; }, 40000)) << Log();
        ASSERT_TRUE(WaitUntil([&] { return Images() == imagesAtStart + c.held; })) << Images();

        m_answered = false;
        m_armed = true;
        ASSERT_EQ(Invoke(c.cutter), fpd::kPending);
        ASSERT_TRUE(RunUntil([&] { return Ended(c.cutter); }, 20000)) << Log();
        EXPECT_FALSE(m_armed.load()) << "no cancel of the acquisition";
        EXPECT_TRUE(m_answered.load()) << "the kept frame was not answered";
        calibration->HoldCorrections(false);
        ASSERT_TRUE(calibration->WaitDelivered(20000));
        // Each step waits for the threads to park: an image that came late
        // has reached the client by the look.
        ASSERT_TRUE(Run(300));

        const std::vector<fpdtest::StartedTask> tasks{{c.cmd, from, c.imagesBefore}};
        const std::vector<RecordedEvent> events = client.Events();
        EXPECT_EQ(fpdtest::TaskImageOrderFault(events, tasks), "");
        EXPECT_EQ(TaskEnds(), (std::vector<TaskEvent>{{ids::Evt_TaskCanceled, c.cmd, fpd::kOk},
                                                      {ids::Evt_TaskSucceed, c.cutter, fpd::kOk}}));
        if (HasFailure()) return;
        if (c.cutter == ids::Cmd_Disconnect) {
            ASSERT_TRUE(ConnectToPanel()) << Log();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutTaskEndOrderTest,
    ::testing::Values(
        CutOrderCase{"DisconnectCutsShot", ids::Cmd_Disconnect, ids::Cmd_StartAcq, 0, 1, 0, 3},
        CutOrderCase{"DisconnectCutsStream", ids::Cmd_Disconnect, ids::Cmd_ForceContinuousAcq, kCutStream, 2, 2, 3},
        // The panel streams on until it restarts: one run.
        CutOrderCase{"ResetCutsShot", ids::Cmd_Reset, ids::Cmd_StartAcq, 0, 1, 0, 1},
        CutOrderCase{"ResetCutsStream", ids::Cmd_Reset, ids::Cmd_ForceContinuousAcq, kCutStream, 2, 2, 1}),
    [](const ::testing::TestParamInfo<CutOrderCase>& info) { return std::string(info.param.name); });

// --- A reset during a running stream, and the next stream -------------------------

struct ResetStreamCase {
    const char* name;
    /// The plug-in keeps the stream's second frame, and every one behind it,
    /// until after the reset's end.
    bool frameKept;
};

void PrintTo(const ResetStreamCase& c, std::ostream* out) { *out << c.name; }

class ResetDuringStreamTest : public AcquisitionEndsTest, public ::testing::WithParamInterface<ResetStreamCase> {};

TEST_P(ResetDuringStreamTest, NothingOfTheStreamReachesTheClientAfterItsEndAndTheNextGetsItsOwnFrames)
{
    const ResetStreamCase& c = GetParam();
    // Streaming on through the reset, until the panel restarts.
    constexpr int32_t kStreamPastTheRestart = 200;
    constexpr int32_t kNextFrames = 3;
    const size_t base = panel->StreamedFrames().size();
    if (c.frameKept) Hold(1, Slowness::kAnswersLate);
    ASSERT_EQ(Start(ids::Cmd_ForceContinuousAcq, kStreamPastTheRestart), fpd::kPending);
    ASSERT_TRUE(RunUntil(
        [&] {
            return panel->StreamedFrames().size() >= base + 2 && (!c.frameKept || calibration->HeldCorrections() == 1);
        },
        40000))
        << Log();
    // The frames before the kept one, or all streamed so far, have reached
    // the client.
    if (!c.frameKept) {
        ASSERT_TRUE(calibration->WaitDelivered(20000));
    }
    const size_t delivered = c.frameKept ? 1 : panel->StreamedFrames().size() - base;
    ASSERT_TRUE(WaitUntil([&] { return Images() == delivered; })) << Images();
    const size_t streamedAtTheCut = panel->StreamedFrames().size();

    ASSERT_EQ(Invoke(ids::Cmd_Reset), fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Reset); }, 40000)) << Log();
    calibration->HoldCorrections(false);
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    ASSERT_TRUE(Run(2000));
    EXPECT_EQ(TaskEnds(), (std::vector<TaskEvent>{{ids::Evt_TaskCanceled, ids::Cmd_ForceContinuousAcq, fpd::kOk},
                                                  {ids::Evt_TaskSucceed, ids::Cmd_Reset, fpd::kOk}}))
        << Log();
    ASSERT_GT(panel->StreamedFrames().size(), streamedAtTheCut) << "the panel streamed on through the reset";
    EXPECT_EQ(Images(), delivered) << "an image of the cut stream after its end";
    EXPECT_EQ(client.CountOf(ids::Evt_ImageAbandoned), 0u) << "a loss of the cut stream after its end";
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Frame of an earlier acquisition received after its end given up"))
        << Log();
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);

    // The next stream, once the restarted panel streams no more, delivers
    // exactly its own frames.
    ForgetEvents();
    const size_t nextBase = panel->StreamedFrames().size();
    ASSERT_EQ(Start(ids::Cmd_ForceContinuousAcq, kNextFrames), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ForceContinuousAcq)) << Log();
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    ASSERT_TRUE(WaitWhileGrowing([&] { return client.CountOf(ids::Evt_Image); }, kNextFrames));
    std::vector<int32_t> nextFrames;
    const std::vector<SimQ2StreamedFrame> streamed = panel->StreamedFrames();
    for (size_t i = nextBase; i < streamed.size(); ++i) nextFrames.push_back(streamed[i].frameNo);
    EXPECT_EQ(nextFrames.size(), static_cast<size_t>(kNextFrames));
    EXPECT_EQ(ImageFrameNumbers(), nextFrames) << Log();
    EXPECT_EQ(TaskEnds(), (std::vector<TaskEvent>{{ids::Evt_TaskSucceed, ids::Cmd_ForceContinuousAcq, fpd::kOk}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ResetDuringStreamTest,
                         ::testing::Values(ResetStreamCase{"NoFrameKept", false},
                                           ResetStreamCase{"FrameKeptInThePlugIn", true}),
                         [](const ::testing::TestParamInfo<ResetStreamCase>& info) {
                             return std::string(info.param.name);
                         });

// --- A stop whose wait runs out -------------------------------------------------

struct StopCase {
    const char* name;
    /// The panel answers the stop (else its answer never comes, and the
    /// stream's silence ends the stop's wait).
    bool stopAnswered;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StopWaitRunsOutTest : public AcquisitionEndsTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopWaitRunsOutTest, EachTaskEndsOnceAndTheStateSaysWhetherAStartIsTaken)
{
    const StopCase& c = GetParam();
    if (!c.stopAnswered) panel->AddFault(SimQ2Fault::Silent(kCmdStop));
    // The stream's second frame stays in the plug-in past the end's wait.
    Hold(1, Slowness::kAnswersLate);
    ASSERT_EQ(Start(ids::Cmd_ForceContinuousAcq, kLongStream), fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return calibration->HeldCorrections() == 1; }, 40000)) << Log();
    ASSERT_TRUE(WaitUntil([&] { return Images() == 1; })) << Images();

    ASSERT_EQ(Invoke(ids::Cmd_StopAcq), fpd::kPending);
    // Before the stop's end: Busy, and a start is refused.
    ASSERT_TRUE(Run(300));
    ASSERT_FALSE(Ended(ids::Cmd_StopAcq)) << Log();
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Busy);
    EXPECT_EQ(Start(ids::Cmd_ForceContinuousAcq, 3), fpd::kStateError);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_StopAcq) && Ended(ids::Cmd_ForceContinuousAcq); }, 60000))
        << Log();
    EXPECT_EQ(TaskEnds(), (std::vector<TaskEvent>{{ids::Evt_TaskSucceed, ids::Cmd_StopAcq, fpd::kOk},
                                                  {ids::Evt_TaskCanceled, ids::Cmd_ForceContinuousAcq, fpd::kOk}}))
        << Log();
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q2state::kReady));

    // The kept frame comes back after the end: no image, and no second end
    // of the old stream however long the detector waits (its keep-alive
    // looks for tasks without a result every 3 s).
    const size_t imagesAtTheEnd = Images();
    calibration->HoldCorrections(false);
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    ASSERT_TRUE(Run(4000));
    EXPECT_EQ(TaskEnds().size(), 2u) << Log();
    EXPECT_EQ(Images(), imagesAtTheEnd);

    // Ready, so a start is taken: the new stream ends once, on its own.
    ForgetEvents();
    ASSERT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    ASSERT_EQ(Start(ids::Cmd_ForceContinuousAcq, 3), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ForceContinuousAcq)) << Log();
    ASSERT_TRUE(Run(4000));
    EXPECT_EQ(TaskEnds(), (std::vector<TaskEvent>{{ids::Evt_TaskSucceed, ids::Cmd_ForceContinuousAcq, fpd::kOk}}))
        << Log();
}

INSTANTIATE_TEST_SUITE_P(Cases, StopWaitRunsOutTest,
                         ::testing::Values(StopCase{"StopAnswered", true}, StopCase{"StopUnanswered", false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// --- A stopped stream's frame late on the wire ------------------------------------

struct LateFrameCase {
    const char* name;
    /// The late frame comes after the next stream's Invoke (before the
    /// panel's answer to it); else before the next Invoke.
    bool afterNextInvoke;
    /// A command the client runs between the stop's end and the late frame,
    /// whose answer is no acquisition's start (a status query); 0: none.
    int32_t between = 0;
};

void PrintTo(const LateFrameCase& c, std::ostream* out) { *out << c.name; }

class StoppedStreamLateFrameTest : public AcquisitionEndsTest,
                                   public ::testing::WithParamInterface<LateFrameCase> {};

TEST_P(StoppedStreamLateFrameTest, TheNextStreamDeliversExactlyItsOwnFrames)
{
    const LateFrameCase& c = GetParam();
    constexpr int32_t kNextFrames = 10;
    ASSERT_EQ(Start(ids::Cmd_ForceContinuousAcq, kLongStream), fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return client.CountOf(ids::Evt_Image) >= 2; }, 40000)) << Log();
    ASSERT_EQ(Invoke(ids::Cmd_StopAcq), fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_StopAcq) && Ended(ids::Cmd_ForceContinuousAcq); }, 40000))
        << Log();
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    // Every frame the stream streamed before its stop has reached the client.
    const size_t stoppedFrames = panel->StreamedFrames().size();
    ASSERT_TRUE(WaitUntil([&] { return client.CountOf(ids::Evt_Image) == stoppedFrames; }))
        << client.CountOf(ids::Evt_Image) << " of " << stoppedFrames;
    if (c.between != 0) {
        ASSERT_EQ(Invoke(c.between), fpd::kPending);
        ASSERT_TRUE(RunUntilEnded(c.between)) << Log();
        ASSERT_TRUE(Ended(c.between));
    }
    ForgetEvents();

    // The stopped stream's next frame, late on the wire. After the next
    // Invoke it comes before the panel's answer to the next stream (the
    // answer is late), whose frames follow that answer.
    SimQ2FrameJob late;
    late.imageKind = 0x22;
    if (!c.afterNextInvoke) {
        panel->StreamFrame(late);
        ASSERT_TRUE(Run(300));
        EXPECT_EQ(Images(), stoppedFrames) << "an image with no task";
    }
    panel->AddFault(SimQ2Fault::Late(kCmdSequence, 50));
    ASSERT_EQ(Start(ids::Cmd_ForceContinuousAcq, kNextFrames), fpd::kPending);
    if (c.afterNextInvoke) panel->StreamFrame(late);
    // The late frame, then the next stream's.
    const size_t nextBase = stoppedFrames + 1;
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ForceContinuousAcq)) << Log();
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    ASSERT_TRUE(WaitWhileGrowing([&] { return client.CountOf(ids::Evt_Image); }, stoppedFrames + kNextFrames));
    ASSERT_TRUE(Run(300));

    const std::vector<SimQ2StreamedFrame> streamed = panel->StreamedFrames();
    ASSERT_EQ(streamed.size(), nextBase + kNextFrames);
    const int32_t lateFrame = streamed.at(nextBase - 1).frameNo;
    std::vector<int32_t> nextFrames;
    for (size_t i = nextBase; i < streamed.size(); ++i) nextFrames.push_back(streamed[i].frameNo);
    EXPECT_EQ(ImageFrameNumbers(), nextFrames) << Log();
    EXPECT_EQ(TaskEnds(), (std::vector<TaskEvent>{{ids::Evt_TaskSucceed, ids::Cmd_ForceContinuousAcq, fpd::kOk}}));
    EXPECT_EQ(Occurrences(Log(), "CDetectorQ2::Frame of an earlier acquisition received after its end given up, "
                                 "FrameNo:" +
                                     std::to_string(lateFrame) + "\n"),
              1u)
        << Log();
    EXPECT_EQ(client.CountOf(ids::Evt_ImageAbandoned), 0u) << "given up, not reported lost";
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedStreamLateFrameTest,
                         ::testing::Values(LateFrameCase{"BeforeTheNextInvoke", false},
                                           LateFrameCase{"AfterTheNextInvoke", true},
                                           LateFrameCase{"AfterATemperatureQuery", false, ids::Cmd_ReadTemperature},
                                           LateFrameCase{"AfterAHumidityQuery", false, ids::Cmd_ReadHumidity}),
                         [](const ::testing::TestParamInfo<LateFrameCase>& info) {
                             return std::string(info.param.name);
                         });

// --- A stopped shot's frames still waiting to be handed on ----------------------------

struct WaitingShotCase {
    const char* name;
    /// The frame of the earlier shot (0 its preview, 1 its image) that the
    /// plug-in has not yet taken when that shot is stopped; the image
    /// machine waits in the plug-in with it until the test lets it go.
    size_t held;
};

void PrintTo(const WaitingShotCase& c, std::ostream* out) { *out << c.name; }

class StoppedShotWaitingFramesTest : public AcquisitionEndsTest,
                                     public ::testing::WithParamInterface<WaitingShotCase> {};

TEST_P(StoppedShotWaitingFramesTest, NoneReachesTheClientAfterTheStopsEnd)
{
    const WaitingShotCase& c = GetParam();
    // Neither shot finishes by itself: a stop ends each.
    SimQ2Fault noFinish = SimQ2Fault::NoPushes(kCmdSingle);
    noFinish.requests = 2;
    panel->AddFault(noFinish);
    const SettledTickSteps whileHeld = WhileHeld(Slowness::kTakesLate);
    const size_t base = panel->StreamedFrames().size();
    Hold(c.held, Slowness::kTakesLate);
    ASSERT_EQ(Start(ids::Cmd_StartAcq, 0), fpd::kPending);
    ASSERT_TRUE(whileHeld.RunUntil(
        [&] { return calibration->HeldCorrections() == 1 && panel->StreamedFrames().size() == base + 2; }, 40000))
        << Log();
    ASSERT_EQ(Invoke(ids::Cmd_StopAcq), fpd::kPending);
    ASSERT_TRUE(whileHeld.RunUntil([&] { return Ended(ids::Cmd_StopAcq) && Ended(ids::Cmd_StartAcq); }, 40000))
        << Log();
    // The earlier shot's images are those back before its end.
    ASSERT_TRUE(WaitUntil([&] { return Images() == c.held; })) << Images();
    ForgetEvents();

    // The next shot's frames come while the image machine still waits in the
    // plug-in: composed and acknowledged, not yet handed on. Nothing of it is
    // in the plug-in when it is stopped.
    ASSERT_EQ(Start(ids::Cmd_StartAcq, 0), fpd::kPending);
    ASSERT_TRUE(whileHeld.RunUntil([&] { return panel->StreamedFrames().size() == base + 4; }, 40000)) << Log();
    ASSERT_TRUE(whileHeld.Run(300));
    ASSERT_EQ(Invoke(ids::Cmd_StopAcq), fpd::kPending);
    ASSERT_TRUE(whileHeld.RunUntil([&] { return Ended(ids::Cmd_StopAcq) && Ended(ids::Cmd_StartAcq); }, 40000))
        << Log();
    EXPECT_EQ(TaskEnds(), (std::vector<TaskEvent>{{ids::Evt_TaskSucceed, ids::Cmd_StopAcq, fpd::kOk},
                                                  {ids::Evt_TaskCanceled, ids::Cmd_StartAcq, fpd::kOk}}))
        << Log();

    // The plug-in lets go: the image machine comes to the waiting frames.
    calibration->HoldCorrections(false);
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    ASSERT_TRUE(Run(1000));
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    EXPECT_EQ(Images(), c.held) << "an image of a stopped shot after its end";
    EXPECT_EQ(client.CountOf(ids::Evt_ImageAbandoned), 0u) << "a loss of a stopped shot after its end" << Log();
    const std::vector<SimQ2StreamedFrame> streamed = panel->StreamedFrames();
    // Each of the stopped shot's waiting frames is given up by number (its
    // preview and its image share one). (The earlier shot's that waited
    // behind the held one went with the composer's reset at the next
    // shot's first frame.)
    const std::vector<int32_t> waiting{streamed.at(base + 2).frameNo, streamed.at(base + 3).frameNo};
    for (int32_t frameNo : waiting)
        EXPECT_EQ(Occurrences(Log(), NotHandedOnGivenUp(frameNo)),
                  static_cast<size_t>(std::count(waiting.begin(), waiting.end(), frameNo)))
            << frameNo << Log();

    // The shot after them delivers exactly its own images and ends on its own.
    ForgetEvents();
    ASSERT_EQ(Start(ids::Cmd_StartAcq, 0), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAcq)) << Log();
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    ASSERT_TRUE(Run(300));
    EXPECT_EQ(TaskEnds(), (std::vector<TaskEvent>{{ids::Evt_TaskSucceed, ids::Cmd_StartAcq, fpd::kOk}})) << Log();
    EXPECT_EQ(ImageFrameNumbers(), std::vector<int32_t>{panel->StreamedFrames().at(base + 5).frameNo});
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedShotWaitingFramesTest,
                         ::testing::Values(WaitingShotCase{"BehindTheEarlierShotsPreview", 0},
                                           WaitingShotCase{"BehindTheEarlierShotsImage", 1}),
                         [](const ::testing::TestParamInfo<WaitingShotCase>& info) {
                             return std::string(info.param.name);
                         });

// --- A shot's finish time-out with a stop on it -------------------------------------

struct TimedOutUnderStopCase {
    const char* name;
    /// The shot's frames come (else the panel sends none, and the stop
    /// finds the shot still waiting for them).
    bool framesCome;
};

void PrintTo(const TimedOutUnderStopCase& c, std::ostream* out) { *out << c.name; }

class TimedOutUnderStopTest : public AcquisitionEndsTest,
                              public ::testing::WithParamInterface<TimedOutUnderStopCase> {};

TEST_P(TimedOutUnderStopTest, EachTaskEndsOnceAndAStartIsTaken)
{
    const TimedOutUnderStopCase& c = GetParam();
    constexpr uint8_t kCmdWindowClose = 0x12;
    // The shot does not finish by itself.
    panel->AddFault(SimQ2Fault::NoPushes(kCmdSingle));
    if (!c.framesCome) panel->AddFault(SimQ2Fault::NoFrames(kCmdSingle));
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == static_cast<int32_t>(q2state::kReceivingImages); },
                         40000))
        << Log();
    if (c.framesCome) {
        ASSERT_TRUE(RunUntil([&] { return client.CountOf(ids::Evt_Image) == 1; }, 40000)) << Log();
    }
    ForgetEvents();

    // The stop's close of the exposure window does not go out: the link
    // takes none of it within the send's time (one step longer than that).
    connection->ScriptSends(SimChannel::Command, 0, 1);
    ASSERT_EQ(Invoke(ids::Cmd_StopAcq), fpd::kPending);
    ASSERT_TRUE(StepsOf(1100).Run(1100));
    ASSERT_FALSE(Ended(ids::Cmd_StopAcq)) << Log();
    for (const SimQ2LogEntry& entry : FromDriver()) ASSERT_NE(entry.command, kCmdWindowClose);

    // The shot's finish time-out comes with the stop still on it.
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_StopAcq) && Ended(ids::Cmd_StartAcq); }, 60000)) << Log();
    ASSERT_TRUE(Run(4000));
    EXPECT_EQ(TaskEnds(), (std::vector<TaskEvent>{{ids::Evt_TaskSucceed, ids::Cmd_StopAcq, fpd::kOk},
                                                  {ids::Evt_TaskCanceled, ids::Cmd_StartAcq, fpd::kOk}}))
        << Log();
    EXPECT_EQ(client.CountOf(ids::Evt_AcqTimeout), 0u) << "the stop's, not the shot's time-out";
    EXPECT_EQ(Attr(ids::Attr_CurrentTask), 0);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q2state::kReady));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);

    // A start is taken, and ends on its own.
    ForgetEvents();
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAcq)) << Log();
    EXPECT_EQ(TaskEnds(), (std::vector<TaskEvent>{{ids::Evt_TaskSucceed, ids::Cmd_StartAcq, fpd::kOk}})) << Log();
}

INSTANTIATE_TEST_SUITE_P(Cases, TimedOutUnderStopTest,
                         ::testing::Values(TimedOutUnderStopCase{"AfterItsFrames", true},
                                           TimedOutUnderStopCase{"BeforeAnyFrame", false}),
                         [](const ::testing::TestParamInfo<TimedOutUnderStopCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace acquisition_ends
} // namespace q2flow

} // namespace q2
