// The checks before a configuration write and a correction option: the
// values that pass, and for each refusal its warning.
#include <gtest/gtest.h>

#include <string>

#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1DetectorFixture.h"

namespace q1 {

namespace {

using namespace q1test;

// --- ValidateCorrectOption -------------------------------------------------

struct OptionCase {
    // A bit mask: in the cases below 0x10000 selects the pre-offset and 0x20000 the post-offset,
    // so 0x30000 asks for both and is refused.
    int32_t option;
    // True sets Attr_UROM_PrepCapMode to 1, which rules out the post-offset; false sets 0.
    bool acq2;
    const char* warning; ///< null: valid
};

// gtest prints a case's parameter through this operator. In hex the step bits can be read off
// directly, and -1 prints as ffffffff.
std::ostream& operator<<(std::ostream& out, const OptionCase& c) { return out << std::hex << c.option; }

// The warnings are compared letter for letter with the log, so a change of wording in the check
// must be made here too.
const char* const kHardware = "Validate correction option failed, hardware correction is not supported.";
const char* const kPostOffsetInAcq2 =
    "Validate correction option failed, can not select post-offset while PrepCapMode is not ClearAcq.";
const char* const kUnsupported = "Validate correction option failed, some step is not supported.";
const char* const kBothOffsets = "Validate correction option failed, can not select both pre-offset and post-offset.";
const char* const kDependency = "Validate correction option failed, correction step dependency is invalid.";

class Q1CorrectOptionTest : public Q1DetectorTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(Q1CorrectOptionTest, ValidOrRefusedWithItsWarning)
{
    const OptionCase& c = GetParam();
    Create();
    SetInt(ids::Attr_UROM_PrepCapMode, c.acq2 ? 1 : 0);
    EXPECT_EQ(m_detector->Flows().Correction().ValidateCorrectOption(c.option), c.warning == nullptr ? 0 : 20);
    if (c.warning == nullptr) {
        EXPECT_FALSE(Contains(Log(), "Validate correction option failed")) << Log();
    } else {
        EXPECT_TRUE(Contains(Log(), std::string("WARN")));
        // The newline pins the end of the warning: a logged text that merely starts the same way
        // and runs on would not match.
        EXPECT_TRUE(Contains(Log(), std::string(c.warning) + "\n")) << Log();
    }
}

// Steps build on one another: 0x40000 alone lacks 0x10000, 0x110000 lacks 0x40000, and 0x150000
// has all three and passes. Some options break several rules, which fixes the precedence of the
// warnings: -1 has all bits set yet reports the hardware one, and 0x10002 reports an unsupported
// step while PrepCapMode is 0 but the post-offset conflict when it is 1.
INSTANTIATE_TEST_SUITE_P(
    Options, Q1CorrectOptionTest,
    ::testing::Values(OptionCase{0, false, nullptr}, OptionCase{0x10000, false, nullptr},
                      OptionCase{0x20000, false, nullptr}, OptionCase{0x50000, false, nullptr},
                      OptionCase{0x150000, false, nullptr}, OptionCase{0x200000, false, nullptr},
                      OptionCase{0x10000, true, nullptr}, OptionCase{0x40000, false, kDependency},
                      OptionCase{0x110000, false, kDependency}, OptionCase{0x100000, false, kDependency},
                      OptionCase{0x30000, false, kBothOffsets}, OptionCase{0x2, false, kHardware},
                      OptionCase{-1, false, kHardware}, OptionCase{0x400000, false, kUnsupported},
                      OptionCase{0x10002, false, kUnsupported}, OptionCase{0x20000, true, kPostOffsetInAcq2},
                      OptionCase{0x10002, true, kPostOffsetInAcq2}));

// Goes through DoInvoke instead of the bare check, so that the effect on the stored option is seen
// as a client's command would cause it: 0x10000 drops to 0 although the new option was refused.
TEST_F(Q1DetectorTest, RefusedPostOffsetInAcq2ClearsTheCurrentOption)
{
    Create();
    Park(ids::Enm_State_Ready, q1state::kReady);
    SetInt(ids::Attr_UROM_PrepCapMode, 1);
    SetInt(ids::Attr_CurrentCorrectOption, 0x10000);
    FpdParam option = IntArg(0x20000);
    EXPECT_EQ(m_detector->DoInvoke(ids::Cmd_SetCorrectOption, &option, 1), 20);
    EXPECT_EQ(Read(ids::Attr_CurrentCorrectOption), 0);
    // Another refusal leaves it.
    SetInt(ids::Attr_CurrentCorrectOption, 0x10000);
    // Fails on its dependency, since 0x10000 is not part of the new option itself; the stored
    // 0x10000 does not make up for it.
    option = IntArg(0x40000);
    EXPECT_EQ(m_detector->DoInvoke(ids::Cmd_SetCorrectOption, &option, 1), 20);
    EXPECT_EQ(Read(ids::Attr_CurrentCorrectOption), 0x10000);
    EXPECT_TRUE(Posts().empty());
}

// --- CheckUserConfig and CheckFactoryConfig --------------------------------

/// The write values of one record: self-clear, self-cap, prep-cap mode,
/// trigger mode, and whether the addresses repeat.
struct ConfigCase {
    // Becomes part of the gtest name, so it must be unique in the table and free of spaces and
    // punctuation.
    const char* name;
    // Picks the record: true writes the FROM attributes and runs CheckFactoryConfig, false the
    // UROM ones and CheckUserConfig.
    bool factory;
    // The value 2 counts as enabled too: UserAcq2WithSelfClear is refused with it.
    int32_t selfClear;
    int32_t selfCap;
    int32_t prepCap;
    // 3 is the PREP mode that PrepCapMode 1 needs in the user record: UserAcq2WithoutPrep differs
    // from UserAcq2Passes in this value alone.
    int32_t trigger;
    bool sameIp;
    bool sameMac;
    const char* warning; ///< null: passes
};

std::ostream& operator<<(std::ostream& out, const ConfigCase& c) { return out << c.name; }

const char* const kBoth = "Detector Config Confilct: Can not enable both SelfClear and SelfCap.";
const char* const kNeedPrep = "Detector Config Confilct: PreCapMode_Acq2 need PREP Mode.";
const char* const kNoSelfClear = "Detector Config Confilct: PreCapMode_Acq2 need to disable SelfClear.";
const char* const kNeedSelfCap = "Detector Config Confilct: PreCapMode_Acq2 need SelfCap enabled.";
const char* const kSelfCapClearAcq = "Detector Config Confilct: Can not enable SelfCap while PrepCapMode is ClearAcq.";
const char* const kSameIp = "Detector Config Confilct: SrcIP can not be same as DestIP.";
const char* const kSameMac = "Detector Config Confilct: SrcMAC can not be same as DestMAC.";
// The factory check has one warning for both Acq2 conflicts, self-cap off or self-clear on, where
// the user check has two.
const char* const kFactoryAcq2 = "Detector Config Confilct: PreCapMode_Acq2 need [SelfCap:Enabled]/[SelfClear:Disabled].";

// The two checks differ outside PREP: with PrepCapMode 1 and trigger mode 1 the user record is
// refused, while the factory record passes even without self-cap. For the factory record, self-cap
// in ClearAcq passes with trigger mode 2 and is refused with 3. UserBothSelf also breaks the Acq2
// rule on self-clear, so it shows that the warning about both being enabled comes first.
const ConfigCase kConfigs[] = {
    {"UserPasses", false, 1, 0, 0, 1, false, false, nullptr},
    {"UserAcq2Passes", false, 0, 1, 1, 3, false, false, nullptr},
    {"UserBothSelf", false, 1, 1, 1, 3, false, false, kBoth},
    {"UserAcq2WithoutPrep", false, 0, 1, 1, 1, false, false, kNeedPrep},
    {"UserAcq2WithSelfClear", false, 2, 0, 1, 3, false, false, kNoSelfClear},
    {"UserAcq2WithoutSelfCap", false, 0, 0, 1, 3, false, false, kNeedSelfCap},
    {"UserSelfCapInClearAcq", false, 0, 1, 0, 3, false, false, kSelfCapClearAcq},
    {"UserSameIp", false, 0, 0, 0, 1, true, false, kSameIp},
    {"UserSameMac", false, 0, 0, 0, 1, false, true, kSameMac},
    {"FactoryPasses", true, 1, 0, 0, 1, false, false, nullptr},
    {"FactoryAcq2OutsidePrepPasses", true, 0, 0, 1, 1, false, false, nullptr},
    {"FactorySelfCapClearAcqOutsidePrepPasses", true, 0, 1, 0, 2, false, false, nullptr},
    {"FactoryBothSelf", true, 1, 1, 0, 1, false, false, kBoth},
    {"FactoryAcq2WithoutSelfCap", true, 0, 0, 1, 3, false, false, kFactoryAcq2},
    {"FactoryAcq2WithSelfClear", true, 1, 0, 1, 3, false, false, kFactoryAcq2},
    {"FactorySelfCapInClearAcq", true, 0, 1, 0, 3, false, false, kSelfCapClearAcq},
    {"FactorySameIp", true, 0, 0, 0, 1, true, false, kSameIp},
    {"FactorySameMac", true, 0, 0, 0, 1, false, true, kSameMac},
};

class Q1ConfigCheckTest : public Q1DetectorTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(Q1ConfigCheckTest, PassesOrRefusesWithItsWarning)
{
    const ConfigCase& c = GetParam();
    Create();
    const bool f = c.factory;
    SetInt(f ? ids::Attr_FROM_SelfClearEnable_W : ids::Attr_UROM_SelfClearEnable_W, c.selfClear);
    SetInt(f ? ids::Attr_FROM_SelfCapEnable_W : ids::Attr_UROM_SelfCapEnable_W, c.selfCap);
    SetInt(f ? ids::Attr_FROM_PrepCapMode_W : ids::Attr_UROM_PrepCapMode_W, c.prepCap);
    SetInt(f ? ids::Attr_FROM_TriggerMode_W : ids::Attr_UROM_TriggerMode_W, c.trigger);
    SetText(f ? ids::Attr_FROM_SrcIP_W : ids::Attr_UROM_SrcIP_W, "192.168.10.40");
    SetText(f ? ids::Attr_FROM_DestIP_W : ids::Attr_UROM_DestIP_W, c.sameIp ? "192.168.10.40" : "192.168.10.10");
    SetText(f ? ids::Attr_FROM_SrcMAC_W : ids::Attr_UROM_SrcMAC_W, "00:11:22:33:44:55");
    // In the passing case the last byte alone differs, so a check that compared just the start of
    // the address would be caught.
    SetText(f ? ids::Attr_FROM_DestMAC_W : ids::Attr_UROM_DestMAC_W, c.sameMac ? "00:11:22:33:44:55" : "00:11:22:33:44:66");
    // The read copies say the opposite: only the write copy counts.
    SetInt(f ? ids::Attr_FROM_SelfCapEnable : ids::Attr_UROM_SelfCapEnable, 1 - c.selfCap);
    CQ1ConfigFlow& config = m_detector->Flows().Config();
    const int32_t result = f ? config.CheckFactoryConfig() : config.CheckUserConfig();
    EXPECT_EQ(result, c.warning == nullptr ? 0 : 20);
    if (c.warning == nullptr) {
        EXPECT_FALSE(Contains(Log(), "Detector Config Confilct")) << Log();
    } else {
        EXPECT_TRUE(Contains(Log(), std::string(c.warning) + "\n")) << Log();
    }
}

INSTANTIATE_TEST_SUITE_P(Records, Q1ConfigCheckTest, ::testing::ValuesIn(kConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

// Enables the same two settings as FactoryBothSelf, which logs its conflict, but leaves the
// addresses and modes unset. The result is 20 in both cases, so the log is what tells this refusal
// from a conflict between settings.
TEST_F(Q1DetectorTest, FactoryCheckWithoutAReadConfigurationRefusesSilently)
{
    Create();
    SetInt(ids::Attr_FROM_SelfClearEnable_W, 1);
    SetInt(ids::Attr_FROM_SelfCapEnable_W, 1);
    EXPECT_EQ(m_detector->Flows().Config().CheckFactoryConfig(), 20);
    EXPECT_FALSE(Contains(Log(), "Confilct")) << Log();
}

} // namespace

} // namespace q1
