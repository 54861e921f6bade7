// The acquisition commands of both Corvo plug-ins against the strict
// simulated panel on the fake tick: the start by trigger mode, the soft
// single acquisition through the mode and SimCalibration to the client,
// the clear with and without the soft trigger, the clear acquisition's
// delay, the dark-first Acq2 and free-sync frames in their slots' order,
// the self-capture request of product 45, the failures, and a frame the
// panel gave up before its end came (reported, and the acquisition ends
// with the loss).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoAcquireFixture.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "testing/Polling.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

constexpr uint32_t kDark = 0xAB21;
constexpr uint32_t kLight = 0xAB22;
constexpr uint32_t kThird = 0xAB23;

TEST_P(CorvoAcquireTest, SoftStartAcqDeliversTheSimulatorsPixelsAndEndsReady)
{
    ASSERT_TRUE(Ready());
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_StartAcq); }, 40000)) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_StartAcq)) << Log();
    const std::vector<SimCorvoLogEntry> single = Sent(0x02);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].payload, (std::vector<uint8_t>{0, 0}));
    EXPECT_NE(FindEvent(1008, panel->Acquisition().delayMs), nullptr);
    const std::vector<SimCorvoStreamedFrame> streamed = panel->StreamedFrames();
    ASSERT_EQ(streamed.size(), 1u);
    // The plug-in's thread has answered the frame.
    ASSERT_TRUE(Calibration().WaitDelivered(20000));
    // The return policy hands the image to the client on its own thread.
    std::unique_ptr<RecordedEvent> image;
    ASSERT_TRUE(WaitUntil([&] {
        for (const RecordedEvent& e : Events())
            if (e.eventId == 1001) image = std::make_unique<RecordedEvent>(e);
        return image != nullptr;
    }));
    EXPECT_EQ(image->pixels, panel->FramePixels(SimCorvoStream::Main, streamed[0].frameNo));
    const std::vector<SimCaliFrame> corrected = Calibration().Frames();
    ASSERT_EQ(corrected.size(), 1u);
    EXPECT_EQ(corrected[0].info.frameNumber, streamed[0].frameNo);
    EXPECT_EQ(corrected[0].info.frameKind, kLight);
    EXPECT_EQ(corrected[0].info.exposureDelay, panel->Acquisition().delayMs);
    EXPECT_EQ(corrected[0].info.exposureLine, 0xFFFF);
    EXPECT_EQ(corrected[0].info.exposureStatus, 0xFF);
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 5000));
    EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
}

TEST_P(CorvoAcquireTest, SoftFrameEndingIncompleteBeforeTheAnswerIsTakenIsAskedForAndDelivered)
{
    // The panel streams its frame at once behind its answer, losing
    // packets, and waits for the frame's complete acknowledgement: the
    // frame's end comes while the machine still waits for its tick to take
    // the answer.
    ASSERT_TRUE(Ready());
    SimCorvoAcquisition plan = panel->Acquisition();
    plan.frameGapMs = 0;
    panel->SetAcquisition(plan);
    SimCorvoSettings settings = panel->Settings();
    settings.ackPaced = true;
    settings.ackTimeoutMs = 60000;
    settings.lossRate = 0.005;
    settings.lossSeed = 7;
    panel->SetSettings(settings);
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), 1);
    // The tick stands still: the frame ends incomplete before any tick.
    const auto endedIncomplete = [&] {
        for (const SimCorvoAck& a : panel->Acks())
            if (a.controlType == 2 && a.byte24 == 1) return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil(endedIncomplete)) << Log();
    ASSERT_TRUE(panel->ReRequests().empty());

    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_StartAcq); }, 40000)) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_StartAcq)) << Log();
    EXPECT_FALSE(panel->ReRequests().empty());
    EXPECT_FALSE(panel->HeldFrame().held);
    const std::vector<SimCorvoStreamedFrame> streamed = panel->StreamedFrames();
    ASSERT_FALSE(streamed.empty());
    std::unique_ptr<RecordedEvent> image;
    ASSERT_TRUE(WaitUntil([&] {
        for (const RecordedEvent& e : Events())
            if (e.eventId == 1001) image = std::make_unique<RecordedEvent>(e);
        return image != nullptr;
    }));
    EXPECT_EQ(image->pixels, panel->FramePixels(SimCorvoStream::Main, streamed[0].frameNo));
    EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
}

