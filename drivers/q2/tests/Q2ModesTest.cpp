// The acquisition modes of CDetectorQ2: the records they hand to the
// calibration plug-in, the events they post, the correction options they
// switch to, the default-mode rule, and modes replaced while frames stream.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "drivers/q2/detector/Q2Ids.h"
#include "drivers/q2/modes/CreateGridFile.h"
#include "drivers/q2/modes/FreeSyncAcquire.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "drivers/q2/modes/SequenceAcquire.h"
#include "drivers/q2/tests/Q2ImageFixture.h"

namespace {

using Access = CDetectorQ2TestAccess;

Q2FrameTag Tag()
{
    Q2FrameTag tag;
    tag.imageId = 0x0A0B0C0D;
    tag.exposureLine = 321;
    tag.exposureStatus = 4;
    return tag;
}

struct ModeRecordCase {
    const char* name;
    int32_t mode;
    int32_t triggerMode;
    int32_t innerSubFlow;
    uint16_t line;
    uint8_t status;
    uint32_t posted;
};

class Q2ModeRecordTest : public Q2ImageFixture, public ::testing::WithParamInterface<ModeRecordCase> {};

TEST_P(Q2ModeRecordTest, HandsTheFrameOnWithItsRecordAndPostsWhenDelivered)
{
    const ModeRecordCase& c = GetParam();
    CDetectorQ2& d = Create(12);
    Access::ParkMainMachine(d, 2);
    Access::ExposureDelay(d) = 40;
    d.WriteAttrInt(q2id::kAttrUromTriggerMode, c.triggerMode);
    d.WriteAttrInt(q2id::kAttrUromInnerSubFlow, c.innerSubFlow);
    AcquireImgMode* mode = nullptr;
    switch (c.mode) {
    case NormalAcquire::kMode: mode = new NormalAcquire(&d); break;
    case FreeSyncAcquire::kMode: mode = new FreeSyncAcquire(&d); break;
    case SequenceAcquire::kMode: mode = new SequenceAcquire(&d); break;
    default: mode = new CreateGridFile(&d); break;
    }
    // A Normal mode installed over the constructor's Normal mode would be
    // dropped as the same id: another mode goes in between.
    if (c.mode == NormalAcquire::kMode) d.SetAcquireImgMode(new SequenceAcquire(&d));
    d.SetAcquireImgMode(mode);
    ASSERT_EQ(d.CurrentModeId(), c.mode);
    const uint8_t pixels[6] = {9, 8, 7, 6, 5, 4};
    d.AcqMode()->OnImage(65535, pixels, 6, 0xAB23, Tag());
    const std::vector<SimCaliFrame> frames = Calibration().Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, std::vector<uint8_t>(pixels, pixels + 6));
    const FpdCaliFrameInfo& info = frames[0].info;
    EXPECT_EQ(uint32_t{info.frameNumber}, 65535u);
    EXPECT_EQ(uint32_t{info.frameKind}, 0xAB23u);
    EXPECT_EQ(uint32_t{info.exposureDelay}, 40u);
    EXPECT_EQ(uint16_t{info.exposureLine}, c.line);
    EXPECT_EQ(uint8_t{info.exposureStatus}, c.status);
    EXPECT_EQ(uint32_t{info.imageId}, 0x0A0B0C0Du);
    Access::PostedToMain(d);
    d.AcqMode()->OnAcquireEnd();
    EXPECT_EQ(Access::PostedToMain(d), std::vector<uint32_t>{c.posted});
}

