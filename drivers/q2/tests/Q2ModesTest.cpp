// The acquisition modes of CDetectorQ2: the records they hand to the
// calibration plug-in, the events they post, the correction options they
// switch to, the default-mode rule, and modes replaced while frames stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/modes/CreateDefectFile.h"
#include "drivers/q2/modes/CreateGainFile.h"
#include "drivers/q2/modes/CreateGridFile.h"
#include "drivers/q2/modes/CreateOffsetFile.h"
#include "drivers/q2/modes/FreeSyncAcquire.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "drivers/q2/modes/SequenceAcquire.h"
#include "drivers/q2/tests/Q2ImageFixture.h"

namespace q2 {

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

// `line` and `status` are the values expected in the plug-in's record, not inputs. `posted` is the
// single event that OnAcquireEnd must post by itself.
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

// The frame goes straight into the current mode's OnImage, past the composer, so the record read
// back from the simulated plug-in is the work of the mode alone.
TEST_P(Q2ModeRecordTest, HandsTheFrameOnWithItsRecordAndPostsWhenDelivered)
{
    const ModeRecordCase& c = GetParam();
    CDetectorQ2& d = Create(12);
    Access::ParkMainMachine(d, 2);
    d.Shared().exposureDelayMs = 40;
    d.WriteAttrInt(ids::Attr_UROM_TriggerMode, c.triggerMode);
    d.WriteAttrInt(ids::Attr_UROM_InnerSubFlow, c.innerSubFlow);
    std::unique_ptr<AcquireImgMode> mode;
    // The grid mode is the default branch, so a new row with a mode not listed here would get a
    // grid mode. The check of CurrentId after the installation stops such a row.
    switch (c.mode) {
    case kModeNormal: mode = d.MakeMode<NormalAcquire>(); break;
    case kModeFreeSync: mode = d.MakeMode<FreeSyncAcquire>(); break;
    case kModeSequence: mode = d.MakeMode<SequenceAcquire>(); break;
    case kModeOffsetTemplate: mode = d.MakeMode<CreateOffsetFile>(); break;
    case kModeGainTemplate: mode = d.MakeMode<CreateGainFile>(); break;
    case kModeDefectTemplate: mode = d.MakeMode<CreateDefectFile>(); break;
    default: mode = d.MakeMode<CreateGridFile>(); break;
    }
    // A Normal mode installed over the constructor's Normal mode would be
    // dropped as the same id: another mode goes in between.
    if (c.mode == kModeNormal) d.Modes().Install(d.MakeMode<SequenceAcquire>());
    // The pointer is empty after the move, which is why the frame is sent through
    // Modes().Current() below.
    d.Modes().Install(std::move(mode));
    ASSERT_EQ(d.Modes().CurrentId(), c.mode);
    const uint8_t pixels[6] = {9, 8, 7, 6, 5, 4};
    // 65535 is the largest number a 16-bit frame counter holds, and the kind is given with its
    // high byte 0xAB. Both must reach the record unchanged.
    d.Modes().Current()->OnImage(65535, pixels, 6, 0xAB23, Tag());
    const std::vector<SimCaliFrame> frames = Calibration().Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, std::vector<uint8_t>(pixels, pixels + 6));
    const FpdCaliFrameInfo& info = frames[0].info;
    // The braces copy the field into a temporary, so EXPECT_EQ binds its reference to that and not
    // to the record's field. They also refuse to compile if the field is wider than the type
    // named.
    EXPECT_EQ(uint32_t{info.frameNumber}, 65535u);
    EXPECT_EQ(uint32_t{info.frameKind}, 0xAB23u);
    EXPECT_EQ(uint32_t{info.exposureDelay}, 40u);
    EXPECT_EQ(uint16_t{info.exposureLine}, c.line);
    EXPECT_EQ(uint8_t{info.exposureStatus}, c.status);
    EXPECT_EQ(uint32_t{info.imageId}, 0x0A0B0C0Du);
    // What the frame's return and the mode's frame handling posted.
    ASSERT_TRUE(Calibration().WaitDelivered(10000));
    // The result is dropped on purpose: this read takes away what the frame itself caused, so the
    // next one holds only the event of OnAcquireEnd. Without the wait for delivery before it, a
    // late 52 from the frame's return could land in the second read.
    Access::PostedToMain(d);
    d.Modes().Current()->OnAcquireEnd();
    EXPECT_EQ(Access::PostedToMain(d), std::vector<uint32_t>{c.posted});
}

