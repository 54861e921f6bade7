// The Corvo acquisition modes on the detector object with SimCalibration:
// the record each mode hands the plug-in (a table of modes and what the panel
// reported), the message each corrected frame posts, the offset run's skips
// and count, the correction option each template run switches to and back,
// and the modes installed by id.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/modes/CorvoModes.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"
#include "fpd/FpdCaliFrameInfo.h"

namespace corvo {
namespace corvotest {
namespace {

class CorvoModesTest : public CorvoDetectorTest {
protected:
    void SetUp() override
    {
        ASSERT_NE(Create(), nullptr);
        ParkMachine(corvostate::kReceivingImage);
        m_detector->Shared().acqFrameInfo.store(1234);
        m_detector->Shared().frameInfoWord.store(0x0A0B0C0D);
    }
    /// Installs a new mode of id `kind` (another one first when the slot
    /// holds that id already, as the constructor's Normal mode).
    q2::AcquireImgMode* Install(int32_t kind)
    {
        if (m_detector->Modes().CurrentId() == kind)
            m_detector->Modes().Install(MakeAcquireMode(m_detector->AsModeHost(), kind == 3 ? 1 : 3));
        m_detector->Modes().Install(MakeAcquireMode(m_detector->AsModeHost(), kind));
        return m_detector->Modes().Current().get();
    }
    void Frame(uint16_t number, int32_t prefix)
    {
        m_detector->Modes().Current()->OnImage(number, m_pixels, sizeof m_pixels, prefix, q2::Q2FrameTag{});
    }
    /// The messages of the modes (kMsgAcquireEnd, kMsgSequenceAcquireEnd, kMsgSkippedFramesDone,
    /// kMsgOffsetFramesDone) posted since the last call.
    std::vector<uint32_t> ModePosts()
    {
        std::vector<uint32_t> out;
        for (uint32_t id : PostedIds())
            if (id == corvomsg::kMsgAcquireEnd || id == corvomsg::kMsgSequenceAcquireEnd ||
                id == corvomsg::kMsgSkippedFramesDone || id == corvomsg::kMsgOffsetFramesDone)
                out.push_back(id);
        return out;
    }

    const uint8_t m_pixels[6] = {9, 8, 7, 6, 5, 4};
};

struct RecordCase {
    const char* name;
    int32_t mode;
    int32_t line;  ///< FreeSyncExposureLine
    uint8_t stage; ///< FreeSyncExposureState
    uint16_t expectLine;
    uint8_t expectState;
    uint32_t endMessage;
};

class CorvoModeRecordTest : public CorvoModesTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(CorvoModeRecordTest, HandsTheFrameOnWithItsRecordAndPostsWhenDelivered)
{
    const RecordCase& c = GetParam();
    // The offset run counts from the first frame with this sub-flow.
    m_detector->WriteAttrInt(ids::Attr_UROM_FreesyncSubFlow, 2);
    m_detector->WriteAttrInt(ids::Attr_OffsetTotalFrames, 10);
    m_detector->Shared().freeSyncExposureLine.store(c.line);
    m_detector->Shared().freeSyncExposureState.store(c.stage);
    ASSERT_EQ(Install(c.mode)->GetMode(), c.mode);
    Posted();
    Frame(0xFFFE, 0xAB23);
    const std::vector<SimCaliFrame> frames = Calibration().Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, std::vector<uint8_t>(m_pixels, m_pixels + 6));
    // The whole record: every byte not set is zero.
    std::array<uint8_t, 128> expected{};
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&expected[at], &v, 4); };
    put32(0, 0xFFFE);
    put32(4, 0xAB23);
    put32(8, 1234);
    std::memcpy(&expected[12], &c.expectLine, 2);
    put32(16, 0x0A0B0C0D);
    expected[28] = c.expectState;
    std::array<uint8_t, 128> got{};
    std::memcpy(got.data(), &frames[0].info, 128);
    EXPECT_EQ(got, expected);
    m_detector->Modes().Current()->OnAcquireEnd();
    EXPECT_EQ(ModePosts(), std::vector<uint32_t>{c.endMessage});
}