TEST_P(CorvoAcquireTest, LinkBrokenInTheMiddleOfAFrameEndsTheAcquisitionWithTheChannelBreak)
{
    // The link goes in the middle of the first frame and comes back later:
    // the frame and those behind it never come, and the acquisition's task
    // ends once, with the channel's break, instead of staying open.
    ASSERT_TRUE(Ready());
    SimCorvoAcquisition plan = panel->Acquisition();
    plan.frames = 3;
    plan.frameGapMs = 0;
    panel->SetAcquisition(plan);
    SimCorvoSettings settings = panel->Settings();
    settings.ackPaced = true;
    settings.loseLinkMidFrame = true;
    panel->SetSettings(settings);
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), 1);
    ASSERT_TRUE(RunUntil([&] { return panel->Status().linkLost; }, 10000)) << Log();
    panel->RestoreLink();
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_StartAcq); }, 40000)) << Log();
    EXPECT_EQ(FailedWith(ids::Cmd_StartAcq), 30) << Log();
    EXPECT_EQ(Attr(ids::Attr_CurrentTask), 0);
    ASSERT_TRUE(Run(1000));
    size_t ends = 0;
    for (const RecordedEvent& e : Events())
        ends += e.eventId >= 4 && e.eventId <= 6 && e.param1 == ids::Cmd_StartAcq ? 1 : 0;
    EXPECT_EQ(ends, 1u);
}

TEST_P(CorvoAcquireTest, FrameThePanelGaveUpBeforeItsEndCameIsReportedAndTheAcquisitionEndsWithTheLoss)
{
    // A frame's end, or the packets asked for again, cut off on the link:
    // the panel goes on to its next frame, so the open one can never come.
    // It is reported (1011), the next frame still goes to the client, and
    // the acquisition ends with the loss instead of a plain success.
    struct GaveUpCase {
        const char* name;
        std::vector<int32_t> drop; ///< of the first frame
        bool firstEnds;            ///< the first frame's end comes
        bool resent;               ///< packets asked for again come (else not before the next frame)
        bool nextBegins;           ///< the next frame's begin comes
    };
    const GaveUpCase cases[] = {
        {"ResentPacketsNeverCame", {10, 11}, true, false, true},
        {"EndNeverCame", {}, false, true, true},
        {"EndAndTheNextBeginNeverCame", {}, false, true, false},
    };
    constexpr uint16_t kFirst = 5;
    constexpr uint16_t kNext = 6;
    // Far beyond the acquisition: the re-sent packets stand for ones lost.
    constexpr uint32_t kResendNeverMs = 600000;
    for (const GaveUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Ready());
        // The acquisition's answer streams nothing: the test streams the frames.
        panel->ClearFaults();
        panel->AddFault(SimCorvoFault::NoFrames(0x02));
        panel->HoldFrame(panel->HeldFrame(), c.resent ? 0 : kResendNeverMs);
        ASSERT_EQ(Invoke(ids::Cmd_StartAcq), 1);
        ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kReceivingImage; }, 5000)) << Log();
        const auto acknowledged = [&](uint8_t type) {
            for (const SimCorvoAck& a : panel->Acks())
                if (a.frameNo == kFirst && a.controlType == type) return true;
            return false;
        };
        SimCorvoFrameJob first;
        first.frameNo = kFirst;
        first.drop = c.drop;
        first.sendEnd = c.firstEnds;
        panel->StreamFrame(first);
        ASSERT_TRUE(WaitUntil([&] { return acknowledged(c.firstEnds ? 2 : 1); })) << Log();
        if (!c.drop.empty()) {
            ASSERT_TRUE(RunUntil([&] { return !panel->ReRequests().empty(); }, 2000)) << Log();
        }
        SimCorvoFrameJob next;
        next.frameNo = kNext;
        next.sendBegin = c.nextBegins;
        panel->StreamFrame(next);
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_StartAcq); }, 40000)) << Log();
        EXPECT_EQ(FailedWith(ids::Cmd_StartAcq), fpd::kFrameLost) << Log();
        std::vector<int32_t> abandoned;
        for (const RecordedEvent& e : Events())
            if (e.eventId == ids::Evt_ImageAbandoned) abandoned.push_back(e.param1);
        EXPECT_EQ(abandoned, std::vector<int32_t>{kFirst});
        ASSERT_TRUE(Calibration().WaitDelivered(20000));
        const std::vector<SimCaliFrame> corrected = Calibration().Frames();
        ASSERT_EQ(corrected.size(), 1u) << Log();
        EXPECT_EQ(corrected[0].info.frameNumber, kNext);
        std::unique_ptr<RecordedEvent> image;
        ASSERT_TRUE(WaitUntil([&] {
            for (const RecordedEvent& e : Events())
                if (e.eventId == ids::Evt_Image) image = std::make_unique<RecordedEvent>(e);
            return image != nullptr;
        }));
        EXPECT_EQ(image->pixels, panel->FramePixels(SimCorvoStream::Main, kNext));
        DestroyNow();
        panel->HoldFrame(panel->HeldFrame(), 0);
    }
}