// The Normal mode copies the tag only with trigger mode 1 and inner sub-flow 1 together; the first
// two rows each break one of these conditions. A mode that leaves the tag out still passes the
// image id, with status 0xFF in Normal mode but 0 in the sequence, grid and offset modes. The
// sequence mode alone ends with 53.
const ModeRecordCase kModeRecordCases[] = {
    {"NormalOutsideCycleKeepsTheImageIdOnly", kModeNormal, 2, 1, 0xFFFF, 0xFF, 52},
    {"NormalInAnotherInnerFlowKeepsTheImageIdOnly", kModeNormal, 1, 0, 0xFFFF, 0xFF, 52},
    {"NormalInCycleAcquisitionCopiesTheTag", kModeNormal, 1, 1, 321, 4, 52},
    {"FreeSyncCopiesTheTag", kModeFreeSync, 5, 0, 321, 4, 52},
    {"SequenceKeepsTheImageIdOnly", kModeSequence, 2, 0, 0xFFFF, 0, 53},
    {"GridKeepsTheImageIdOnly", kModeGridTemplate, 2, 0, 0xFFFF, 0, 52},
    // Cycle acquisition: the offset mode discards no frame.
    {"OffsetKeepsTheImageIdOnly", kModeOffsetTemplate, 1, 1, 0xFFFF, 0, 52},
    {"GainCopiesTheTag", kModeGainTemplate, 2, 0, 321, 4, 52},
    {"DefectCopiesTheTag", kModeDefectTemplate, 3, 0, 321, 4, 52},
};
// The row's name becomes part of the test's name, so within one table names must be unique and
// made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Modes, Q2ModeRecordTest, ::testing::ValuesIn(kModeRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// `recorded` is the option in force before the grid run, and `option` the one the run must use.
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

// The result keeps one offset bit and adds 0x14 in the same half of the word: 0x1 gives 0x1 + 0x14
// = 0x15, and 0x10000 gives 0x10000 + 0x140000 = 0x150000. Other recorded bits do not survive, as
// 0x40000 in the second row. With 0x10001 both halves hold an offset, and only there does the flag
// decide between 0x150000 and 0x160000.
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
    ProvideTemplateFiles();
    d.WriteAttrInt(ids::Attr_ConnState_CmdCh, 1);
    d.WriteAttrInt(ids::Attr_CurrentCorrectOption, 0x20000);
    d.WriteAttrInt(ids::Attr_UROM_TriggerMode, ids::Enm_TriggerMode_Prep);
    d.WriteAttrInt(ids::Attr_UROM_PrepCapMode, ids::Enm_PrepCapMode_Acq2);
    // Light first: the post-offset is a valid option of this flow.
    d.WriteAttrInt(ids::Cfg_Acq2SubFlow, 1);
    // Installing runs Enter, which records the 0x20000 set above and switches to 0x20000 +
    // 0x140000 = 0x160000. The attributes must therefore be written before this call.
    d.Modes().Install(d.MakeMode<CreateGridFile>());
    EXPECT_EQ(d.ReadAttrInt(ids::Attr_CurrentCorrectOption), 0x160000);
    EXPECT_TRUE(Contains(m_dir->Log(), "RecordCalibrationMode:0x20000 "));
    // Replacing the grid mode runs its Leave, which puts the recorded option back.
    d.Modes().Install(d.NewDefaultMode());
    EXPECT_EQ(d.ReadAttrInt(ids::Attr_CurrentCorrectOption), 0x20000);
    std::vector<std::string> options;
    for (const std::string& call : Calibration().Calls())
        if (call.rfind("SetCorrectOption(", 0) == 0) options.push_back(call);
    // The plug-in logs the option in decimal: 1441792 is 0x160000 and 131072 is 0x20000. Comparing
    // the whole list also proves the order, and that neither call was made twice.
    EXPECT_EQ(options, (std::vector<std::string>{"SetCorrectOption(1441792)", "SetCorrectOption(131072)"}));
}

// --- Template modes: discarded frames, options switched and restored ----------

/// The panel settings the template modes read.
struct PanelSettings {
    // The constants below fill these members by position, so a member added or moved in the middle
    // would silently shift their values. Members that a constant leaves out keep the defaults
    // given here.
    int32_t product = 12;
    int32_t trigger = ids::Enm_TriggerMode_Soft;
    int32_t innerSubFlow = 0;
    int32_t freesyncSubFlow = 0;
    int32_t expMode = 0;
    int32_t prepCap = 0;
    int32_t acq2SubFlow = 0;
    int32_t hwOffsetType = 0;
};

