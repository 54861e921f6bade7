// The image path end to end: the simulated panel streams frames, loses
// packets and re-sends them as the driver asks; the detector's own machine
// runs its rows from Ready (a begin there is a panel-started exposure)
// through the reception, the re-requests and the hand-over of the frame to
// a counting mode. Lost once: asked for once and the frame reaches the mode
// pixel-exact; lost every time: asked for as often as the retransfer count
// allows, then the no-image event and the task's failure; a held frame goes
// to the client as an orphan; silence ends in the no-image event; and,
// under ThreadSanitizer, a stream of lossy frames reaches the mode once
// each, in order.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "drivers/corvo/tests/CorvoImageFixture.h"
#include "framework/attributes/AttrValue.h"
#include "platform/clock/TickClock.h"

namespace corvo {
namespace corvotest {
namespace {

class CorvoImageEndToEnd : public CorvoImageTest {
protected:
    // The machine runs (not parked): from Ready, on the detector's own rows.
    void SetUp() override
    {
        CorvoReceiveTest::SetUp();
        if (HasFatalFailure()) return;
        PrepareComposers();
        auto mode = std::make_unique<FakeAcquireMode>(1, FakeAcquireMode::Keep::kBytes);
        m_mode = mode.get();
        m_detector->Modes().Preset(std::move(mode)); // in place of the first Normal mode
        m_detector->Shared().currentCommand.store(ids::Cmd_StartAcq);
        // The panel counts as heard from now: the command-channel watch in
        // Ready does not take it for silent.
        m_detector->Shared().lastAnswerTick.store(platform::GetTickCount());
        m_detector->SetMachineState(static_cast<int32_t>(corvostate::kReady));
    }

    void Stream(uint8_t kind, uint16_t frame, std::vector<int32_t> drop = {})
    {
        simcorvo::SimCorvoFrameJob job;
        job.imageKind = kind;
        job.frameNo = frame;
        job.drop = std::move(drop);
        panel->StreamFrame(job);
    }
    void ChangeSettings(const std::function<void(simcorvo::SimCorvoSettings&)>& change)
    {
        simcorvo::SimCorvoSettings settings = panel->Settings();
        change(settings);
        panel->SetSettings(settings);
    }
    /// The packet re-requests the panel took: {first, last}.
    std::vector<std::pair<int32_t, int32_t>> PacketRequests()
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const simcorvo::SimCorvoReRequest& r : panel->ReRequests())
            if (r.command == 0x07) out.emplace_back(r.first, r.last);
        return out;
    }
    std::vector<uint16_t> Pixels(uint16_t frame) { return panel->FramePixels(simcorvo::SimCorvoStream::Main, frame); }
    static bool SamePixels(const FakeAcquireMode::Frame& frame, const std::vector<uint16_t>& pixels)
    {
        return frame.bytes.size() == pixels.size() * 2 &&
               std::memcmp(frame.bytes.data(), pixels.data(), frame.bytes.size()) == 0;
    }