struct InnerCase {
    const char* name;
    int32_t product;
    int32_t request; ///< the first request of the acquisition
};

TEST_P(CorvoAcquireTest, InnerTriggerChoosesAcq2OnTheLongExposureProductsElseTheClear)
{
    for (const InnerCase c : {InnerCase{"Product52", 52, 0x26}, InnerCase{"Product12", 12, 0x05}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Ready(c.product, [](SimCorvoFields& f) { f.triggerMode = 1; }));
        ASSERT_EQ(Invoke(ids::Cmd_StartAcq), 1);
        ASSERT_TRUE(RunUntil([&] { return !FromDriver().empty(); }, 2000));
        EXPECT_EQ(FromDriver()[0].command, c.request);
        DestroyNow();
    }
}

TEST_P(CorvoAcquireTest, ClearAcquisitionSendsItsDelayAsThePanelTakesIt)
{
    for (const auto& [delay, bytes] :
         std::vector<std::pair<int32_t, std::vector<uint8_t>>>{{42240, {0xA4, 0xFF}}, {0, {0x00, 0x01}}, {500, {0x01, 0xF4}}}) {
        SCOPED_TRACE(delay);
        ASSERT_TRUE(Ready(12, {}, "Cfg_ClearAcqParam_DelayTime=" + std::to_string(delay) + "\r\n"));
        ASSERT_EQ(Invoke(ids::Cmd_ClearAcq), 1);
        // The request is what this checks: the acquisition itself (up to the
        // delay's 42 s of ticks) is not waited for.
        ASSERT_TRUE(RunUntil([&] { return !Sent(0x06).empty(); }, 10000)) << Log();
        const std::vector<SimCorvoLogEntry> sent = Sent(0x06);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].payload, bytes);
        DestroyNow();
    }
}

TEST_P(CorvoAcquireTest, SoftClearAnsweredTwiceSucceedsAndReturnsToReady)
{
    ASSERT_TRUE(Ready());
    ASSERT_EQ(Invoke(ids::Cmd_Clear), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Clear); }, 10000)) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_Clear));
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 2000));
}

TEST_P(CorvoAcquireTest, ClearOfAnotherTriggerEndedByAnExposureTimeOutReturnsWithoutEvent)
{
    ASSERT_TRUE(Ready(12, [](SimCorvoFields& f) { f.triggerMode = 0; }));
    ASSERT_EQ(Invoke(ids::Cmd_Clear), 1);
    ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kClearedWaitingExposure; }, 10000)) << Log();
    // The panel's exposure window ran out: 0x87 (outside the inner trigger: 25).
    panel->PushResponse(0x05, 0x87, {});
    ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kReady; }, 2000)) << Log();
    ASSERT_TRUE(Run(500));
    EXPECT_FALSE(Ended(ids::Cmd_Clear));
}

TEST_P(CorvoAcquireTest, StopDuringAClearClosesTheExposureWindow)
{
    ASSERT_TRUE(Ready(12, [](SimCorvoFields& f) { f.triggerMode = 1; }));
    ASSERT_EQ(Invoke(ids::Cmd_Clear), 1);
    ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kClearedWaitingExposure; }, 10000)) << Log();
    ASSERT_EQ(Invoke(ids::Cmd_StopAcq), 1);
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 5000)) << Log();
    EXPECT_EQ(Sent(0x12).size(), 1u);
    EXPECT_TRUE(Succeeded(ids::Cmd_StopAcq));
}