const ModeRecordCase kModeRecordCases[] = {
    {"NormalOutsideCycleKeepsTheImageIdOnly", NormalAcquire::kMode, 2, 1, 0xFFFF, 0xFF, 52},
    {"NormalInAnotherInnerFlowKeepsTheImageIdOnly", NormalAcquire::kMode, 1, 0, 0xFFFF, 0xFF, 52},
    {"NormalInCycleAcquisitionCopiesTheTag", NormalAcquire::kMode, 1, 1, 321, 4, 52},
    {"FreeSyncCopiesTheTag", FreeSyncAcquire::kMode, 5, 0, 321, 4, 52},
    {"SequenceKeepsTheImageIdOnly", SequenceAcquire::kMode, 2, 0, 0xFFFF, 0, 53},
    {"GridKeepsTheImageIdOnly", CreateGridFile::kMode, 2, 0, 0xFFFF, 0, 52},
};
INSTANTIATE_TEST_SUITE_P(Modes, Q2ModeRecordTest, ::testing::ValuesIn(kModeRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct GridCase {
    const char* name;
    int32_t recorded;
    bool prepAcq2;
    int32_t option;
};

class Q2GridOptionTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(Q2GridOptionTest, AddsGainAndDefectWhereTheOffsetIsDone)
{
    const GridCase& c = GetParam();
    EXPECT_EQ(CreateGridFile::GridOption(c.recorded, c.prepAcq2), c.option);
}

const GridCase kGridCases[] = {
    {"PanelPreOffset", 0x1, false, 0x15},
    {"PanelPostOffset", 0x2 | 0x40004, false, 0x16},
    {"PlugInPreOffset", 0x10000, false, 0x150000},
    {"PlugInPostOffset", 0x20000 | 0x100000, true, 0x160000},
    {"MixtureUnderPrepAcq2", 0x10001, true, 0x150000},
    {"MixtureOtherwise", 0x10001, false, 0x160000},
    {"NoOffset", 0, false, 0x160000},
};
INSTANTIATE_TEST_SUITE_P(Options, Q2GridOptionTest, ::testing::ValuesIn(kGridCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q2ImageFixture, TheGridModeSwitchesTheOptionAndRestoresIt)
{
    CDetectorQ2& d = Create(12);
    d.WriteAttrInt(q2id::kAttrConnStateCmdCh, 1);
    d.WriteAttrInt(q2id::kAttrCurrentCorrectOption, 0x20000);
    d.WriteAttrInt(q2id::kAttrUromTriggerMode, q2id::kTriggerModePrep);
    d.WriteAttrInt(q2id::kAttrUromPrepCapMode, q2id::kPrepCapModeAcq2);
    d.SetAcquireImgMode(new CreateGridFile(&d));
    EXPECT_EQ(d.ReadAttrInt(q2id::kAttrCurrentCorrectOption), 0x160000);
    EXPECT_TRUE(Contains(m_dir->Log(), "RecordCalibrationMode:0x20000 "));
    d.InstallDefaultMode();
    EXPECT_EQ(d.ReadAttrInt(q2id::kAttrCurrentCorrectOption), 0x20000);
    std::vector<std::string> options;
    for (const std::string& call : Calibration().Calls())
        if (call.rfind("SetCorrectOption(", 0) == 0) options.push_back(call);
    EXPECT_EQ(options, (std::vector<std::string>{"SetCorrectOption(1441792)", "SetCorrectOption(131072)"}));
}

struct DefaultModeCase {
    const char* name;
    int32_t triggerMode;
    int32_t mode;
};

class Q2DefaultModeTest : public Q2ImageFixture, public ::testing::WithParamInterface<DefaultModeCase> {};

TEST_P(Q2DefaultModeTest, FollowsTheTriggerMode)
{
    CDetectorQ2& d = Create(12);
    d.SetAcquireImgMode(new SequenceAcquire(&d));
    d.WriteAttrInt(q2id::kAttrUromTriggerMode, GetParam().triggerMode);
    d.InstallDefaultMode();
    EXPECT_EQ(d.CurrentModeId(), GetParam().mode);
}

const DefaultModeCase kDefaultModeCases[] = {
    {"FreeSyncTrigger", 5, FreeSyncAcquire::kMode},
    {"InnerTrigger", 1, NormalAcquire::kMode},
    {"SoftTrigger", 2, NormalAcquire::kMode},
};
INSTANTIATE_TEST_SUITE_P(Triggers, Q2DefaultModeTest, ::testing::ValuesIn(kDefaultModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Modes replaced while frames stream ----------------------------------------

TEST_F(Q2ImageFixture, ModesReplacedFromAnotherThreadWhileFramesStream)
{
    CDetectorQ2& d = Create(12);
    constexpr uint16_t kFrames = 24;
    std::atomic<bool> streaming{true};
    std::atomic<int32_t> installs{0};
    std::thread installer([&] {
        int32_t id = 20;
        while (streaming.load()) {
            d.SetAcquireImgMode(new CountingMode(&d, id, m_counters));
            installs.fetch_add(1);
            id = id == 20 ? 21 : 20;
            std::this_thread::yield();
        }
    });
    for (uint16_t f = 1; f <= kFrames; ++f) {
        // Keeps the frames in flight below the composer's 12 slots.
        ASSERT_TRUE(WaitUntil([&] { return d.Composer().MainInUse() < 8; }));
        SendFrame(0x22, f);
    }
    EXPECT_TRUE(WaitUntil([&] { return d.Composer().IsIdle(); }, 20000));
    streaming.store(false);
    installer.join();

    // Every frame reached the mode that was current when it went out; no
    // frame was lost to a swap.
    EXPECT_TRUE(WaitUntil([&] { return m_counters.frames.load() + Calibration().FrameCount() == kFrames; }));
    EXPECT_EQ(m_counters.frames.load() + Calibration().FrameCount(), kFrames);
    // One Enter per installation, one Leave per replaced mode; the replaced
    // ones are gone once nobody uses them.
    EXPECT_EQ(m_counters.enters.load(), installs.load());
    EXPECT_EQ(m_counters.leaves.load(), installs.load() - 1);
    EXPECT_EQ(m_counters.deleted.load(), installs.load() - 1);
    for (const SentAck& a : Acks()) EXPECT_EQ(a.byte24, 0);
}

TEST_F(Q2ImageFixture, ModesReplacedWhileCorrectedFramesComeBackOnThePlugInsThread)
{
    // Each mode hands its frames to the plug-in, so that OnImage (image
    // machine), OnAcquireEnd (plug-in thread), GetMode (this thread, at each
    // control frame) and the installations (another thread) overlap.
    CDetectorQ2& d = Create(12);
    d.SetAcquireImgMode(new CountingMode(&d, 21, m_counters, true));
    constexpr uint16_t kFrames = 16;
    std::atomic<bool> streaming{true};
    std::atomic<int32_t> installs{1};
    std::thread installer([&] {
        int32_t id = 20;
        while (streaming.load()) {
            d.SetAcquireImgMode(new CountingMode(&d, id, m_counters, true));
            installs.fetch_add(1);
            id = id == 20 ? 21 : 20;
            std::this_thread::yield();
        }
    });
    for (uint16_t f = 1; f <= kFrames; ++f) {
        ASSERT_TRUE(WaitUntil([&] { return d.Composer().MainInUse() < 8; }));
        SendFrame(0x22, f);
    }
    EXPECT_TRUE(WaitUntil([&] { return m_counters.acquireEnds.load() == kFrames; }, 20000));
    streaming.store(false);
    installer.join();

    // Every frame went to the plug-in once, came back, went out as an image
    // (or was counted as refused by a full output) and was told to the mode
    // current at that time.
    EXPECT_EQ(m_counters.frames.load(), kFrames);
    EXPECT_EQ(Calibration().FrameCount(), kFrames);
    EXPECT_EQ(m_counters.acquireEnds.load(), kFrames);
    const auto out = [&] { return m_client.EventsOf(1001).size() + d.RefusedImages(); };
    EXPECT_TRUE(WaitUntil([&] { return out() == kFrames; }));
    EXPECT_EQ(out(), size_t{kFrames});
    EXPECT_EQ(m_counters.enters.load(), installs.load());
    EXPECT_EQ(m_counters.leaves.load(), installs.load() - 1);
    // A replaced mode goes with the last call that still held it.
    EXPECT_TRUE(WaitUntil([&] { return m_counters.deleted.load() == installs.load() - 1; }));
    EXPECT_EQ(m_counters.deleted.load(), installs.load() - 1);
}

} // namespace