// All eight settings are written, zeros included, so no value from the created detector leaks into
// a case. The product goes to both the configured and the panel's attribute. The frame geometry
// stays that of the product given to Create, which does not matter where frames go directly into
// OnImage.
void Apply(CDetectorQ2& d, const PanelSettings& p)
{
    d.WriteAttrInt(ids::Cfg_ProductNo, p.product);
    d.WriteAttrInt(ids::Attr_UROM_ProductNo, p.product);
    d.WriteAttrInt(ids::Attr_UROM_TriggerMode, p.trigger);
    d.WriteAttrInt(ids::Attr_UROM_InnerSubFlow, p.innerSubFlow);
    d.WriteAttrInt(ids::Attr_UROM_FreesyncSubFlow, p.freesyncSubFlow);
    d.WriteAttrInt(ids::Attr_UROM_ExpMode, p.expMode);
    d.WriteAttrInt(ids::Attr_UROM_PrepCapMode, p.prepCap);
    d.WriteAttrInt(ids::Cfg_Acq2SubFlow, p.acq2SubFlow);
    d.WriteAttrInt(ids::Attr_UROM_HWOffsetType, p.hwOffsetType);
}

constexpr PanelSettings kCycle{12, ids::Enm_TriggerMode_Inner, ids::Enm_InnerSubFlow_CycleAcq};
constexpr PanelSettings kFreeSyncFfnr{12, ids::Enm_TriggerMode_FreeSync, 0, ids::Enm_FreesyncSubFlow_FFNR};
constexpr PanelSettings kFreeSync{12, ids::Enm_TriggerMode_FreeSync};
// Differs from kFreeSync only in the product, and that alone changes the number of discarded
// frames from 3 to 1.
constexpr PanelSettings kFreeSyncNoFreeSyncOffset{123, ids::Enm_TriggerMode_FreeSync};
constexpr PanelSettings kSoft42{42, ids::Enm_TriggerMode_Soft};
constexpr PanelSettings kSoft166{166, ids::Enm_TriggerMode_Soft, 0, 0, 1};
constexpr PanelSettings kSoft166Continuous{166, ids::Enm_TriggerMode_Soft, 0, 0, ids::Enm_ExpMode_Continous};
constexpr PanelSettings kPrepProduct41{41, ids::Enm_TriggerMode_Prep};
// The last value is the Acq2 sub-flow: 1 takes the light frame first and so the dark one last, 0
// is the reverse.
constexpr PanelSettings kPrepAcq2DarkLast{12, ids::Enm_TriggerMode_Prep, 0, 0, 0, ids::Enm_PrepCapMode_Acq2, 1};
constexpr PanelSettings kPrepAcq2DarkFirst{12, ids::Enm_TriggerMode_Prep, 0, 0, 0, ids::Enm_PrepCapMode_Acq2, 0};
constexpr PanelSettings kPrepAcq2Product45{45, ids::Enm_TriggerMode_Prep, 0, 0, 0, ids::Enm_PrepCapMode_Acq2, 0};
// The only set with a panel offset type: the final 1 is the eighth member, hwOffsetType.
constexpr PanelSettings kSoftPanelOffset{12, ids::Enm_TriggerMode_Soft, 0, 0, 0, 0, 0, 1};

struct SkipCase {
    const char* name;
    PanelSettings panel;
    int32_t skip;
};

class Q2OffsetSkipTest : public Q2ImageFixture, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(Q2OffsetSkipTest, DiscardsAsManyLeadingFramesAsThePanelNeeds)
{
    CDetectorQ2& d = Create(12);
    Apply(d, GetParam().panel);
    // Set before the mode is made and installed, since the mode must report this number as its own
    // afterwards.
    d.Shared().requestedFrames = 7;
    auto owned = d.MakeMode<CreateOffsetFile>();
    // The plain pointer gives access to methods that AcquireImgMode's users do not see. It owns
    // nothing and is valid only while the mode is installed or held elsewhere.
    CreateOffsetFile* mode = owned.get();
    d.Modes().Install(std::move(owned));
    // Install drops a mode whose id is already current; `mode` would then point to a deleted
    // object, so this is checked before it is used.
    ASSERT_EQ(d.Modes().Current().get(), mode);
    EXPECT_EQ(mode->FramesToSkip(), GetParam().skip);
    EXPECT_EQ(mode->RequestedFrames(), 7);
    EXPECT_EQ(mode->ForwardedFrames(), 0);
}

