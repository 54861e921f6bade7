// The correction option rules on a detector whose Q2_FSM is parked in
// Ready: what SetCorrectOption answers, posts and applies for a current
// option, a request, the calibration plug-in's template files and the panel
// configuration; the readiness answer; and the option task's end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/tests/Q2DetectorFixture.h"
#include "fpd/FpdResult.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/SimCalibrationLookup.h"

namespace q2 {

namespace q2test {
namespace {

// Template files the plug-in finds.
constexpr int kOffset = 1;
// These are bits of OptionCase::templates, which Prepare tests one by one, so a case may combine
// them. They are separate from the option bits: a software gain request is 0x40000, while its file
// is marked by 2 here.
constexpr int kGain = 2;
constexpr int kDefect = 4;
constexpr int kGrid = 8;

// Selects the trigger fields Prepare writes into the ROM record. Plain leaves the record as
// created; the other two set modes in which the choice of offset follows rules of its own.
enum class Panel { Plain, FreeSync3, PrepAcq2 };

// The columns hang together. Result 1 goes with one of the panel change messages and leaves the
// current option as it was, as the panel has yet to act. The other results post
// kMsgOptionChangeEnded: 0 applies the request at once, while 14 and 20 refuse it and change
// nothing.
struct OptionCase {
    const char* name;
    int32_t product;
    Panel panel;
    int templates;
    int32_t current;
    int32_t request;
    int32_t result;
    uint32_t event;     ///< the one message posted
    int32_t requested;  ///< the requested option afterwards (-1: not examined)
    int32_t applied;    ///< Attr_CurrentCorrectOption afterwards
};

// Lets the test framework print a failing case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const OptionCase& c) { return out << c.name; }

class CorrectionOptionTest : public Q2DetectorTest {
protected:
    CDetectorQ2& Prepare(int32_t product, Panel panel, int templates)
    {
        Q2Config config;
        config.product = product;
        CDetectorQ2& d = Create(config);
        // With the machine parked, the messages that SetCorrectOption posts can be read back and
        // compared.
        Access::ParkMainMachine(d, 2);
        // Has to come before Calibration() below, which looks the control up through the
        // detector's calibration object.
        d.InitCalibrationObj();
        // With this attribute at 0, SetCorrectOption returns 0 without applying or posting
        // anything, and no rule would be reached.
        d.WriteAttrInt(ids::Attr_ConnState_CmdCh, 1);
        DeviceConfigRecord& rom = d.Records().userRom;
        if (panel == Panel::FreeSync3) {
            rom.TriggerMode = 5;
            rom.FreesyncSubFlow = 3;
        } else if (panel == Panel::PrepAcq2) {
            rom.TriggerMode = 3;
            rom.PrepCapMode = 1;
        }
        const std::string dir = Calibration().TemplateDir();
        std::filesystem::create_directories(dir);
        const std::pair<int, const char*> files[] = {{kOffset, "offset"}, {kGain, "gain"}, {kDefect, "defect"}, {kGrid, "grid"}};
        // The name is appended directly, so the directory text has to end with a separator. The
        // content is a single letter because a case only says whether the file is there.
        for (const auto& [bit, kind] : files)
            if ((templates & bit) != 0) std::ofstream(dir + kind + ".tpl") << "t";
        return d;
    }

    // Returns a reference, so a missing control cannot be reported with an ASSERT, which needs a
    // void function; the exception fails the test instead.
    ISimCalibrationControl& Calibration()
    {
        ISimCalibrationControl* control = fpdtest::SimCalibrationControlOf(m_calibrationLib, m_detector->Calibration());
        if (control == nullptr) throw std::runtime_error("no SimCalibration control");
        return *control;
    }

    // A member, so that the library object outlasts the references Calibration() hands out during
    // a test.
    sysutil::sysdll m_calibrationLib;
};

// The fixture already derives from the framework's Test class, so only the parameter interface is
// added; TestWithParam would bring in a second Test base.
class OptionTable : public CorrectionOptionTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionTable, AnswersPostsAndApplies)
{
    const OptionCase& c = GetParam();
    CDetectorQ2& d = Prepare(c.product, c.panel, c.templates);
    d.WriteAttrInt(ids::Attr_CurrentCorrectOption, c.current);
    // Takes out what the preparation may have posted, so the comparison below sees the messages of
    // SetCorrectOption alone.
    Access::PostedToMain(d);

