// The image path end to end: Brisa.so loaded by name and created through its
// exports on a work directory that selects SimConnection (panel "q2") and
// SimCalibration, connected through Cmd_Connect, then fed image frames by the
// simulated panel, and watched through IDetector's events only. The whole
// run is on the fake tick, which the test moves in small steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2TestSupport.h"
#include "fpd/IDetector.h"
#include "framework/attributes/AttrValue.h"
#include "platform/clock/TickClock.h"
#include "sim/connection/SimConnectionControl.h"
#include "sim/q2panel/SimQ2PanelControl.h"
#include "testing/EventRecorder.h"
#include "testing/SimPanelPlugins.h"
#include "testing/TestWorkDir.h"
#include "testing/TickPump.h"

namespace q2 {

using namespace simq2;

namespace {

/// The driver's no-image time-out after construction, in ms.
constexpr uint32_t kNoImageMs = 30000;

class Q2ImageEndToEnd : public ::testing::Test {
protected:
    static constexpr uint32_t kStartTick = 0x300000;
    static constexpr uint32_t kRealWaitMs = 20000;
    static constexpr uint32_t kStepMs = 15;
    /// Fake time within which a streamed frame is out (below the no-image
    /// time-out, so that waiting for it cannot reset the channel).
    static constexpr uint32_t kDeliveryMs = 20000;
    /// Steps through a long silence.
    static constexpr uint32_t kSilenceStepMs = 500;

    void SetUp() override
    {
        m_plugins.Start(kSimQ2PanelControlExport, "Brisa.so", kStartTick);
        panel = m_plugins.panel;
    }

    void TearDown() override
    {
        if (detector != nullptr) MoveTickDuring([&] { m_plugins.destroy(detector); });
        detector = nullptr;
        m_plugins.Finish();
    }

    /// The detector of `product` on the panel of that product, connected;
    /// false when any step failed.
    bool CreateConnected(int32_t product)
    {
        SimQ2Identity identity;
        identity.productNo = product;
        if (!panel->SetIdentity(identity)) return false;
        Q2Config config;
        config.product = product;
        config.connectionLines = std::string("Cfg_RemoteIP=192.168.8.40\r\nCfg_USBConnStr=") + kSimQ2PanelName + "\r\n";
        m_dir = std::make_unique<TestWorkDir>(config.Text().c_str());
        MoveTickDuring([&] { detector = m_plugins.create(m_dir->Path().c_str(), &EventRecorder::Callback, 3); });
        if (detector == nullptr) return false;
        connection = m_plugins.findConnection(nullptr);
        if (connection == nullptr) return false;
        // The threads that wait on the tick when nothing is due. Counting
        // fewer (one still busy with its start) would let every step move
        // the tick on without it, until its waits time out under load.
        m_idleWaiters = SettledTickWaiters();
        if (!Run(100)) return false;
        if (detector->Invoke(ids::Cmd_Connect, nullptr, 0) != 1) return false;
        const bool connected = RunUntil([&] { return TaskSucceeded(ids::Cmd_Connect); }, 60000);
        // The image machine leaves its start-up state once a pass finds
        // nothing to deliver: the first complete frame makes one.
        return connected && Run(100);
    }

    bool TaskSucceeded(int32_t cmd)
    {
        for (const RecordedEvent& e : client.EventsOf(ids::Evt_TaskSucceed))
            if (e.param1 == cmd) return true;
        return false;
    }

    /// What the panel owes has reached the driver.
    bool Settle() { return SettlePanel(*panel, *connection, kRealWaitMs); }

    /// Moves the tick `ms` forward in steps of `step`, letting what fell due
    /// run after each.
    bool Run(uint32_t ms, uint32_t step = kStepMs) { return Steps(step).Run(ms); }

    /// Runs until `done` holds (each step waits until the plug-in's threads,
    /// which run on real time, have come to rest), for at most `maxMs` of
    /// fake time.
    bool RunUntil(const std::function<bool()>& done, uint32_t maxMs, uint32_t step = kStepMs)
    {
        return Steps(step).RunUntil(done, maxMs);
    }
    SettledTickSteps Steps(uint32_t step) { return {step, m_idleWaiters, [this] { return Settle(); }}; }

    /// Streams `job` and runs until `images` image events (Evt_Image) in all have
    /// come, or `maxMs` of fake time passed (a bound for a hang: the plug-in
    /// and the output work on real time between the steps).
    bool Stream(const SimQ2FrameJob& job, size_t images, uint32_t maxMs = kDeliveryMs)
    {
        panel->StreamFrame(job);
        return RunUntil([&] { return client.CountOf(ids::Evt_Image) >= images; }, maxMs);
    }

    /// The frame number the panel gave its last frame of `stream`.
    uint16_t LastFrameNo(SimQ2Stream stream)
    {
        uint16_t frame = 0;
        for (const SimQ2StreamedFrame& f : panel->StreamedFrames())
            if (f.stream == stream) frame = f.frameNo;
        return frame;
    }