// Several rows differ in one setting to show what decides: noise reduction lowers the free-sync
// count from 3 to 0, and continuous exposure lowers product 166 from 2 to 1. Product 41 discards 3
// although its trigger is Prep, so there the product counts and not the trigger.
const SkipCase kSkipCases[] = {
    {"CycleAcquisition", kCycle, 0},
    {"FreeSyncNoiseReduction", kFreeSyncFfnr, 0},
    {"SoftTriggerProduct42", kSoft42, 2},
    {"SoftTriggerProduct166", kSoft166, 2},
    {"FreeSyncOffset", kFreeSync, 3},
    {"FreeSyncOffsetProduct", kPrepProduct41, 3},
    {"SoftOffsetInAcq2WithDarkLast", kPrepAcq2DarkLast, 2},
    {"SoftTriggerContinuousProduct166", kSoft166Continuous, 1},
    {"FreeSyncWithoutFreeSyncOffset", kFreeSyncNoFreeSyncOffset, 1},
    {"PanelOffset", kSoftPanelOffset, 1},
};
INSTANTIATE_TEST_SUITE_P(Panels, Q2OffsetSkipTest, ::testing::ValuesIn(kSkipCases),
                         [](const auto& info) { return std::string(info.param.name); });

// `kinds`, `posted` and `skipLeft` run in parallel and are read with the same index, so they need
// the same length. `forwarded` is also the number of frames the plug-in must have received.
struct OffsetFramesCase {
    const char* name;
    PanelSettings panel;
    std::vector<int32_t> kinds;                ///< the frames' kinds, in order
    std::vector<std::vector<uint32_t>> posted; ///< what each frame posts, sorted (a forwarded
                                               ///< frame's 52 comes from its return)
    std::vector<int32_t> skipLeft;             ///< frames still to discard after each
    int32_t forwarded;
};

class Q2OffsetFramesTest : public Q2ImageFixture, public ::testing::WithParamInterface<OffsetFramesCase> {};

TEST_P(Q2OffsetFramesTest, DiscardsTheLeadingFramesThenForwardsAndCountsThem)
{
    const OffsetFramesCase& c = GetParam();
    CDetectorQ2& d = Create(12);
    Apply(d, c.panel);
    // 35 is the state number expected in the log when the last frame is discarded.
    Access::ParkMainMachine(d, 35);
    // The plug-in has not all its frames yet.
    d.WriteAttrInt(ids::Attr_OffsetTotalFrames, 5);
    // With 3 valid frames of 5 the run stays open. Were the two numbers equal, a forwarded frame
    // would also post 59 and the expected lists would not match.
    d.WriteAttrInt(ids::Attr_OffsetValidFrames, 3);
    auto owned = d.MakeMode<CreateOffsetFile>();
    CreateOffsetFile* mode = owned.get();
    d.Modes().Install(std::move(owned));
    // What the mode and the return of its forwarded frames posted.
    const auto posted = [&] {
        // A forwarded frame's 52 is posted only when the plug-in returns it. Without this wait it
        // could be missed here and then be counted for the next frame.
        EXPECT_TRUE(Calibration().WaitDelivered(10000));
        std::vector<uint32_t> events = Access::PostedToMain(d);
        // The mode and the returning frame post independently, so 52 and 59 can arrive in either
        // order; sorting makes the lists comparable.
        std::sort(events.begin(), events.end());
        return events;
    };
    const uint8_t pixels[4] = {1, 2, 3, 4};
    for (size_t i = 0; i < c.kinds.size(); ++i) {
        d.Modes().Current()->OnImage(static_cast<uint16_t>(i + 1), pixels, 4, c.kinds[i], Tag());
        EXPECT_EQ(posted(), c.posted[i]) << "frame " << i + 1;
        EXPECT_EQ(mode->FramesToSkip(), c.skipLeft[i]) << "frame " << i + 1;
    }
    EXPECT_EQ(mode->ForwardedFrames(), c.forwarded);
    const std::vector<SimCaliFrame> frames = Calibration().Frames();
    ASSERT_EQ(frames.size(), static_cast<size_t>(c.forwarded));
    // Frames are numbered from 1 and the discarded ones come first. With 4 frames sent and 2
    // forwarded, the first one received must be number 4 - 2 + 0 + 1 = 3 and the second number 4.
    for (size_t i = 0; i < frames.size(); ++i) {
        // The forwarded frames are the last ones, with their own number.
        EXPECT_EQ(uint32_t{frames[i].info.frameNumber}, c.kinds.size() - frames.size() + i + 1);
        EXPECT_EQ(uint16_t{frames[i].info.exposureLine}, 0xFFFF);
        EXPECT_EQ(uint8_t{frames[i].info.exposureStatus}, 0);
    }
    // A run that only discards has never reported the plug-in's progress, so it has no such log
    // line, and the closing frame is not tried on it.
    if (c.forwarded != 0) {
        EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::valid:3, total:5"));
        // Once the plug-in has all it needs, the next frame ends the capture.
        d.WriteAttrInt(ids::Attr_OffsetValidFrames, 5);
        d.Modes().Current()->OnImage(99, pixels, 4, 0xAB22, Tag());
        // 52 comes from the frame's return and 59 from the mode, which now sees 5 valid frames of
        // 5. The closing frame is still forwarded, hence the count one higher below.
        EXPECT_EQ(posted(), (std::vector<uint32_t>{52, 59}));
        EXPECT_EQ(mode->ForwardedFrames(), c.forwarded + 1);
    }
    if (c.posted.size() > 0 && std::find(c.posted.begin(), c.posted.end(), std::vector<uint32_t>{58}) != c.posted.end()) {
        EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::Fsm State:35"));
    }
    d.Modes().Current()->OnAcquireEnd();
    EXPECT_EQ(posted(), std::vector<uint32_t>{52});
    // Held past its replacement, so that what Leave left can be read.
    const std::shared_ptr<AcquireImgMode> held = d.Modes().Current();
    // `mode` stays usable after this only because `held` shares its ownership.
    d.Modes().Install(d.NewDefaultMode());
    // The Acq2 case gives this check its weight: it still has 2 frames to discard at this point,
    // while the others have already counted down to 0.
    EXPECT_EQ(mode->FramesToSkip(), 0) << "Leave clears the counters";
    EXPECT_EQ(mode->ForwardedFrames(), 0);
}