    FakeAcquireMode* m_mode = nullptr;
};

TEST_F(CorvoImageEndToEnd, PacketsLostOnceAreAskedForOnceAndTheFrameReachesTheModePixelExact)
{
    Stream(0x22, 12, {10, 11, 12});
    ASSERT_TRUE(WaitUntil([&] { return m_mode->Count() == 1; })) << FirstViolation();
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(PacketRequests(), (std::vector<std::pair<int32_t, int32_t>>{{8, 12}}));
    const std::vector<FakeAcquireMode::Frame> frames = m_mode->Frames();
    EXPECT_EQ(frames[0].number, 12);
    EXPECT_EQ(frames[0].kind, 0xAB22);
    EXPECT_TRUE(SamePixels(frames[0], Pixels(12)));
    // Begin, the incomplete end, the end after the re-send.
    const std::vector<simcorvo::SimCorvoAck> acks = panel->Acks();
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(acks[1].byte24, 1);
    EXPECT_EQ(acks[2].controlType, 2);
    EXPECT_EQ(acks[2].byte24, 0);
    EXPECT_FALSE(panel->HeldFrame().held);
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

TEST_F(CorvoImageEndToEnd, PacketsLostEveryTimeAreAskedForRetransferCountTimesThenTheAcquisitionFails)
{
    m_detector->WriteAttrInt(ids::Cfg_RetransferCount, 2);
    ChangeSettings([](simcorvo::SimCorvoSettings& s) { s.lostAlways = {10, 11, 12}; });
    m_client.Clear();
    Stream(0x22, 13);
    RecordedEvent noImage;
    ASSERT_TRUE(AwaitEvent(ids::Evt_AcqTimeout, noImage)) << FirstViolation();
    ASSERT_TRUE(WaitUntil([&] { return !m_client.EventsOf(ids::Evt_TaskFailed).empty(); }));
    const RecordedEvent failed = m_client.EventsOf(ids::Evt_TaskFailed).front();
    EXPECT_EQ(failed.param1, ids::Cmd_StartAcq);
    EXPECT_EQ(failed.param2, 22);
    ASSERT_TRUE(Quiet());
    // Asked for twice, and not again after the failure.
    EXPECT_EQ(PacketRequests(), (std::vector<std::pair<int32_t, int32_t>>{{8, 12}, {8, 12}}));
    EXPECT_EQ(m_mode->Count(), 0u);
    EXPECT_EQ(m_client.CountOf(ids::Evt_AcqTimeout), 1u);
    ASSERT_TRUE(Settled());
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(PacketRequests().size(), 2u);
}

TEST_F(CorvoImageEndToEnd, AHeldFrameCompletedByItsResendGoesToTheClientAsOrphan)
{
    m_detector->Shared().orphanPending.store(true);
    m_client.Clear();
    Stream(0x22, 40, {3});
    RecordedEvent image;
    ASSERT_TRUE(AwaitEvent(ids::Evt_RetransferredImage, image)) << FirstViolation();
    EXPECT_EQ(image.pixels, Pixels(40));
    const FpdAttrEntry* serial = image.Property(ids::Enm_ImageTag_FpdSerialNo);
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(ReadTextField(serial->value.text), ReadTextField(Value(ids::Attr_UROM_SerialNo).text));
    const FpdAttrEntry* number = image.Property(ids::Enm_ImageTag_FrameNo);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->value.intValue, 40);
    // kMsgAcquisitionFinished ends the acquisition: back in Ready, no frame to the mode.
    ASSERT_TRUE(WaitUntil([&] { return m_detector->MachineState() == static_cast<int32_t>(corvostate::kReady); }));
    EXPECT_EQ(Posted(corvomsg::kMsgAcquisitionFinished), 0u); // taken by a row
    EXPECT_EQ(m_mode->Count(), 0u);
    EXPECT_EQ(PacketRequests().size(), 1u);
}

TEST_F(CorvoImageEndToEnd, NoImageWithinTheTimeoutFiresTheNoImageEventAndFailsTheTask)
{
    m_detector->Shared().noImageTimeout.store(300);
    m_detector->Shared().lastImageTick.store(platform::GetTickCount());
    m_client.Clear();
    m_detector->SetMachineState(static_cast<int32_t>(corvostate::kReceivingImage));
    RecordedEvent noImage;
    ASSERT_TRUE(AwaitEvent(ids::Evt_AcqTimeout, noImage));
    ASSERT_TRUE(WaitUntil([&] { return !m_client.EventsOf(ids::Evt_TaskFailed).empty(); }));
    EXPECT_EQ(m_client.EventsOf(ids::Evt_TaskFailed).front().param2, 22);
    EXPECT_TRUE(PacketRequests().empty());
}

TEST_F(CorvoImageEndToEnd, AFrameBeginTakenAfterAContinuousRunsEndLeadsBackToItsEnd)
{
    // The begin messages of frames a slow plug-in held the machine through
    // are taken after the run's end: from between images into the image
    // wait (kReceivingImage), where a continuous run has no no-image watch. The machine
    // goes back and ends the run instead of waiting there for good.
    // A continuous acquisition's mode that hands nothing on.
    m_detector->Modes().Preset(std::make_unique<FakeAcquireMode>(corvomode::kSequence));
    m_detector->Shared().sequenceEnded.store(true);
    m_detector->SetMachineState(static_cast<int32_t>(corvostate::kBetweenCycleImages));
    m_detector->Post(corvomsg::kMsgImageDataBegins);
    ASSERT_TRUE(Settled());
    ASSERT_TRUE(WaitUntil([&] {
        return m_detector->MachineState() == static_cast<int32_t>(corvostate::kBetweenCycleImages);
    })) << "state " << m_detector->MachineState();
}

TEST_F(CorvoImageEndToEnd, LossyFramesStreamedWhileTheMachinePlansAndHandsOnReachTheModeOnceEachInOrder)
{
    constexpr uint32_t kFrames = 12;
    ChangeSettings([](simcorvo::SimCorvoSettings& s) {
        s.ackPaced = true;
        s.ackTimeoutMs = 60000;
        s.lossRate = 0.004;
        s.lossSeed = 11;
    });
    panel->SetNextFrameNumber(simcorvo::SimCorvoStream::Main, 100);
    simcorvo::SimCorvoFrameJob job;
    job.imageKind = 0x22;
    panel->StreamFrames(job, kFrames, 0);
    // The frames come in real time (the driver and the panel run on the
    // real tick here): under ThreadSanitizer on a loaded machine the stream
    // takes many seconds, so it is waited for while frames keep reaching the
    // mode, and a stall fails it.
    ASSERT_TRUE(WaitWhileGrowing([&] { return m_mode->Count(); }, kFrames))
        << m_mode->Count() << " " << FirstViolation();
    ASSERT_TRUE(Quiet());
    const std::vector<FakeAcquireMode::Frame> frames = m_mode->Frames();
    ASSERT_EQ(frames.size(), size_t{kFrames});
    for (uint32_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(frames[i].number, 100 + i) << "handed on twice, lost or out of order";
        EXPECT_TRUE(SamePixels(frames[i], Pixels(static_cast<uint16_t>(100 + i)))) << i;
    }
    int32_t lost = 0;
    for (const simcorvo::SimCorvoStreamedFrame& f : panel->StreamedFrames()) lost += f.packetsLost;
    EXPECT_GT(lost, 0);
    EXPECT_FALSE(panel->ReRequests().empty());
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

} // namespace
} // namespace corvotest
} // namespace corvo