const RecordCase kRecordCases[] = {
    {"NormalIgnoresThePanel", 1, 300, 3, 0xFFFF, 0xFF, 48},
    {"FreeSyncWithoutLine", 2, -1, 0xFF, 0xFFFF, 0xFF, 48},
    {"FreeSyncWithLine", 2, 300, 3, 300, 3, 48},
    {"SequenceIgnoresThePanel", 3, 300, 3, 0xFFFF, 0, 49},
    {"OffsetCountedFrame", 4, 300, 3, 0xFFFF, 0, 48},
    {"GainWithLine", 5, 300, 3, 300, 3, 48},
    {"GainWithoutLine", 5, -1, 0xFF, 0xFFFF, 0xFF, 48},
    {"DefectWithLine", 6, 70000, 2, 70000 & 0xFFFF, 2, 48},
};
INSTANTIATE_TEST_SUITE_P(Modes, CorvoModeRecordTest, ::testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The offset run's skips ---------------------------------------------------

struct SkipCase {
    const char* name;
    int32_t trigger;
    int32_t subFlow;
    std::vector<int32_t> prefixes; ///< the frames, in order
    std::vector<uint32_t> posts;   ///< what the modes posted
    int32_t corrected;             ///< frames handed to the plug-in
};

class CorvoOffsetSkipTest : public CorvoModesTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(CorvoOffsetSkipTest, SkipsUntilThePanelsFramesAreSettled)
{
    const SkipCase& c = GetParam();
    m_detector->WriteAttrInt(ids::Attr_UROM_TriggerMode, c.trigger);
    m_detector->WriteAttrInt(ids::Attr_UROM_FreesyncSubFlow, c.subFlow);
    // Fewer valid frames than the template needs: no kMsgOffsetFramesDone.
    m_detector->WriteAttrInt(ids::Attr_OffsetTotalFrames, 10);
    m_detector->WriteAttrInt(ids::Attr_OffsetValidFrames, 0);
    Install(4);
    Posted();
    uint16_t number = 1;
    for (int32_t prefix : c.prefixes) Frame(number++, prefix);
    EXPECT_EQ(ModePosts(), c.posts);
    EXPECT_EQ(Calibration().FrameCount(), c.corrected);
}

const SkipCase kSkipCases[] = {
    {"SoftSkipsOneFrame", 2, 1, {0xAB22, 0xAB22}, {54}, 1},
    {"FreeSyncSkipsUntilTheThirdFrame", 5, 1, {0xAB21, 0xAB22, 0xAB23, 0xAB21}, {48, 48, 54}, 1},
    {"FreeSyncSubFlow2CountsAtOnce", 5, 2, {0xAB21, 0xAB22}, {}, 2},
};
INSTANTIATE_TEST_SUITE_P(Runs, CorvoOffsetSkipTest, ::testing::ValuesIn(kSkipCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorvoModesTest, OffsetRunPostsWhenThePluginHasAllItsFrames)
{
    m_detector->WriteAttrInt(ids::Attr_UROM_FreesyncSubFlow, 2);
    m_detector->WriteAttrInt(ids::Attr_OffsetTotalFrames, 2);
    m_detector->WriteAttrInt(ids::Attr_OffsetValidFrames, 1);
    Install(4);
    Posted();
    Frame(1, 0xAB22);
    EXPECT_EQ(ModePosts(), std::vector<uint32_t>{});
    m_detector->WriteAttrInt(ids::Attr_OffsetValidFrames, 2);
    Frame(2, 0xAB22);
    EXPECT_EQ(ModePosts(), std::vector<uint32_t>{corvomsg::kMsgOffsetFramesDone});
}

// --- The correction option of the template runs ---------------------------------

struct OptionCase {
    const char* name;
    int32_t mode;
    int32_t active;  ///< the option when the run's mode enters
    bool acq2;       ///< the Acq2 flow (Prep trigger, prepared capture Acq2)
    int32_t product; ///< Attr_UROM_ProductNo
    int32_t option;  ///< the option the run asks for
    /// The switch takes the active option back (0x20004, hardware gain
    /// without hardware offset, is refused before it is recorded).
    bool restoreRecorded = true;
};

class CorvoModeOptionTest : public CorvoModesTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(CorvoModeOptionTest, EnteringSwitchesAndLeavingRestores)
{
    const OptionCase& c = GetParam();
    m_detector->WriteAttrInt(ids::Attr_UROM_ProductNo, c.product);
    if (c.acq2) {
        m_detector->WriteAttrInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Prep);
        m_detector->WriteAttrInt(ids::Attr_UROM_PrepCapMode, ids::Enm_PrepCapMode_Acq2);
    }
    // With the command channel up the option goes through the whole switch;
    // the option asked for is what the switch records first.
    m_detector->WriteAttrInt(ids::Attr_ConnState_CmdCh, 1);
    m_detector->WriteAttrInt(ids::Attr_CurrentCorrectOption, c.active);
    m_detector->Shared().requestedCorrectOption.store(-1);
    Install(c.mode);
    EXPECT_EQ(m_detector->Shared().requestedCorrectOption.load(), c.option);
    auto* run = dynamic_cast<CalibrationMode*>(m_detector->Modes().Current().get());
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->SavedOption(), c.active);
    m_detector->Shared().requestedCorrectOption.store(-1);
    m_detector->InstallPlainMode();
    EXPECT_EQ(m_detector->Modes().CurrentId(), 1);
    EXPECT_EQ(m_detector->Shared().requestedCorrectOption.load(), c.restoreRecorded ? c.active : -1);
}