// In the first row the count goes from 2 to 1 with a 52, then to 0 with a 58, and the next two
// frames are forwarded. A discarded frame thus posts 52 itself, except the last one, which posts
// 58. Under free sync only kind 0xAB23 counts down: in the second row frames 1 and 2 leave the
// count at 1, frame 3 clears it, and frame 4 is forwarded whatever its kind.
const OffsetFramesCase kOffsetFramesCases[] = {
    {"SoftTriggerDiscardsTwo", kSoft42, {0xAB22, 0xAB22, 0xAB22, 0xAB22}, {{52}, {58}, {52}, {52}}, {1, 0, 0, 0}, 2},
    {"FreeSyncCountsOnlyDarkFrames", kFreeSyncNoFreeSyncOffset, {0xAB21, 0xAB22, 0xAB23, 0xAB22},
     {{52}, {52}, {58}, {52}}, {1, 1, 0, 0}, 1},
    {"FreeSyncOffsetDiscardsThreeDarkFrames", kFreeSync, {0xAB23, 0xAB21, 0xAB23, 0xAB23},
     {{52}, {52}, {52}, {58}}, {2, 2, 1, 0}, 0},
    {"CycleAcquisitionForwardsAtOnce", kCycle, {0xAB22, 0xAB22}, {{52}, {52}}, {0, 0}, 2},
    {"Acq2ForwardsDespiteItsCount", kPrepAcq2DarkLast, {0xAB22, 0xAB22}, {{52}, {52}}, {2, 2}, 2},
};
INSTANTIATE_TEST_SUITE_P(Runs, Q2OffsetFramesTest, ::testing::ValuesIn(kOffsetFramesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// `recorded` is in force before the mode enters and again after it leaves; `option` applies in
// between.
struct TemplateOptionCase {
    const char* name;
    int32_t mode;
    PanelSettings panel;
    int32_t recorded;
    int32_t option;
};

class Q2TemplateOptionTest : public Q2ImageFixture, public ::testing::WithParamInterface<TemplateOptionCase> {};

TEST_P(Q2TemplateOptionTest, SwitchesTheOptionAtEnterAndRestoresItAtLeave)
{
    const TemplateOptionCase& c = GetParam();
    CDetectorQ2& d = Create(12);
    ProvideTemplateFiles();
    Apply(d, c.panel);
    d.WriteAttrInt(ids::Attr_ConnState_CmdCh, 1);
    d.WriteAttrInt(ids::Attr_CurrentCorrectOption, c.recorded);
    d.Modes().Install(d.NewTemplateMode(c.mode));
    ASSERT_EQ(d.Modes().CurrentId(), c.mode);
    EXPECT_EQ(d.ReadAttrInt(ids::Attr_CurrentCorrectOption), c.option);
    char logged[48];
    // The blank after the number belongs to the search text: without it, a logged 0x160000 would
    // also satisfy a search for 0x16000.
    std::snprintf(logged, sizeof(logged), "RecordCalibrationMode:0x%x ", c.recorded);
    EXPECT_TRUE(Contains(m_dir->Log(), logged)) << logged;
    // Installing the same kind again changes nothing.
    d.Modes().Install(d.NewTemplateMode(c.mode));
    d.Modes().Install(d.NewDefaultMode());
    EXPECT_EQ(d.ReadAttrInt(ids::Attr_CurrentCorrectOption), c.recorded);
    std::vector<std::string> options;
    for (const std::string& call : Calibration().Calls())
        if (call.rfind("SetCorrectOption(", 0) == 0) options.push_back(call);
    // Two calls for three installations show that the repeated one was neither entered nor left.
    // Had it been entered, it would have recorded the switched option, and the restore would have
    // brought back the wrong value.
    EXPECT_EQ(options, (std::vector<std::string>{"SetCorrectOption(" + std::to_string(c.option) + ")",
                                                 "SetCorrectOption(" + std::to_string(c.recorded) + ")"}));
}

// A gain run keeps just the offset bit: 0x150000 becomes 0x10000 and 0x160000 becomes 0x20000, and
// with no offset bit, as in 0x140000, it takes 0x20000. The first defect row expects 0x20000
// although its recorded option holds 0x10000, so that value is not carried over from the record.
const TemplateOptionCase kTemplateOptionCases[] = {
    {"OffsetClearsTheOption", kModeOffsetTemplate, kSoft42, 0x160000, 0},
    {"GainKeepsThePreOffset", kModeGainTemplate, kSoft42, 0x150000, 0x10000},
    {"GainKeepsThePostOffset", kModeGainTemplate, kSoft42, 0x160000, 0x20000},
    {"GainWithoutOffsetTakesThePostOffset", kModeGainTemplate, kSoft42, 0x140000, 0x20000},
    {"GainInAcq2WithDarkFirst", kModeGainTemplate, kPrepAcq2DarkFirst, 0x150000, 0x10000},
    {"GainInAcq2WithDarkLast", kModeGainTemplate, kPrepAcq2DarkLast, 0x160000, 0},
    {"GainInAcq2OnProduct45", kModeGainTemplate, kPrepAcq2Product45, 0x150000, 0},
    {"DefectKeepsThePostOffset", kModeDefectTemplate, kSoft42, 0x150000, 0x20000},
    {"DefectInAcq2ClearsTheOption", kModeDefectTemplate, kPrepAcq2DarkFirst, 0x150000, 0},
    {"GridAddsGainAndDefect", kModeGridTemplate, kSoft42, 0x20000, 0x160000},
};
INSTANTIATE_TEST_SUITE_P(Modes, Q2TemplateOptionTest, ::testing::ValuesIn(kTemplateOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same call is made under two modes: with the grid mode current it must post nothing, with the
// offset mode current exactly one 59.
TEST_F(Q2ImageFixture, OffsetFramesDoneEndsOnlyAnOffsetRun)
{
    CDetectorQ2& d = Create(12);
    Access::ParkMainMachine(d, 35);
    d.Modes().Install(d.MakeMode<CreateGridFile>());
    d.OnOffsetFramesDone();
    EXPECT_TRUE(Access::PostedToMain(d).empty());
    d.Modes().Install(d.MakeMode<CreateOffsetFile>());
    d.OnOffsetFramesDone();
    EXPECT_EQ(Access::PostedToMain(d), std::vector<uint32_t>{59});
}

struct GainOptionCase {
    const char* name;
    int32_t recorded;
    bool acq2;
    int32_t product;
    bool darkFirst;
    int32_t option;
};

class Q2GainOptionTest : public ::testing::TestWithParam<GainOptionCase> {};

TEST_P(Q2GainOptionTest, KeepsOnlyTheFirstOffsetOfTheRecordedOption)
{
    const GainOptionCase& c = GetParam();
    EXPECT_EQ(CreateGainFile::GainOption(c.recorded, c.acq2, c.product, c.darkFirst), c.option);
}

// Outside Acq2 the first bit found wins, in the order 0x1, 0x2, 0x10000, with 0x20000 when none is
// set: 0x10003 gives 0x1, and 0x10016, which lacks 0x1, gives 0x2. Under Acq2 the recorded option
// is not used: dark first gives 0x10000, dark last gives 0, and product 45 gives 0 even with dark
// first.
const GainOptionCase kGainOptionCases[] = {
    {"PanelPreOffsetFirst", 0x10003, false, 12, true, 0x1},
    {"PanelPostOffsetBeforePlugIn", 0x10016, false, 12, true, 0x2},
    {"PlugInPreOffset", 0x30000, false, 12, true, 0x10000},
    {"NoOffset", 0x44, false, 12, true, 0x20000},
    {"Acq2DarkFirst", 0x1, true, 12, true, 0x10000},
    {"Acq2DarkLast", 0x10000, true, 12, false, 0},
    {"Acq2Product45", 0x10000, true, 45, true, 0},
};
INSTANTIATE_TEST_SUITE_P(Options, Q2GainOptionTest, ::testing::ValuesIn(kGainOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DefaultModeCase {
    const char* name;
    int32_t triggerMode;
    int32_t mode;
};

class Q2DefaultModeTest : public Q2ImageFixture, public ::testing::WithParamInterface<DefaultModeCase> {};

TEST_P(Q2DefaultModeTest, FollowsTheTriggerMode)
{
    CDetectorQ2& d = Create(12);
    // The detector starts in Normal mode, so without another mode in between the Normal rows would
    // pass even if the default mode were never installed.
    d.Modes().Install(d.MakeMode<SequenceAcquire>());
    d.WriteAttrInt(ids::Attr_UROM_TriggerMode, GetParam().triggerMode);
    d.Modes().Install(d.NewDefaultMode());
    EXPECT_EQ(d.Modes().CurrentId(), GetParam().mode);
}

const DefaultModeCase kDefaultModeCases[] = {
    {"FreeSyncTrigger", 5, kModeFreeSync},
    {"InnerTrigger", 1, kModeNormal},
    {"SoftTrigger", 2, kModeNormal},
};
INSTANTIATE_TEST_SUITE_P(Triggers, Q2DefaultModeTest, ::testing::ValuesIn(kDefaultModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Modes replaced while frames stream ----------------------------------------

TEST_F(Q2ImageFixture, ModesReplacedFromAnotherThreadWhileFramesStream)
{
    CDetectorQ2& d = Create(12);
    // Twice the composer's 12 slots, so slots have to be freed and used again during the run.
    constexpr uint16_t kFrames = 24;
    std::atomic<bool> streaming{true};
    std::atomic<int32_t> installs{0};
    std::thread installer([&] {
        // The ids alternate because Install drops a mode with the current id; a dropped one would
        // be counted in `installs` but never entered.
        int32_t id = 20;
        while (streaming.load()) {
            d.Modes().Install(CountingMode(id));
            installs.fetch_add(1);
            id = id == 20 ? 21 : 20;
            std::this_thread::yield();
        }
    });
    for (uint16_t f = 1; f <= kFrames; ++f) {
        // Keeps the frames in flight below the composer's 12 slots.
        ASSERT_TRUE(WaitUntil([&] { return d.Flows().ImageChannel().Composer().MainInUse() < 8; }));
        SendFrame(0x22, f);
    }
    EXPECT_TRUE(WaitUntil([&] { return d.Flows().ImageChannel().Composer().IsIdle(); }, 20000));
    // Has to come before the join, as the installer runs until it sees this flag. `installs` is
    // final only after the join, so the counts are compared after that.
    streaming.store(false);
    installer.join();

    // Every frame reached the mode that was current when it went out; no
    // frame was lost to a swap.
    EXPECT_TRUE(WaitUntil([&] { return m_counters.frames.load() + Calibration().FrameCount() == kFrames; }));
    // Frames sent before the first installation meet the detector's own Normal mode, which passes
    // them to the plug-in and not to m_counters. Only the sum is fixed: 1 such frame and 23
    // counted ones make 24.
    EXPECT_EQ(m_counters.frames.load() + Calibration().FrameCount(), kFrames);
    // One Enter per installation, one Leave per replaced mode; the replaced
    // ones are gone once nobody uses them.
    EXPECT_EQ(m_counters.enters.load(), installs.load());
    // The mode installed last is still current, so 50 installations make 49 leaves and 49
    // deletions. The detector's first mode does not use these counters.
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
    // Installed before any frame is sent, so that every frame meets a counting mode and
    // m_counters.frames alone must reach the total. This is why `installs` starts at 1 and the
    // installer begins with the other id, 20.
    d.Modes().Install(CountingMode(21, true));
    constexpr uint16_t kFrames = 16;
    std::atomic<bool> streaming{true};
    std::atomic<int32_t> installs{1};
    std::thread installer([&] {
        int32_t id = 20;
        while (streaming.load()) {
            d.Modes().Install(CountingMode(id, true));
            installs.fetch_add(1);
            id = id == 20 ? 21 : 20;
            std::this_thread::yield();
        }
    });
    for (uint16_t f = 1; f <= kFrames; ++f) {
        ASSERT_TRUE(WaitUntil([&] { return d.Flows().ImageChannel().Composer().MainInUse() < 8; }));
        SendFrame(0x22, f);
    }
    // Waiting for an idle composer would not be enough here: OnAcquireEnd comes only after the
    // plug-in has returned the frame.
    EXPECT_TRUE(WaitUntil([&] { return m_counters.acquireEnds.load() == kFrames; }, 20000));
    streaming.store(false);
    installer.join();

    // Every frame went to the plug-in once, came back, went out as an image
    // (or was counted as refused by a full output) and was told to the mode
    // current at that time.
    EXPECT_EQ(m_counters.frames.load(), kFrames);
    EXPECT_EQ(Calibration().FrameCount(), kFrames);
    EXPECT_EQ(m_counters.acquireEnds.load(), kFrames);
    // An image ends either as event 1001 at the client or as a refusal, so only the two together
    // must match the number of frames.
    const auto out = [&] { return m_client.CountOf(1001) + d.Flows().ImageChannel().RefusedImages(); };
    EXPECT_TRUE(WaitUntil([&] { return out() == kFrames; }));
    EXPECT_EQ(out(), size_t{kFrames});
    EXPECT_EQ(m_counters.enters.load(), installs.load());
    EXPECT_EQ(m_counters.leaves.load(), installs.load() - 1);
    // A replaced mode goes with the last call that still held it.
    EXPECT_TRUE(WaitUntil([&] { return m_counters.deleted.load() == installs.load() - 1; }));
    EXPECT_EQ(m_counters.deleted.load(), installs.load() - 1);
}

TEST_F(Q2ImageFixture, TemplateModesReplacedWhileFramesStreamEachSwitchAndRestoreTheOptionOnce)
{
    // Gain, defect and grid runs forward every frame; their Enter and Leave
    // switch the option, so a missing or doubled Enter or Leave shows in the
    // option left behind and in the plug-in's option calls.
    CDetectorQ2& d = Create(12);
    ProvideTemplateFiles();
    d.WriteAttrInt(ids::Attr_ConnState_CmdCh, 1);
    d.WriteAttrInt(ids::Attr_CurrentCorrectOption, 0x10000);
    constexpr uint16_t kFrames = 16;
    // Neighbours in this cycle, the wrap from last to first included, have different ids, so no
    // installation is dropped as a repeat.
    constexpr int32_t kKinds[] = {kModeGainTemplate, kModeDefectTemplate, kModeGridTemplate};
    std::atomic<bool> streaming{true};
    std::atomic<int32_t> installs{0};
    std::thread installer([&] {
        size_t next = 0;
        while (streaming.load()) {
            d.Modes().Install(d.NewTemplateMode(kKinds[next]));
            installs.fetch_add(1);
            next = (next + 1) % std::size(kKinds);
            std::this_thread::yield();
        }
    });
    for (uint16_t f = 1; f <= kFrames; ++f) {
        ASSERT_TRUE(WaitUntil([&] { return d.Flows().ImageChannel().Composer().MainInUse() < 8; }));
        SendFrame(0x22, f);
    }
    // The plug-in's count is enough here: the detector's first mode, Normal, forwards its frames
    // as well, so frames sent before the first installation are included.
    EXPECT_TRUE(WaitUntil([&] { return Calibration().FrameCount() == kFrames; }, 20000));
    streaming.store(false);
    installer.join();
    EXPECT_EQ(Calibration().FrameCount(), kFrames);

    // Makes the last template mode leave. Without this its option would remain and the number of
    // option calls would be odd.
    d.Modes().Install(d.NewDefaultMode());
    EXPECT_EQ(d.ReadAttrInt(ids::Attr_CurrentCorrectOption), 0x10000);
    int32_t optionCalls = 0;
    for (const std::string& call : Calibration().Calls())
        if (call.rfind("SetCorrectOption(", 0) == 0) ++optionCalls;
    // One call at Enter and one at Leave, so 40 installations make 80 calls. A call counts even if
    // the value stays the same: outside Acq2 the gain option for a recorded 0x10000 is 0x10000
    // again.
    EXPECT_EQ(optionCalls, 2 * installs.load());
}

} // namespace

} // namespace q2