TEST_P(CorvoAcquireTest, DarkFirstAcq2HandsTheDarkThenTheLightFrameOnce)
{
    ASSERT_TRUE(Ready(12, [](SimCorvoFields& f) {
        f.triggerMode = 3;
        f.prepCapMode = 1;
        f.selfCapEnable = 1;
    }, "Cfg_Acq2SubFlow=0\r\n"));
    ASSERT_EQ(Invoke(ids::Cmd_Acq2), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Acq2); }, 40000)) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_Acq2)) << Log();
    EXPECT_EQ(CorrectedKinds(), (std::vector<uint32_t>{kDark, kLight}));
    EXPECT_EQ(Sent(0x08).size(), 0u);
}

TEST_P(CorvoAcquireTest, FreeSyncWithoutPanelOffsetHandsThreeFramesInTheirSlotsOrder)
{
    ASSERT_TRUE(Ready(12, [](SimCorvoFields& f) { f.triggerMode = 5; }));
    ASSERT_EQ(Invoke(ids::Cmd_ClearAcq), 1);
    // The three frames, not the acquisition's end (the cycle's time limit
    // after them is many seconds of ticks).
    ASSERT_TRUE(RunUntil([&] { return CorrectedKinds().size() >= 3; }, 40000)) << Log();
    ASSERT_TRUE(Run(500));
    EXPECT_EQ(CorrectedKinds(), (std::vector<uint32_t>{kDark, kLight, kThird}));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::StartCalibration: Push Image"));
}

TEST_P(CorvoAcquireTest, Acq2OfProduct45SwitchesSelfCaptureOnFirst)
{
    ASSERT_TRUE(Ready(45, [](SimCorvoFields& f) {
        f.triggerMode = 3;
        f.prepCapMode = 1;
        f.selfCapEnable = 1;
    }));
    ASSERT_EQ(Invoke(ids::Cmd_Acq2), 1);
    ASSERT_TRUE(RunUntil([&] { return !Sent(0x26).empty(); }, 10000)) << Log();
    const std::vector<int32_t> commands = Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], 0x08);
    EXPECT_EQ(Sent(0x08)[0].payload, (std::vector<uint8_t>{1, 5, 0, 0, 0, 0}));
    EXPECT_EQ(commands[1], 0x26);
}

TEST_P(CorvoAcquireTest, InnerAcq2OfProduct51SendsTheExposureWindowOnly)
{
    ASSERT_TRUE(Ready(51, [](SimCorvoFields& f) {
        f.triggerMode = 1;
        f.selfCapEnable = 1;
        f.expWindowMs = 1200;
    }));
    ASSERT_EQ(Invoke(ids::Cmd_Acq2), 1);
    ASSERT_TRUE(RunUntil([&] { return !Sent(0x26).empty(); }, 10000)) << Log();
    EXPECT_EQ(Commands()[0], 0x26);
    EXPECT_EQ(Sent(0x26)[0].payload, (std::vector<uint8_t>{0x04, 0xB0}));
}

TEST_P(CorvoAcquireTest, SingleRefusedWithC0BreaksTheAcquisitionAndFails)
{
    ASSERT_TRUE(Ready());
    panel->AddFault(SimCorvoFault::ResultByte(0x02, 0xC0));
    ASSERT_EQ(Invoke(ids::Cmd_ForceSingleAcq), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_ForceSingleAcq); }, 10000)) << Log();
    EXPECT_EQ(FailedWith(ids::Cmd_ForceSingleAcq), 1013);
    ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kReady; }, 5000)) << Log();
}

TEST_P(CorvoAcquireTest, ContinuousAcquisitionUnderSoftwarePostOffsetFailsWithoutStateChange)
{
    ASSERT_TRUE(Ready(12, {}, "[Calibration]\r\nCfg_DefaultCorrectOption=131072\r\n"));
    ASSERT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0x20000);
    ASSERT_EQ(InvokeWith(ids::Cmd_ForceContinuousAcq, {3}), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_ForceContinuousAcq); }, 2000)) << Log();
    EXPECT_EQ(FailedWith(ids::Cmd_ForceContinuousAcq), 22);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_TRUE(Sent(0x03).empty());
}

