// SetCorrectOption: the refusals (each telling the waiting tasks with kMsgOptionChangeEnded),
// the switch of the panel's correction it posts, the missing template, and
// the plug-in's option applied with the task's success. Q2_FSM is parked in
// Ready, so what it posts stays queued.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"

namespace corvo {

namespace corvocorrectiontest {

using corvotest::CorvoDetectorTest;
using corvotest::CTestCorvo;
using namespace corvomsg;

// Checks how a requested correction option is judged, by return value, posted messages and the
// state left behind. A table row sets the option in force and the requested one, and one runner
// prepares the detector, applies the row's own setup, parks the machine and makes the call. Result
// 1 means a switch of the panel's correction was posted and is still pending, so the current
// option stays as it was. The later tests cover a change made outside the command, the validation
// called directly, and the attribute telling whether the correction is prepared.
struct OptionCase {
    const char* name;
    int32_t current;
    int32_t option;
    std::function<void(CorvoDetectorTest&, CTestCorvo&)> setup; ///< may be empty
    // 1 for a posted switch, 0 for an applied option or a call without command channel; the other
    // values are refusal codes.
    int32_t result;
    std::vector<uint32_t> posted;
    // Equals `current` except where the plug-in applied the option, because a posted switch is not
    // carried out while the machine is parked.
    int32_t optionAfter;
    int32_t hwOffsetType; ///< of the written user configuration; -1: unchanged
};

// Lets the test framework print a failing row by name; without it the row would appear as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const OptionCase& c) { return out << c.name; }

// The helpers are public because the setups in the table are lambdas outside the class. They
// receive the base fixture and cast it down, which is valid only while the table runs on this
// class.
class CorvoCorrectOptionTest : public CorvoDetectorTest, public ::testing::WithParamInterface<OptionCase> {
public:
    /// The calibration plug-in finds a template of `kind` ("offset", "gain",
    /// "defect").
    void ProvideTemplate(const char* kind)
    {
        // The plug-in as the configuration read initialises it: its
        // templates live in the work directory.
        IFpdCalibration* plugin = m_detector->CalibrationPlugin();
        // A failed assertion leaves this helper only, not the test that called it.
        ASSERT_NE(plugin, nullptr);
        plugin->Init(m_detector, 16, 8, 16, 8, m_dir->Path().c_str(), "default", 4);
        // The file name is appended directly, so the directory has to end in a separator.
        const std::string dir = Calibration().TemplateDir();
        std::filesystem::create_directories(dir);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the option is set.
        std::ofstream(dir + kind + ".tpl") << "t";
    }
    ISimCalibrationControl& Cali() { return Calibration(); }
};

// Rows are positional, so a new field must be added to each of them. Options are bit sets: 0x5 is
// panel offset 0x1 with panel gain 0x4. The current option matters too: 0x40001 is refused with 20
// when nothing is in force, but with 0x10000 in force it posts the same switch and offset type 2
// as 0x5 does. Going from 0x5 to 0x1 posts the gain switch instead of the offset switch. A refusal
// with a code still posts kMsgOptionChangeEnded; the row without command channel posts nothing.
const OptionCase kOptionCases[] = {
    {"NoCommandChannel", 0, 0x5, [](CorvoDetectorTest&, CTestCorvo& d) { d.WriteAttrInt(ids::Attr_ConnState_CmdCh, 0); },
     0, {}, 0, -1},
    {"PanelOffsetAndGain", 0, 0x5, {}, 1, {kMsgSwitchHwOffset}, 0, 2},
    {"PanelPostOffset", 0, 0x2, {}, 1, {kMsgSwitchHwOffset}, 0, 1},
    {"PanelGainWithoutPanelOffset", 0, 0x4, {}, 20, {kMsgOptionChangeEnded}, 0, -1},
    {"PanelDefectWithoutPanelGain", 0, 0x11, {}, 20, {kMsgOptionChangeEnded}, 0, -1},
    {"SoftwareGainWithoutTemplate", 0, 0x40000, {}, 14, {kMsgOptionChangeEnded}, 0, -1},
    {"SoftwareGainBesidePanelOffsetBecomesPanelGain", 0x10000, 0x40001, {}, 1, {kMsgSwitchHwOffset}, 0x10000, 2},
    {"SoftwareGainBesidePanelOffsetFromNothing", 0, 0x40001, {}, 20, {kMsgOptionChangeEnded}, 0, -1},
    {"LeavingPanelGainSwitches", 0x5, 0x1, {}, 1, {kMsgSwitchHwGain}, 0x5, 2},
    {"PostOffsetRefusedInAcq2", 0, 0x20000, [](CorvoDetectorTest&, CTestCorvo& d) {
         // Both values count: the same post-offset restriction is lifted with sub flow 1, as
         // RefusedPostOffsetIsLogged shows for 0x2.
         d.WriteAttrInt(ids::Attr_UROM_PrepCapMode_W, 1);
         d.WriteAttrInt(ids::Cfg_Acq2SubFlow, 0);
     }, 20, {kMsgOptionChangeEnded}, 0, -1},
    {"SoftwareGainApplied", 0, 0x40000,
     [](CorvoDetectorTest& t, CTestCorvo&) { static_cast<CorvoCorrectOptionTest&>(t).ProvideTemplate("gain"); }, 0,
     {kMsgOptionChangeEnded, kMsgTaskSucceeded}, 0x40000, -1},
    {"PluginRefusesTheOption", 0, 0x40000, [](CorvoDetectorTest& t, CTestCorvo&) {
         auto& test = static_cast<CorvoCorrectOptionTest&>(t);
         // The template has to exist first, otherwise the call would end with 14 and never reach
         // the plug-in's own refusal, 3.
         test.ProvideTemplate("gain");
         test.Cali().FailOperation("SetCorrectOption", 3);
     }, 3, {kMsgOptionChangeEnded}, 0, -1},
};

TEST_P(CorvoCorrectOptionTest, DecidesAndPosts)
{
    const OptionCase& c = GetParam();
    ASSERT_NE(Create(), nullptr);
    CTestCorvo& d = *m_detector;
    // A new detector holds 0 here, which would end the call at once; the row's setup runs later
    // and can set it back.
    d.WriteAttrInt(ids::Attr_ConnState_CmdCh, 1);
    d.WriteAttrInt(ids::Attr_CurrentCorrectOption, c.current);
    // Marks the change as part of the command, the condition for posting the task's success.
    d.Shared().correctionTransaction = ids::Cmd_SetCorrectOption;
    {
        CAutoLock lock(d.AttrLock());
        // 7 is a marker no row expects to be written, so an untouched field can be told from one
        // set to 1 or 2.
        d.Records().userRomWrite.HWOffsetType = 7;
    }
    // Calling an empty std::function would throw.
    if (c.setup) c.setup(*this, d);
    ParkMachine(corvostate::kReady);

    EXPECT_EQ(d.SetCorrectOption(c.option), c.result);
    const std::vector<FsmMessage> posted = Posted();
    std::vector<uint32_t> ids;
    for (const FsmMessage& m : posted) ids.push_back(m.message);
    EXPECT_EQ(ids, c.posted);
    EXPECT_EQ(Read(ids::Attr_CurrentCorrectOption), c.optionAfter);
    // The flag stays set after a posted switch because the parked machine does not process the
    // message that was queued.
    const bool switching = c.result == 1;
    EXPECT_EQ(d.Shared().hwCorrectionSwitching.load(), switching ? 1 : 0);
    {
        CAutoLock lock(d.AttrLock());
        EXPECT_EQ(d.Records().userRomWrite.HWOffsetType, c.hwOffsetType < 0 ? 7 : c.hwOffsetType);
    }
    // Derived from the row's expected messages, so a new row that applies its option enters this
    // branch by itself.
    const bool applied = std::find(c.posted.begin(), c.posted.end(), kMsgTaskSucceeded) != c.posted.end();
    if (applied) {
        // The task's success names the command, and the transaction is over.
        EXPECT_EQ(posted.back().Data(), static_cast<uint32_t>(ids::Cmd_SetCorrectOption));
        EXPECT_EQ(d.Shared().correctionTransaction.load(), 0);
        const std::vector<std::string> calls = Calibration().Calls();
        // 262144 is 0x40000 in decimal. The text is fixed, so a row applying another option would
        // need its own.
        EXPECT_NE(std::find(calls.begin(), calls.end(), "SetCorrectOption(262144)"), calls.end());
    }
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CorvoCorrectOptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Option 0 needs no template and is applied at once. With Cmd_Reset as the running transaction
// only the end of the change is posted, and the transaction stays for its owner to finish.
TEST_F(CorvoDetectorTest, AppliedOptionOutsideTheCommandPostsNoSuccess)
{
    ASSERT_NE(Create(), nullptr);
    m_detector->WriteAttrInt(ids::Attr_ConnState_CmdCh, 1);
    m_detector->Shared().correctionTransaction = ids::Cmd_Reset;
    ParkMachine(corvostate::kReady);
    EXPECT_EQ(m_detector->SetCorrectOption(0), 0);
    EXPECT_EQ(PostedIds(), std::vector<uint32_t>{kMsgOptionChangeEnded});
    EXPECT_EQ(m_detector->Shared().correctionTransaction.load(), ids::Cmd_Reset);
}

TEST_F(CorvoDetectorTest, RefusedPostOffsetIsLogged)
{
    ASSERT_NE(Create(), nullptr);
    m_detector->WriteAttrInt(ids::Attr_UROM_PrepCapMode_W, 1);
    EXPECT_EQ(m_detector->ValidateCorrectOption(ids::Enm_TriggerMode_Prep, 0x2), 20);
    EXPECT_TRUE(Contains(m_dir->Log(),
                         "Validate correction option failed, can not select post-offset while PrepCapMode is not "
                         "ClearAcq."));
    // Sub flow 1 reverses the outcome: 0x2 is now accepted, while 0x10000 is refused with 20.
    m_detector->WriteAttrInt(ids::Cfg_Acq2SubFlow, 1);
    EXPECT_EQ(m_detector->ValidateCorrectOption(ids::Enm_TriggerMode_Prep, 0x2), 0);
    EXPECT_EQ(m_detector->ValidateCorrectOption(ids::Enm_TriggerMode_Prep, 0x10000), 20);
}

// One set of inputs for Attr_CorrectionPrepared and the expected reading. The mode attributes are
// those without the _W suffix, unlike the ones the option checks above are given.
struct PreparedCase {
    const char* name;
    int32_t trigger;
    int32_t prepCap;
    int32_t product;
    int32_t acq2SubFlow;
    int32_t option;
    bool prepared;
};

class CorvoPreparedTest : public CorvoDetectorTest, public ::testing::WithParamInterface<PreparedCase> {};

TEST_P(CorvoPreparedTest, ReadsTheOffsetTheAcq2FlowCannotUse)
{
    const PreparedCase& c = GetParam();
    ASSERT_NE(Create(), nullptr);
    m_detector->WriteAttrInt(ids::Attr_UROM_TriggerMode, c.trigger);
    m_detector->WriteAttrInt(ids::Attr_UROM_PrepCapMode, c.prepCap);
    m_detector->WriteAttrInt(ids::Attr_UROM_ProductNo, c.product);
    m_detector->WriteAttrInt(ids::Cfg_Acq2SubFlow, c.acq2SubFlow);
    m_detector->WriteAttrInt(ids::Attr_CurrentCorrectOption, c.option);
    // The test never writes this attribute; its value has to follow from the five written before.
    EXPECT_EQ(Read(ids::Attr_CorrectionPrepared), c.prepared ? 1 : 0);
}

// Neighbouring rows differ in one input to isolate its effect. With trigger 3 and sub flow 0,
// option 0x20000 is not prepared but 0x1 is; with trigger 1 and sub flow 1, option 0x1 is not
// prepared on product 51 but is on product 12.
INSTANTIATE_TEST_SUITE_P(Cases, CorvoPreparedTest,
                         ::testing::Values(PreparedCase{"NotAcq2", 2, 0, 12, 0, 0x30003, true},
                                           PreparedCase{"PrepAcq2DarkFirstPostOffset", 3, 1, 12, 0, 0x20000, false},
                                           PreparedCase{"PrepAcq2DarkFirstPreOffset", 3, 1, 12, 0, 0x1, true},
                                           PreparedCase{"InnerProduct51LaterDarkPreOffset", 1, 0, 51, 1, 0x1, false},
                                           PreparedCase{"InnerProduct12", 1, 0, 12, 1, 0x1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace corvocorrectiontest

} // namespace corvo