const OptionCase kOptionCases[] = {
    {"GainKeepsSoftwarePostOffsetOnly", 5, 0x20004, false, 12, 0x20000, false},
    {"GainPrefersHardwarePreOffset", 5, 0x3, false, 12, 0x1},
    {"GainWithoutOffsetTakesSoftwarePostOffset", 5, 0x0, false, 12, 0x20000},
    {"GainInAcq2OnProduct45", 5, 0x20000, true, 45, 0x0},
    {"DefectOutsideAcq2", 6, 0x1, false, 12, 0x20000},
    {"DefectInAcq2", 6, 0x20000, true, 45, 0x0},
    {"OffsetWithoutCorrection", 4, 0x20000, false, 12, 0x0},
};
INSTANTIATE_TEST_SUITE_P(Options, CorvoModeOptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorvoModesTest, ModesAreMadeByIdAndAModeOfTheCurrentIdKeepsTheCurrentOne)
{
    EXPECT_EQ(m_detector->Modes().CurrentId(), 1); // the constructor's
    for (int32_t kind = 1; kind <= 6; ++kind) {
        const std::unique_ptr<q2::AcquireImgMode> mode = MakeAcquireMode(m_detector->AsModeHost(), kind);
        ASSERT_NE(mode, nullptr) << kind;
        EXPECT_EQ(mode->GetMode(), kind);
    }
    EXPECT_EQ(MakeAcquireMode(m_detector->AsModeHost(), 7), nullptr);
    EXPECT_EQ(MakeAcquireMode(m_detector->AsModeHost(), 8), nullptr);
    q2::AcquireImgMode* gain = Install(5);
    m_detector->Modes().Install(MakeAcquireMode(m_detector->AsModeHost(), 5));
    EXPECT_EQ(m_detector->Modes().Current().get(), gain);
    // Free sync replaces the normal mode only under the free-sync trigger.
    m_detector->WriteAttrInt(ids::Attr_UROM_TriggerMode, 5);
    m_detector->InstallPlainMode();
    EXPECT_EQ(m_detector->Modes().CurrentId(), 2);
    m_detector->InstallPlainMode(true);
    EXPECT_EQ(m_detector->Modes().CurrentId(), 1);
}

TEST_F(CorvoModesTest, ModesReplacedWhileFramesAndDeliveriesGoOnKeepEachCallersMode)
{
    // The calibration plug-in's thread (here: a thread of the test) ends
    // frames on whatever mode is current while the machine's thread (the
    // test) replaces the modes; each caller keeps the mode it reached.
    Calibration().SetFrameRecordLimit(0);
    Posted();
    std::atomic<bool> running{true};
    std::atomic<int32_t> ends{0};
    // The parked machine's queue holds at most 520 messages, and how many
    // frames the thread ends while the modes change depends on the machine's
    // speed: it stops short of the queue's bound.
    constexpr int32_t kMaxEnds = 500;
    std::thread plugin([&] {
        while (running.load() && ends.load() < kMaxEnds) {
            const std::shared_ptr<q2::AcquireImgMode> mode = m_detector->Modes().Current();
            mode->OnImage(1, m_pixels, sizeof m_pixels, 0xAB22, q2::Q2FrameTag{});
            mode->OnAcquireEnd();
            ends.fetch_add(1);
        }
    });
    for (int32_t n = 0; n < 200; ++n) {
        m_detector->Modes().Install(MakeAcquireMode(m_detector->AsModeHost(), n % 2 == 0 ? 5 : 3));
        m_detector->Shared().freeSyncExposureLine.store(n);
    }
    running.store(false);
    plugin.join();
    EXPECT_EQ(m_detector->Modes().CurrentId(), 3);
    size_t delivered = 0;
    for (uint32_t id : PostedIds())
        if (id == corvomsg::kMsgAcquireEnd || id == corvomsg::kMsgSequenceAcquireEnd) ++delivered;
    EXPECT_EQ(delivered, static_cast<size_t>(ends.load()));
    EXPECT_EQ(Calibration().FrameCount(), ends.load());
}

} // namespace
} // namespace corvotest
} // namespace corvo