TEST_P(CorvoAcquireTest, StoppedSequenceLeavesSixSecondsAfterItsLastImage)
{
    ASSERT_TRUE(Ready());
    // No end push: the driver's own limit ends the sequence.
    panel->AddFault(SimCorvoFault::NoPushes(0x04));
    SimCorvoAcquisition plan = panel->Acquisition();
    plan.sequenceIntervalMs = 1000;
    panel->SetAcquisition(plan);
    ASSERT_EQ(InvokeWith(ids::Cmd_ForceContinuousAcq, {0}), 1);
    ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kSequenceRunning; }, 5000)) << Log();
    ASSERT_TRUE(Run(1000));
    ASSERT_EQ(Invoke(ids::Cmd_StopAcq), 1);
    ASSERT_TRUE(RunUntil([&] { return !Sent(0x04).empty(); }, 1000));
    ASSERT_TRUE(RunUntil([&] { return MachineState() != corvostate::kSequenceRunning; }, 10000)) << Log();
    ASSERT_FALSE(panel->StreamedFrames().empty());
    const uint32_t left = platform::GetTickCount() - panel->StreamedFrames().back().tick;
    EXPECT_GE(left, 6000u);
    EXPECT_LE(left, 6500u);
    // The stop took over the running command: its success ends the
    // sequence, which gets no event of its own.
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_StopAcq); }, 10000)) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_StopAcq));
    EXPECT_FALSE(Ended(ids::Cmd_ForceContinuousAcq));
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 5000)) << Log();
    EXPECT_GE(Calibration().FrameCount(), 1);
}

TEST_P(CorvoAcquireTest, SequenceWithoutStopWaitsThirtySecondsAfterItsLastImage)
{
    ASSERT_TRUE(Ready());
    panel->AddFault(SimCorvoFault::NoPushes(0x03));
    ASSERT_EQ(InvokeWith(ids::Cmd_ForceContinuousAcq, {2}), 1);
    ASSERT_TRUE(RunUntil([&] { return panel->StreamedFrames().size() == 2; }, 5000)) << Log();
    ASSERT_TRUE(RunUntil([&] { return MachineState() != corvostate::kSequenceRunning; }, 40000)) << Log();
    const uint32_t left = platform::GetTickCount() - panel->StreamedFrames().back().tick;
    EXPECT_GE(left, 30000u);
    EXPECT_LE(left, 30500u);
}

TEST_P(CorvoAcquireTest, PanelBusyInReadyEndsAfterItsLimit)
{
    for (const auto& [product, limit] : std::vector<std::pair<int32_t, uint32_t>>{{12, 90000u}, {51, 270000u}}) {
        SCOPED_TRACE(product);
        ASSERT_TRUE(Ready(product));
        // The panel starts its own pre-offset run: busy.
        panel->Push(0xEB, {236, 2});
        ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kBusyInReady; }, 2000)) << Log();
        const uint32_t busy = platform::GetTickCount();
        ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kReady; }, limit + 5000)) << Log();
        const uint32_t left = platform::GetTickCount() - busy;
        EXPECT_GE(left, limit - 100);
        EXPECT_LE(left, limit + 500);
        EXPECT_TRUE(Contains(Log(), "CDetectorQ2::FPD Busy state Timeout."));
        DestroyNow();
    }
}

TEST_P(CorvoAcquireTest, DestroyingTheDriverEndsTheSelfCapturePollAndTheCleanupPauseAtOnce)
{
    // A silent panel holds the poll up to 5999 ms; an answered one the
    // cleanup pause of 60000 ms after it.
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "poll" : "pause");
        ASSERT_TRUE(Ready(45, [](SimCorvoFields& f) {
            f.triggerMode = 3;
            f.prepCapMode = 1;
            f.selfCapEnable = 1;
        }, "Cfg_CleanupProcessTime=60000\r\n"));
        if (silent) panel->AddFault(SimCorvoFault::Silent(0x08));
        ASSERT_EQ(Invoke(ids::Cmd_Acq2), 1);
        ASSERT_TRUE(RunUntil([&] { return !Sent(0x08).empty(); }, 2000)) << Log();
        ASSERT_TRUE(Run(100));
        // The tick moves while the driver goes, a step at a time and only
        // while its threads are parked: the wait, did it go on, would hold
        // the teardown for seconds of it.
        const uint32_t moved = FakeMsOfTeardown(5000);
        EXPECT_LT(moved, 3000u);
        EXPECT_TRUE(Sent(0x26).empty());
        panel->ClearFaults();
    }
}

