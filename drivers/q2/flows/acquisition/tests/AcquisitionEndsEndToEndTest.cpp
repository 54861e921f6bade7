// How an acquisition ends when something else ends it, through Brisa.so,
// SimConnection, SimCalibration and the simulated panel on the fake tick:
// - Cmd_Disconnect during an acquisition ends the acquisition's task once
//   (cancelled), and its own task with its own result (succeeded), whether
//   the acquisition's end was waiting for a frame the calibration plug-in
//   holds or the stream was still running; what the plug-in hands back
//   later reaches no client;
// - a stop whose wait runs out (the stream's frame kept by the plug-in past
//   the end's wait, with or without the panel's answer to the stop) ends
//   each task once: the stop succeeds and the stream is cancelled; until
//   then the detector is Busy and refuses a start, after it Ready and takes
//   one, and no late end of the old stream follows;
// - a stopped stream's frame that comes on the wire after the stop's end is
//   given up (logged by number), before the next start or after it: the
//   next stream delivers exactly its own frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/Polling.h"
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
        m_calibrationLib.Load("SimCalibration.so");
        auto find = reinterpret_cast<SimCalibrationControlFn>(m_calibrationLib.Symbol(kSimCalibrationControlExport));
        ASSERT_NE(find, nullptr);
        calibration = find(nullptr);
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

    ISimCalibrationControl* calibration = nullptr;
    sysutil::sysdll m_calibrationLib;
};

// --- A disconnect during an acquisition -------------------------------------------

struct DisconnectCase {
    const char* name;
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
    const int32_t keptFrame = static_cast<int32_t>(panel->StreamedFrames().at(streamedBase + c.held).frameNo);

    ASSERT_EQ(Invoke(ids::Cmd_Disconnect), fpd::kPending);
    ASSERT_TRUE(whileHeld.RunUntil([&] { return Ended(ids::Cmd_Disconnect); }, 20000)) << Log();
    // What the plug-in kept comes back after the end: it reaches no client.
    calibration->HoldCorrections(false);
    ASSERT_TRUE(calibration->WaitDelivered(20000));
    ASSERT_TRUE(Run(6000));

    EXPECT_EQ(TaskEnds(), (std::vector<TaskEvent>{{ids::Evt_TaskCanceled, c.cmd, fpd::kOk},
                                                  {ids::Evt_TaskSucceed, ids::Cmd_Disconnect, fpd::kOk}}))
        << Log();
    EXPECT_EQ(Images(), imagesAtTheCut) << "an image of the cut acquisition after its end";
    EXPECT_EQ(Occurrences(Log(), GivenUpInPlugIn(keptFrame)), 1u) << Log();
    EXPECT_FALSE(Contains(Log(), "Not back from the calibration plug-in in time")) << "given up, not reported lost";
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q2state::kDisconnected));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisconnectDuringAcquisitionTest,
    ::testing::Values(
        DisconnectCase{"SingleShotImageInThePlugIn", ids::Cmd_StartAcq, 0, 1, Slowness::kAnswersLate, true},
        DisconnectCase{"SingleShotImageNotYetInThePlugIn", ids::Cmd_StartAcq, 0, 1, Slowness::kTakesLate, true},
        DisconnectCase{"StreamFrameInThePlugIn", ids::Cmd_ForceContinuousAcq, kLongStream, 2,
                       Slowness::kAnswersLate, false},
        DisconnectCase{"StreamFrameNotYetInThePlugIn", ids::Cmd_ForceContinuousAcq, kLongStream, 2,
                       Slowness::kTakesLate, false},
        DisconnectCase{"FinishedStreamLastFrameInThePlugIn", ids::Cmd_ForceContinuousAcq, 3, 2,
                       Slowness::kAnswersLate, true}),
    [](const ::testing::TestParamInfo<DisconnectCase>& info) { return std::string(info.param.name); });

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
                                           LateFrameCase{"AfterTheNextInvoke", true}),
                         [](const ::testing::TestParamInfo<LateFrameCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace acquisition_ends
} // namespace q2flow

} // namespace q2