    EXPECT_EQ(d.SetCorrectOption(c.request), c.result);
    EXPECT_EQ(Access::PostedToMain(d), std::vector<uint32_t>{c.event});
    EXPECT_EQ(Read(ids::Attr_CurrentCorrectOption), c.applied);
    if (c.requested >= 0) {
        EXPECT_EQ(d.Shared().requestedCorrectOption.load(), c.requested);
    }
}

// Two rows traced: from 0x1 to 0x5 the new bit is 0x4, so the gain change is posted and 0x1 stays
// current until the panel has acted. A request of 0x40002 pairs software gain with the panel's
// post-offset; the gain is moved to the panel and 0x2 + 0x4 = 0x6 is recorded as requested. The
// same gain beside the panel's pre-offset, 0x40001, is refused with 20 even though a gain file
// exists.
INSTANTIATE_TEST_SUITE_P(
    Rules, OptionTable,
    ::testing::Values(
        OptionCase{"HwGainWithoutOffset", 12, Panel::Plain, 0, 0, 0x4, 20, q2msg::kMsgOptionChangeEnded, -1, 0},
        OptionCase{"HwDefectWithoutGain", 12, Panel::Plain, 0, 0, 0x10, 20, q2msg::kMsgOptionChangeEnded, -1, 0},
        OptionCase{"SoftwareGainFollowsPanelOffset", 12, Panel::Plain, 0, 0x20000, 0x40002, 1, q2msg::kMsgHwOffsetChange, 0x6,
                   0x20000},
        OptionCase{"PanelOffsetWithSoftwareGain", 12, Panel::Plain, kGain, 0, 0x40001, 20, q2msg::kMsgOptionChangeEnded, -1, 0},
        OptionCase{"GainTemplateMissing", 12, Panel::Plain, 0, 0, 0x40000, 14, q2msg::kMsgOptionChangeEnded, -1, 0},
        OptionCase{"CurrentAppliedAgain", 12, Panel::Plain, kGain, 0x40000, 0x40000, 0, q2msg::kMsgOptionChangeEnded, 0x40000,
                   0x40000},
        OptionCase{"VirtualGrid", 12, Panel::Plain, 0, 0, 0x2000000, 20, q2msg::kMsgOptionChangeEnded, -1, 0},
        OptionCase{"FreeSyncSoftwarePreOffsetProduct72", 72, Panel::FreeSync3, kOffset, 0, 0x10000, 0,
                   q2msg::kMsgOptionChangeEnded, 0x10000, 0x10000},
        OptionCase{"FreeSyncSoftwarePreOffsetElsewhere", 12, Panel::FreeSync3, kOffset, 0, 0x10000, 20,
                   q2msg::kMsgOptionChangeEnded, -1, 0},
        OptionCase{"FreeSyncPanelPreOffsetProduct72", 72, Panel::FreeSync3, 0, 0, 0x1, 20, q2msg::kMsgOptionChangeEnded, -1, 0},
        OptionCase{"PrepAcq2PreOffsetNeedsNoTemplate", 12, Panel::PrepAcq2, 0, 0, 0x10000, 0, q2msg::kMsgOptionChangeEnded,
                   0x10000, 0x10000},
        OptionCase{"PanelOffsetOnly", 12, Panel::Plain, 0, 0, 0x1, 1, q2msg::kMsgHwOffsetChange, 0x1, 0},
        OptionCase{"PanelGainAfterOffset", 12, Panel::Plain, 0, 0x1, 0x5, 1, q2msg::kMsgHwGainChange, 0x5, 0x1},
        OptionCase{"PanelDefectAfterGain", 12, Panel::Plain, 0, 0x5, 0x15, 1, q2msg::kMsgHwDefectChange, 0x15, 0x5},
        OptionCase{"TwoOffsetBits", 12, Panel::Plain, kOffset, 0, 0x10001, 20, q2msg::kMsgOptionChangeEnded, -1, 0},
        // Only the software grid bit differs beside the panel's grid removal:
        // nothing changes on the panel, so the plug-in takes the option.
        OptionCase{"GridBesidePanelGrid", 12, Panel::Plain, kGrid, 0x100, 0x1000100, 0, q2msg::kMsgOptionChangeEnded,
                   0x1000100, 0x1000100}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST_F(CorrectionOptionTest, RefusalTextsNameTheRule)
{
    CDetectorQ2& d = Prepare(12, Panel::Plain, 0);
    // The three refusals share one result code, so only the log text shows which rule spoke.
    EXPECT_EQ(d.SetCorrectOption(0x2000000), fpd::kInvalidParamValue);
    EXPECT_EQ(d.SetCorrectOption(0x2000100), fpd::kInvalidParamValue);
    // Changed in the live record after Prepare: the next request is judged in this trigger mode,
    // where a pre-offset such as 0x10000 is not allowed.
    d.Records().userRom.TriggerMode = 1;
    d.Records().userRom.InnerSubFlow = 1;
    EXPECT_EQ(d.SetCorrectOption(0x10000), fpd::kInvalidParamValue);
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, "Validate correction option failed, can not select SW_VirtualGrid in current product."));
    EXPECT_TRUE(Contains(log, "Validate correction option failed, can not select HW-GridRemoval in current product."));
    EXPECT_TRUE(Contains(log, "Validate correction option failed, can not select pre-offset in this mode."));
}

TEST_F(CorrectionOptionTest, PanelChangeWritesTheOffsetTypeIntoTheWriteCopy)
{
    CDetectorQ2& d = Prepare(12, Panel::Plain, 0);
    d.Records().userRom.HWOffsetType = 0;
    ASSERT_EQ(d.SetCorrectOption(0x1), fpd::kPending);
    // The ROM numbering runs opposite to the option bits: 0x1 is written as 2, and 0x2 as 1. The
    // starting type 0 differs from both, so each expected value must have been written by its
    // request.
    EXPECT_EQ(d.Records().romSnapshot.HWOffsetType, 2);
    ASSERT_EQ(d.SetCorrectOption(0x2), fpd::kPending);
    EXPECT_EQ(d.Records().romSnapshot.HWOffsetType, 1);
    EXPECT_EQ(d.Records().userRomW.HWOffsetType, 0) << "the client's write copy stays as it was";
}

TEST_F(CorrectionOptionTest, SoftwareOptionEndsTheOptionTask)
{
    CDetectorQ2& d = Prepare(12, Panel::Plain, 0);
    ASSERT_EQ(Tracker().StartTask(6, false), 1);
    // Marks the option task as the running one. In the table tests no task is running, and the
    // same kind of request posts a single message.
    d.Shared().currentCommand = 6;
    Access::PostedToMain(d);
    EXPECT_EQ(d.SetCorrectOption(0x20000), 0);
    const std::vector<FsmMessage> posted = Access::MessagesPostedToMain(d);
    // The order counts: the end of the option change comes first, then the success of task 6.
    // After that the running command is back to 0.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].message, q2msg::kMsgOptionChangeEnded);
    EXPECT_EQ(posted[1].message, 2u); // task succeeded
    EXPECT_EQ(posted[1].Data(), 6u);
    EXPECT_EQ(d.Shared().currentCommand.load(), 0);
}

TEST_F(CorrectionOptionTest, NoCommandChannelAppliesNothing)
{
    CDetectorQ2& d = Prepare(12, Panel::Plain, 0);
    d.WriteAttrInt(ids::Attr_ConnState_CmdCh, 0);
    Access::PostedToMain(d);
    // With the channel up, 0x4 without an offset is refused with 20. The answer 0 shows that the
    // channel is looked at before any rule.
    EXPECT_EQ(d.SetCorrectOption(0x4), 0);
    EXPECT_TRUE(Access::PostedToMain(d).empty());
    EXPECT_EQ(Read(ids::Attr_CurrentCorrectOption), 0);
}

struct ReadyCase {
    int32_t acq2SubFlow;
    int32_t option;
    bool prepared;
};

class ReadinessTable : public CorrectionOptionTest, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(ReadinessTable, Acq2FlowRefusesTheWrongOffset)
{
    const ReadyCase& c = GetParam();
    // No template files are made, yet some cases are still prepared: the answer depends on the
    // sub-flow and the offset kind.
    CDetectorQ2& d = Prepare(12, Panel::PrepAcq2, 0);
    d.WriteAttrInt(521, c.acq2SubFlow);
    d.WriteAttrInt(ids::Attr_CurrentCorrectOption, c.option);
    EXPECT_EQ(d.IsCorrectionPrepared(), c.prepared);
}

// Sub-flow 0 accepts the pre-offset 0x1 and refuses the offsets 0x2 and 0x20000. Sub-flow 1 turns
// this round: 0x1 and 0x10000 are refused and 0x2 is accepted.
INSTANTIATE_TEST_SUITE_P(Rules, ReadinessTable,
                         ::testing::Values(ReadyCase{0, 0x2, false}, ReadyCase{0, 0x20000, false}, ReadyCase{0, 0x1, true},
                                           ReadyCase{1, 0x10000, false}, ReadyCase{1, 0x1, false},
                                           ReadyCase{1, 0x2, true}));

TEST_F(CorrectionOptionTest, OutsideTheAcq2FlowTheCorrectionIsPrepared)
{
    CDetectorQ2& d = Prepare(12, Panel::Plain, 0);
    // The same 0x2 that sub-flow 0 refuses in the table. On a plain panel the offset kind is no
    // obstacle.
    d.WriteAttrInt(ids::Attr_CurrentCorrectOption, 0x2);
    EXPECT_TRUE(d.IsCorrectionPrepared());
}

TEST_F(CorrectionOptionTest, SubsetRefreshSetsTheValidityAttributes)
{
    CDetectorQ2& d = Prepare(12, Panel::Plain, kGain);
    // Software gain 0x40000 plus the grid bit 0x1000000, while only a gain file exists. The
    // refresh keeps the gain and takes the grid bit away, leaving 0x40000.
    d.WriteAttrInt(ids::Attr_CurrentCorrectOption, 0x1040000);
    Access::PostedToMain(d);
    d.RefreshTemplateStatus();
    EXPECT_EQ(Read(5023), 0);
    EXPECT_EQ(Read(5024), 1);
    EXPECT_EQ(Read(5025), 0);
    // The grid template is missing: the grid bit goes, and the client hears of it.
    EXPECT_EQ(Read(ids::Attr_CurrentCorrectOption), 0x40000);
    bool warned = false;
    // Other events may come as well; one warning that carries 14, the code the option table
    // expects for a missing gain template, is enough.
    for (const RecordedEvent& e : m_client.Events()) warned = warned || (e.eventId == 2007 && e.param1 == 14);
    EXPECT_TRUE(warned);
}

} // namespace
} // namespace q2test

} // namespace q2