TEST_P(CorvoAcquireTest, DarkFrameRequestAfterTheImageTakesTheHardwarePostOffsetFrame)
{
    // No pause before the request is posted: the plug-in's thread follows
    // real time, the cycle the fake tick.
    ASSERT_TRUE(Ready(12, {}, "Cfg_PostOffsetStart_DelayTime=0\r\n"));
    // The plug-in asks for a dark frame for its post-offset after the image.
    SimCaliRequest request;
    request.kind = SimCaliRequest::Kind::DarkImage;
    request.afterFrame = 1;
    request.value = 500;
    request.type = 0;
    Calibration().ScriptRequest(request);
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), 1);
    // The tick stands still from the image's hand-over until the request is
    // made, as it does on a panel whose cycle outlasts the plug-in's work.
    ASSERT_TRUE(RunUntil([&] { return Calibration().FrameCount() >= 1; }, 10000)) << Log();
    ASSERT_TRUE(WaitUntil([&] { return !Calibration().RequestResults().empty(); }, 20000));
    // Both frames are in by now; the acquisition then ends at its cycle's
    // limit, which coarse steps reach without settling the threads thousands
    // of times.
    ASSERT_TRUE(RunUntil([&] { return Sent(0x20).size() == 1 && panel->StreamedFrames().size() == 2; }, 10000))
        << Log();
    SettledTickSteps coarse = Steps();
    coarse.stepMs = 500;
    ASSERT_TRUE(coarse.RunUntil([&] { return Ended(ids::Cmd_StartAcq); }, 40000)) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_StartAcq)) << Log();
    const std::vector<SimCorvoLogEntry> post = Sent(0x20);
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(post[0].payload, (std::vector<uint8_t>{0x01, 0xF4}));
    // The light frame, then the post-offset frame.
    ASSERT_TRUE(Calibration().WaitDelivered(20000));
    EXPECT_EQ(Calibration().FrameCount(), 2);
    EXPECT_EQ(panel->StreamedFrames().size(), 2u);
}

TEST_P(CorvoAcquireTest, AnswerFaultsEndTheStepWithTheirCodeOrAtItsLimit)
{
    // The frames would end an acquisition whatever its answers did: the
    // answer faults are tried on requests that stream none.
    struct FaultCase {
        const char* name;
        int32_t command;
        std::vector<SimCorvoFault> faults;
        int32_t failure; ///< the task's code, 0 for success
    };
    const auto noFrames = [](uint8_t cmd, SimCorvoFault fault) {
        return std::vector<SimCorvoFault>{SimCorvoFault::NoFrames(cmd), std::move(fault)};
    };
    const FaultCase cases[] = {
        {"ClearAcqSilent", ids::Cmd_ClearAcq, noFrames(0x06, SimCorvoFault::Silent(0x06)), 24},
        {"ClearAcqRefusedAtFirst", ids::Cmd_ClearAcq, {SimCorvoFault::ResultByte(0x06, 0xB2)}, 1011},
        {"ClearAcqOneAnswerOnly", ids::Cmd_ClearAcq, noFrames(0x06, SimCorvoFault::Silent(0x06, 1)), 24},
        {"ClearOneAnswerOnly", ids::Cmd_Clear, {SimCorvoFault::Silent(0x05, 1)}, 24},
        {"ClearAnsweredTwiceOver", ids::Cmd_Clear, {SimCorvoFault::Duplicate(0x05)}, 0},
        {"SingleTooLate", ids::Cmd_ForceSingleAcq, noFrames(0x02, SimCorvoFault::Late(0x02, 7000)), 24},
        {"SingleWithoutItsDelay", ids::Cmd_ForceSingleAcq, {SimCorvoFault::TruncatePayload(0x02, 0)}, 0},
    };
    ASSERT_TRUE(Ready());
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        panel->ClearFaults();
        for (const SimCorvoFault& fault : c.faults) panel->AddFault(fault);
        ForgetEvents();
        ASSERT_EQ(Invoke(c.command), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(c.command); }, 40000)) << Log();
        EXPECT_EQ(FailedWith(c.command), c.failure == 0 ? -1 : c.failure);
        if (c.failure == 0) {
            EXPECT_TRUE(Succeeded(c.command));
        }
        // One end per task, and the machine back in Ready for the next.
        ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kReady; }, 40000)) << Log();
        ASSERT_TRUE(Run(8000));
        size_t ends = 0;
        for (const RecordedEvent& e : Events())
            if ((e.eventId == 4 || e.eventId == 5) && e.param1 == c.command) ++ends;
        EXPECT_EQ(ends, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, CorvoAcquireTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "V2" : "V1"; });

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