    std::vector<RecordedEvent> Images()
    {
        std::vector<RecordedEvent> out;
        for (RecordedEvent& e : client.Events())
            if (e.hasImage) out.push_back(e);
        return out;
    }

    EventRecorder client;
    fpdtest::SimPanelPlugins<ISimQ2PanelControl> m_plugins;
    ISimQ2PanelControl* panel = nullptr;
    ISimConnectionControl* connection = nullptr;
    std::unique_ptr<TestWorkDir> m_dir;
    IDetector* detector = nullptr;
    int m_idleWaiters = 0;
};

SimQ2FrameJob Job(uint8_t kind)
{
    SimQ2FrameJob job;
    job.imageKind = kind;
    return job;
}

// --- Both line orders, preview and full ------------------------------------------

class Q2ImageEndToEndProduct : public Q2ImageEndToEnd, public ::testing::WithParamInterface<int32_t> {};

TEST_P(Q2ImageEndToEndProduct, PreviewAndFullFramesArriveExactlyAndInOrder)
{
    ASSERT_TRUE(CreateConnected(GetParam()));
    const SimQ2Geometry g = panel->Geometry();
    panel->StreamFrame(Job(0x11));
    ASSERT_TRUE(RunUntil([&] { return client.CountOf(ids::Evt_PreviewImage) == 1; }, kDeliveryMs));
    const uint16_t previewNo = LastFrameNo(SimQ2Stream::Preview);
    ASSERT_TRUE(Stream(Job(0x22), 1));
    const uint16_t fullNo = LastFrameNo(SimQ2Stream::Main);

    const std::vector<RecordedEvent> images = Images();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].eventId, ids::Evt_PreviewImage);
    EXPECT_EQ(images[0].width, g.previewWidth);
    EXPECT_EQ(images[0].height, g.previewHeight);
    EXPECT_TRUE(images[0].pixels == panel->FramePixels(SimQ2Stream::Preview, previewNo));
    EXPECT_EQ(images[1].eventId, ids::Evt_Image);
    EXPECT_EQ(images[1].width, g.width);
    EXPECT_EQ(images[1].height, g.height);
    EXPECT_TRUE(images[1].pixels == panel->FramePixels(SimQ2Stream::Main, fullNo));
    ASSERT_NE(images[1].Property(32769), nullptr);
    EXPECT_EQ(images[1].Property(32769)->value.intValue, fullNo);

    // Every control frame was echoed whole, marked, and none as incomplete.
    const std::vector<SimQ2Ack> acks = panel->Acks();
    ASSERT_EQ(acks.size(), 4u);
    for (const SimQ2Ack& a : acks) {
        EXPECT_EQ(a.byte23, 1);
        EXPECT_EQ(a.byte24, 0);
        EXPECT_EQ(a.length, 34);
    }
    EXPECT_TRUE(panel->Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Products, Q2ImageEndToEndProduct, ::testing::Values(12, 6),
                         [](const auto& info) { return "Product" + std::to_string(info.param); });

// --- Frames the panel spoils ------------------------------------------------------

struct SpoiltCase {
    const char* name;
    std::function<void(SimQ2FrameJob&, const SimQ2Geometry&)> spoil;
};

void PrintTo(const SpoiltCase& c, std::ostream* out) { *out << c.name; }

class Q2ImageEndToEndSpoilt : public Q2ImageEndToEnd, public ::testing::WithParamInterface<SpoiltCase> {};

TEST_P(Q2ImageEndToEndSpoilt, IsAcknowledgedIncompleteNeverDeliveredAndTheSilenceResetsTheChannel)
{
    // Dual drive: the row codes matter.
    ASSERT_TRUE(CreateConnected(6));
    const SimQ2Geometry g = panel->Geometry();
    ASSERT_TRUE(Stream(Job(0x22), 1));

    SimQ2FrameJob spoilt = Job(0x22);
    GetParam().spoil(spoilt, g);
    panel->StreamFrame(spoilt);
    ASSERT_TRUE(RunUntil([&] { return panel->Acks().size() == 4; }, kDeliveryMs));
    EXPECT_EQ(panel->Acks().back().controlType, 2);
    EXPECT_EQ(panel->Acks().back().byte24, 1);

    // Nothing more arrives: the channel is reset once the time-out passed.
    ASSERT_TRUE(
        RunUntil([&] { return client.CountOf(ids::Evt_AcqTimeout) != 0; }, kNoImageMs + 1000, kSilenceStepMs));
    EXPECT_EQ(client.CountOf(ids::Evt_Image), 1u);

    // The next frame is composed from scratch and delivered exactly.
    ASSERT_TRUE(Stream(Job(0x22), 2));
    const std::vector<RecordedEvent> images = client.EventsOf(ids::Evt_Image);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_TRUE(images[1].pixels == panel->FramePixels(SimQ2Stream::Main, LastFrameNo(SimQ2Stream::Main)));
    EXPECT_EQ(panel->Acks().back().byte24, 0);
}

const SpoiltCase kSpoilt[] = {
    {"MissingPacket", [](SimQ2FrameJob& j, const SimQ2Geometry&) { j.drop = {3}; }},
    {"OddRowCodeBeyondTheFrame",
     [](SimQ2FrameJob& j, const SimQ2Geometry& g) { j.rowCode = {{5, static_cast<uint16_t>(2 * g.height + 1)}}; }},
    {"PacketNumberBeyondTheCount",
     [](SimQ2FrameJob& j, const SimQ2Geometry& g) { j.packetNo = {{5, static_cast<uint16_t>(g.packetCount)}}; }},
    {"ShortPacket", [](SimQ2FrameJob& j, const SimQ2Geometry&) { j.lengthDelta = {{5, -2}}; }},
    {"LongPacket", [](SimQ2FrameJob& j, const SimQ2Geometry&) { j.lengthDelta = {{5, 2}}; }},
};
INSTANTIATE_TEST_SUITE_P(Knobs, Q2ImageEndToEndSpoilt, ::testing::ValuesIn(kSpoilt),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Frames that arrive out of shape but whole ------------------------------------

TEST_F(Q2ImageEndToEnd, ALatePacketCompletesItsFrameWhichGoesOutBeforeTheNext)
{
    ASSERT_TRUE(CreateConnected(12));
    ASSERT_TRUE(Stream(Job(0x22), 1));
    SimQ2FrameJob late = Job(0x22);
    late.late = {2};
    panel->StreamFrame(late);
    ASSERT_TRUE(RunUntil([&] { return panel->Acks().size() == 4; }, kDeliveryMs));
    EXPECT_EQ(panel->Acks().back().byte24, 1);
    const uint16_t lateNo = LastFrameNo(SimQ2Stream::Main);
    ASSERT_TRUE(Stream(Job(0x22), 3));
    const uint16_t nextNo = LastFrameNo(SimQ2Stream::Main);

    const std::vector<RecordedEvent> images = client.EventsOf(ids::Evt_Image);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[1].Property(32769)->value.intValue, lateNo);
    EXPECT_TRUE(images[1].pixels == panel->FramePixels(SimQ2Stream::Main, lateNo));
    EXPECT_EQ(images[2].Property(32769)->value.intValue, nextNo);
    EXPECT_TRUE(images[2].pixels == panel->FramePixels(SimQ2Stream::Main, nextNo));
}

TEST_F(Q2ImageEndToEnd, DuplicatedAndSwappedPacketsStillGiveTheFrame)
{
    ASSERT_TRUE(CreateConnected(6));
    SimQ2FrameJob job = Job(0x22);
    job.duplicate = {0, 7};
    job.swap = {{1, 4}};
    ASSERT_TRUE(Stream(job, 1));
    const std::vector<RecordedEvent> images = client.EventsOf(ids::Evt_Image);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(images[0].pixels == panel->FramePixels(SimQ2Stream::Main, LastFrameNo(SimQ2Stream::Main)));
    for (const SimQ2Ack& a : panel->Acks()) EXPECT_EQ(a.byte24, 0);
}

TEST_F(Q2ImageEndToEnd, ControlFramesLongerThanTheEchoBufferAreNeitherTakenNorEchoed)
{
    ASSERT_TRUE(CreateConnected(12));
    ASSERT_TRUE(Stream(Job(0x22), 1));
    SimQ2FrameJob oversized = Job(0x22);
    oversized.controlLength = 1600;
    panel->StreamFrame(oversized);
    ASSERT_TRUE(Run(300));
    EXPECT_EQ(panel->Acks().size(), 2u);
    EXPECT_EQ(client.CountOf(ids::Evt_Image), 1u);

    // What the receive side kept of that frame is either delivered at the
    // next frame's end or dropped when the silent channel is reset; either
    // way the channel comes back and the frame after is exact.
    panel->StreamFrame(Job(0x22));
    ASSERT_TRUE(RunUntil([&] { return panel->Acks().size() == 4; }, kDeliveryMs));
    const auto settled = [&] {
        return client.CountOf(ids::Evt_Image) >= 2 || client.CountOf(ids::Evt_AcqTimeout) != 0;
    };
    ASSERT_TRUE(RunUntil(settled, kDeliveryMs) || RunUntil(settled, kNoImageMs + 1000, kSilenceStepMs));
    const size_t before = client.CountOf(ids::Evt_Image);
    ASSERT_TRUE(Stream(Job(0x22), before + 1));
    const std::vector<RecordedEvent> images = client.EventsOf(ids::Evt_Image);
    EXPECT_TRUE(images.back().pixels == panel->FramePixels(SimQ2Stream::Main, LastFrameNo(SimQ2Stream::Main)));
    for (const SimQ2Ack& a : panel->Acks()) EXPECT_EQ(a.length, 34);
}

} // namespace

} // namespace q2
