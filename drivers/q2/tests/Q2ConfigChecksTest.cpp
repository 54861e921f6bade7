// The configuration conflict checks and the product capability predicates of
// CDetectorQ2, over tables of settings written into the detector's records
// (the attributes the checks read are bound to them).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "detector/DetectorExports.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/tests/Q2TestAccess.h"
#include "drivers/q2/tests/Q2TestSupport.h"
#include "framework/attributes/AttrValue.h"
#include "testing/EventRecorder.h"
#include "testing/TestWorkDir.h"

namespace q2 {

namespace {

using Access = CDetectorQ2TestAccess;

// Runs the user and factory configuration checks and the capability predicates of a CDetectorQ2
// over tables of settings. The fixture creates a detector in a work directory; a test writes one
// row into its records and attributes, calls the check, then compares the return code, the log
// and, for the factory check, the fields it rewrites. The write copies hold the settings under
// test, while the read copies and Cfg_ProductNo choose the product rules. Rows start from accepted
// defaults and change a few fields, so changing a default can alter what many rows prove. The
// enumerators are TriggerMode values.
enum Trigger : int32_t { Outer = 0, Inner = 1, Soft = 2, Prep = 3, FreeSync = 5 };

// Holds a fresh detector for a single test, so values a row writes into the records cannot leak
// into the next row.
class Q2ChecksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory comes first because the detector is created from its path, and the tests
        // later read the detector's log through the same object.
        m_dir = std::make_unique<TestWorkDir>(Q2Config{}.Text().c_str());
        IDetector* detector = CreateQ2Quickly(m_dir->Path());
        ASSERT_NE(detector, nullptr);
        // The downcast is unchecked: it relies on CreateQ2Quickly building a CDetectorQ2. The
        // tests need the concrete type to reach the records, the checks and the predicates.
        m_detector = static_cast<CDetectorQ2*>(detector);
    }
    // GoogleTest calls this before the fixture's members are destroyed, so the detector goes while
    // the work directory and the event recorder still exist.
    void TearDown() override { DestroyQ2Quickly(m_detector); }

    /// Sets an attribute as the driver does (no access check).
    void SetInt(int32_t attrId, int32_t value) { m_detector->WriteAttrInt(attrId, value); }

    // Reads through GetAttr instead of the record, so a passing comparison also shows that the
    // attribute follows the record it is bound to. EXPECT is used because the ASSERT macros need a
    // function returning void.
    std::string ReadText(int32_t attrId)
    {
        FpdAttrValue value{};
        EXPECT_EQ(m_detector->GetAttr(attrId, &value), 0) << attrId;
        return ReadTextField(value.text);
    }

    // These accessors return references, so an assignment in a test changes the detector's own
    // record. The plain names are the values as read from the panel; the W names are the copies to
    // be written.
    DeviceConfigRecord& UserRom() { return m_detector->Records().userRom; }
    DeviceConfigRecord& UserRomW() { return m_detector->Records().userRomW; }
    DeviceConfigRecord& FactoryRom() { return m_detector->Records().factoryRom; }
    DeviceConfigRecord& FactoryRomW() { return m_detector->Records().factoryRomW; }

    EventRecorder m_client;
    std::unique_ptr<TestWorkDir> m_dir;
    CDetectorQ2* m_detector = nullptr;
};

// --- CheckUserConfig -------------------------------------------------------

/// The settings of a user-ROM write copy; defaults are accepted everywhere.
struct UserSettings {
    // Goes into the read copy, not the write copy: the product that selects the rules is the one
    // the panel reported.
    int32_t panelProduct = 92;
    int32_t trigger = Outer;
    int32_t prepCap = 0;
    int32_t selfCap = 0;
    int32_t selfClear = 0;
    int32_t inner = 0;
    // 1200 is on both lists of delay steps that the warnings name, so a row has to move it, to
    // 1000 for instance, to provoke the delay rule.
    int32_t setDelay = 1200;
    // 1000 is not on the list of window steps. It passes here because the default product 92 with
    // the outer trigger has no window rule.
    int32_t expWindow = 1000;
    // 16 characters long, which the length check accepts; the ShortConfigCode row replaces it with
    // 3 characters.
    const char* configCode = "ABCDEFGH12345678";
};

struct UserCase {
    const char* name;
    UserSettings s;
    int32_t expected;
    const char* logText; ///< the warning written, or null
};

// Combines the detector fixture with a table row, so a row runs as a separate test with its own
// detector.
class UserCheckTest : public Q2ChecksTest, public ::testing::WithParamInterface<UserCase> {};

// Copies the row into the records and runs the check once. Fields the row does not mention are
// still written, with the defaults of UserSettings, so the result does not depend on what the new
// detector's records contained.
TEST_P(UserCheckTest, RefusesTheConflictsWithTheirWarning)
{
    const UserCase& c = GetParam();
    UserRom().ProductNo = c.s.panelProduct;
    DeviceConfigRecord& w = UserRomW();
    w.TriggerMode = c.s.trigger;
    w.PrepCapMode = c.s.prepCap;
    w.SelfCapEnable = c.s.selfCap;
    w.SelfClearEnable = c.s.selfClear;
    w.InnerSubFlow = c.s.inner;
    w.SetDelayTime = c.s.setDelay;
    w.ExpWindowTime = c.s.expWindow;
    // The configuration code sits in the factory write copy although the user check reads it, so
    // it has to be filled here too, or the length rule could decide the result.
    FactoryRomW().ProductConfigCode = c.s.configCode;

    EXPECT_EQ(m_detector->CheckUserConfig(), c.expected);
    // A null text leaves the log unchecked; it does not claim that nothing was logged.
    if (c.logText != nullptr) {
        EXPECT_TRUE(Contains(m_dir->Log(), c.logText)) << m_dir->Log();
    }
}

// Builds a row's settings by applying the edit to a default object, so a table entry shows just
// the fields that matter to it.
UserSettings With(std::function<void(UserSettings&)> edit)
{
    UserSettings s;
    edit(s);
    return s;
}

// Neighbouring rows differ in little, to isolate a rule. Product 51 with the inner trigger refuses
// a window of 1000, but with the inner sub-flow set to 1 the same window passes and the delay is
// checked instead: 1000 is refused, 3200 accepted. Product 52 with the outer trigger accepts the
// window of 1000. For Acq2, changing the trigger from Inner to Prep is enough to turn 20 into 0.
const UserCase kUserCases[] = {
    {"Accepted", {}, 0, nullptr},
    {"SelfClearAndSelfCap", With([](UserSettings& s) { s.selfCap = 1; s.selfClear = 1; }), 20,
     "Detector Config Conflict: Can not enable both SelfClear and SelfCap."},
    {"Acq2WithoutPrep", With([](UserSettings& s) { s.prepCap = 1; s.selfCap = 1; s.trigger = Inner; }), 20,
     "Detector Config Conflict: PreCapMode_Acq2 need [SelfCap Enabled]/[SelfClear Disabled]/[TriggerMode_Prep]/"
     "[OutModeCapTrig_Prep]."},
    {"Acq2WithPrep", With([](UserSettings& s) { s.prepCap = 1; s.selfCap = 1; s.trigger = Prep; }), 0, nullptr},
    {"P41DelayNotAStep", With([](UserSettings& s) { s.panelProduct = 41; s.setDelay = 1000; }), 20,
     "Detector Config Conflict: SetDelayTime must among {700,1200,2200} in this mode."},
    {"P41Prep", With([](UserSettings& s) { s.panelProduct = 41; s.trigger = Prep; }), 20,
     "do not support Prep TriggerMode."},
    {"P41Inner", With([](UserSettings& s) { s.panelProduct = 41; s.trigger = Inner; }), 0, nullptr},
    {"P60Prep", With([](UserSettings& s) { s.panelProduct = 60; s.trigger = Prep; }), 20,
     "do not support Prep TriggerMode."},
    {"P85Prep", With([](UserSettings& s) { s.panelProduct = 85; s.trigger = Prep; }), 20,
     "do not support Prep TriggerMode."},
    {"P92Prep", With([](UserSettings& s) { s.panelProduct = 92; s.trigger = Prep; }), 0, nullptr},
    {"P51InnerWindow", With([](UserSettings& s) { s.panelProduct = 51; s.trigger = Inner; s.expWindow = 1000; }),
     20, "Detector Config Conflict: ExpWindowTime must among {700,1200,2200,3200,4200} in this mode."},
    {"P51InnerCycleDelay",
     With([](UserSettings& s) { s.panelProduct = 51; s.trigger = Inner; s.inner = 1; s.setDelay = 1000; s.expWindow = 1200; }),
     20, "Detector Config Conflict: SetDelayTime must among {700,1200,2200,3200,4200} in this mode."},
    {"P51InnerCycleStep",
     With([](UserSettings& s) { s.panelProduct = 51; s.trigger = Inner; s.inner = 1; s.setDelay = 3200; s.expWindow = 1000; }),
     0, nullptr},
    {"P52OuterWindowFree", With([](UserSettings& s) { s.panelProduct = 52; s.expWindow = 1000; }), 0, nullptr},
    {"NoRuleCycle", With([](UserSettings& s) { s.panelProduct = 12; s.inner = 1; }), 20,
     "Not support InnerSubFlow_CycleAcq."},
    {"P166Cycle", With([](UserSettings& s) { s.panelProduct = 166; s.inner = 1; }), 0, nullptr},
    {"ShortConfigCode", With([](UserSettings& s) { s.configCode = "ABC"; }), 20,
     "Detector Config Parameter error: ProductConfigCode length error."},
};

// The row's name becomes the end of the test's name, so names must be unique within the table and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UserCheckTest, ::testing::ValuesIn(kUserCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The check returns 0, so the caller may go on, yet the log still mentions PreCapMode_Acq2. A test
// that looked at the return code alone would miss this case.
TEST_F(Q2ChecksTest, Product45WithoutAcq2IsOnlyWarned)
{
    // The panel's own number is set to 92 below, so the 45 reaches the check through
    // Cfg_ProductNo: this rule follows the configured product, not the reported one.
    SetInt(ids::Cfg_ProductNo, 45);
    UserRom().ProductNo = 92;
    FactoryRomW().ProductConfigCode = "ABCDEFGH12345678";
    EXPECT_EQ(m_detector->CheckUserConfig(), 0);
    EXPECT_TRUE(Contains(m_dir->Log(), "PreCapMode_Acq2")) << m_dir->Log();
}

// --- CheckFactoryConfig ----------------------------------------------------

struct FactorySettings {
    // Written to the factory read copy, whereas the user check takes its product from the user
    // read copy.
    int32_t product = 92;
    const char* destIp = "192.168.8.100";
    int32_t trigger = Outer;
    int32_t prepCap = 0;
    int32_t selfCap = 0;
    int32_t selfClear = 0;
    int32_t inner = 0;
    int32_t setDelay = 1200;
    int32_t expWindow = 1000;
    // 13 characters, the length accepted while LongSerial is 0. The serial rows use 12 and 19
    // characters to step off this length.
    const char* serial = "ABCDEFGHIJKLM";
    int32_t longSerial = 0;
    int32_t subProduct = 0;
    // Lower case on purpose: the Accepted row shows it unchanged with sub-product 0, and the
    // sub-product 10 row shows it converted to upper case.
    const char* configCode = "abcdefgh12345678";
};

// Besides the code and the warning, a row can state what the check leaves in the write copy,
// because this check may alter the settings it accepts.
struct FactoryCase {
    const char* name;
    FactorySettings s;
    int32_t expected;
    const char* logText;
    int32_t longSerialAfter;     ///< -1: not checked
    const char* configCodeAfter; ///< null: not checked
};

class FactoryCheckTest : public Q2ChecksTest, public ::testing::WithParamInterface<FactoryCase> {};

// Fills the factory write copy, runs the check and then looks at the same copy again for values
// the check replaced.
TEST_P(FactoryCheckTest, RefusesOrNormalises)
{
    const FactoryCase& c = GetParam();
    FactoryRom().ProductNo = c.s.product;
    DeviceConfigRecord& w = FactoryRomW();
    w.DestIP = c.s.destIp;
    w.TriggerMode = c.s.trigger;
    w.PrepCapMode = c.s.prepCap;
    w.SelfCapEnable = c.s.selfCap;
    w.SelfClearEnable = c.s.selfClear;
    w.InnerSubFlow = c.s.inner;
    w.SetDelayTime = c.s.setDelay;
    w.ExpWindowTime = c.s.expWindow;
    w.SerialNo = c.s.serial;
    w.LongSerial = c.s.longSerial;
    w.SubProductNo = c.s.subProduct;
    w.ProductConfigCode = c.s.configCode;

    EXPECT_EQ(m_detector->CheckFactoryConfig(), c.expected);
    if (c.logText != nullptr) {
        EXPECT_TRUE(Contains(m_dir->Log(), c.logText)) << m_dir->Log();
    }
    // Any value from 0 up is compared, so 0 means the flag must still be clear, while -1 skips the
    // comparison.
    if (c.longSerialAfter >= 0) {
        EXPECT_EQ(FactoryRomW().LongSerial, c.longSerialAfter);
    }
    if (c.configCodeAfter != nullptr) {
        // The code is read back through its attribute, so this covers both the conversion in the
        // record and what a client would see.
        EXPECT_EQ(ReadText(ids::Attr_FROM_ProductConfigCode_W), c.configCodeAfter);
    }
}

// The factory counterpart of With: default settings plus the row's edit.
FactorySettings WithF(std::function<void(FactorySettings&)> edit)
{
    FactorySettings s;
    edit(s);
    return s;
}

// The serial rows trace the length rule. 13 characters pass with LongSerial 0 but are refused with
// LongSerial 1; 19 characters are accepted and turn the flag from 0 to 1; 12 are refused, except
// on product 45, where they pass and the flag stays 1. For sub-product 10, a code of 16 characters
// is accepted and upper-cased, and one of 3 is refused.
const FactoryCase kFactoryCases[] = {
    {"Accepted", {}, 0, nullptr, 0, "abcdefgh12345678"},
    {"NoDestIpSilently", WithF([](FactorySettings& s) { s.destIp = ""; }), 20, nullptr, -1, nullptr},
    {"SelfClearAndSelfCap", WithF([](FactorySettings& s) { s.selfCap = 1; s.selfClear = 1; }), 20,
     "Detector Factory Config Conflict: Can not enable both SelfClear and SelfCap.", -1, nullptr},
    {"Acq2WithoutSelfCap", WithF([](FactorySettings& s) { s.prepCap = 1; s.trigger = Prep; }), 20,
     "Detector Factory Config Conflict: PreCapMode_Acq2 need", -1, nullptr},
    {"P93Delay", WithF([](FactorySettings& s) { s.product = 93; s.setDelay = 1000; }), 20,
     "Detector Config Conflict: SetDelayTime must among {700,1200,2200} in this mode.", -1, nullptr},
    {"P93PrepAllowed", WithF([](FactorySettings& s) { s.product = 93; s.trigger = Prep; }), 0, nullptr, -1, nullptr},
    {"P52InnerWindow", WithF([](FactorySettings& s) { s.product = 52; s.trigger = Inner; }), 20,
     "Detector Factory Config Conflict: ExpWindowTime must among {700,1200,2200,3200,4200} in this mode.", -1,
     nullptr},
    {"NoRuleCycle", WithF([](FactorySettings& s) { s.product = 12; s.inner = 1; }), 20,
     "Not support InnerSubFlow_CycleAcq.", -1, nullptr},
    {"P85Cycle", WithF([](FactorySettings& s) { s.product = 85; s.inner = 1; }), 0, nullptr, -1, nullptr},
    {"Serial13WhileLong", WithF([](FactorySettings& s) { s.longSerial = 1; }), 20, "Invalid SN!", -1, nullptr},
    {"Serial19BecomesLong", WithF([](FactorySettings& s) { s.serial = "ABCDEFGHIJKLMNOPQRS"; }), 0, nullptr, 1,
     nullptr},
    {"Serial12", WithF([](FactorySettings& s) { s.serial = "ABCDEFGHIJKL"; }), 20, "Invalid SN!", -1, nullptr},
    {"Serial12OnProduct45", WithF([](FactorySettings& s) { s.product = 45; s.serial = "ABCDEFGHIJKL"; s.longSerial = 1; }),
     0, nullptr, 1, nullptr},
    {"Sub10CodeUpperCased", WithF([](FactorySettings& s) { s.subProduct = 10; }), 0, nullptr, 0, "ABCDEFGH12345678"},
    {"Sub10ShortCode", WithF([](FactorySettings& s) { s.subProduct = 10; s.configCode = "abc"; }), 20,
     "Invalid Product Config Code!", -1, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, FactoryCheckTest, ::testing::ValuesIn(kFactoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Predicates ------------------------------------------------------------

/// The inputs of the predicates: the configured product and the user ROM as read.
struct PredicateInputs {
    // Kept apart from panelProduct because the predicates do not all consult the same number: the
    // product 92 rows change this one, while InnerClearOn51 changes only the panel's.
    int32_t cfgProduct = 12;
    int32_t panelProduct = 12;
    int32_t trigger = Outer;
    int32_t prepCap = 0;
    int32_t inner = 0;
    // A non-zero type turns off the free-sync and soft offsets in the rows that set it, unless the
    // free-sync predicate is forced.
    int32_t hwOffset = 0;
    int32_t expMode = 0;
    int32_t acq2SubFlow = 0;
    // Correction option bits. On product 42 a value of 2 makes the soft offset false, while
    // 0x10000 leaves it true.
    int32_t option = 0;
};

// The expected values follow the inputs by position in the table, so a new predicate needs its
// column in the same place in the struct and in the rows.
struct PredicateCase {
    const char* name;
    PredicateInputs in;
    bool acq2;         ///< IsAcq2Mode(false)
    bool acq2Inner;    ///< IsAcq2Mode(true)
    bool freeSync;     ///< UsesFreeSyncOffset(false)
    // UsesFreeSyncOffset(true), which ignores the hardware offset type: with trigger 5 and type 2
    // the plain call gives false and this one true.
    bool freeSyncForce;
    bool soft;
    bool prepAcq2;
    bool transfer;
};

class PredicateTest : public Q2ChecksTest, public ::testing::WithParamInterface<PredicateCase> {};

// Sets the three attributes and six user-ROM fields the rows vary, then asks the predicates in
// turn. None of them gets a panel answer; they work from these values alone.
TEST_P(PredicateTest, FollowTheProductAndTheUserRom)
{
    const PredicateCase& c = GetParam();
    SetInt(ids::Cfg_ProductNo, c.in.cfgProduct);
    SetInt(ids::Cfg_Acq2SubFlow, c.in.acq2SubFlow);
    SetInt(ids::Attr_CurrentCorrectOption, c.in.option);
    DeviceConfigRecord& r = UserRom();
    r.ProductNo = c.in.panelProduct;
    r.TriggerMode = c.in.trigger;
    r.PrepCapMode = c.in.prepCap;
    r.InnerSubFlow = c.in.inner;
    r.HWOffsetType = c.in.hwOffset;
    r.ExpMode = c.in.expMode;

    EXPECT_EQ(m_detector->Capabilities().IsAcq2Mode(false), c.acq2);
    EXPECT_EQ(m_detector->Capabilities().IsAcq2Mode(true), c.acq2Inner);
    // Takes the record as an argument instead of using the detector's own. Given the user ROM, it
    // must agree with IsAcq2Mode(true), including the inner-trigger case on product 51.
    EXPECT_EQ(m_detector->Capabilities().IsAcq2Config(r), c.acq2Inner);
    EXPECT_EQ(m_detector->Capabilities().UsesFreeSyncOffset(false), c.freeSync);
    EXPECT_EQ(m_detector->Capabilities().UsesFreeSyncOffset(true), c.freeSyncForce);
    EXPECT_EQ(m_detector->Capabilities().UsesSoftOffset(), c.soft);
    EXPECT_EQ(m_detector->Capabilities().UsesPrepAcq2Offset(), c.prepAcq2);
    EXPECT_EQ(m_detector->Flows().Transfer().UsesTransferVariant(), c.transfer);
    // Derived from the configured product instead of a table column. Of the rows here, P45 is the
    // one that expects true.
    EXPECT_EQ(m_detector->Flows().PowerControl().IsSelfCapturing(), c.in.cfgProduct == 45 || c.in.cfgProduct == 60);
}

// Default inputs plus the row's edit, as With does for the user settings.
PredicateInputs In(std::function<void(PredicateInputs&)> edit)
{
    PredicateInputs in;
    edit(in);
    return in;
}

// Pairs of rows show which input decides. Prep with prepCap 1 uses the prep Acq2 offset, but
// acq2SubFlow 1 moves it to the soft offset. Product 166 with the soft trigger uses the soft
// offset at exposure mode 0 and not at 128. Product 42 stays false for free sync even with trigger
// 5. P41Acq2 is in Acq2 mode, yet reports free sync instead of the prep Acq2 offset.
const PredicateCase kPredicateCases[] = {
    // name, inputs, acq2, acq2Inner, freeSync, freeSyncForce, soft, prepAcq2, transfer
    {"PlainOuter", {}, false, false, false, false, false, false, false},
    {"FreeSyncTrigger", In([](PredicateInputs& i) { i.trigger = FreeSync; }), false, false, true, true, false, false,
     false},
    {"FreeSyncWithHwOffset", In([](PredicateInputs& i) { i.trigger = FreeSync; i.hwOffset = 2; }), false, false,
     false, true, false, false, false},
    {"Acq2Prep", In([](PredicateInputs& i) { i.trigger = Prep; i.prepCap = 1; }), true, true, false, false, false,
     true, false},
    {"Acq2PrepLightFirst", In([](PredicateInputs& i) { i.trigger = Prep; i.prepCap = 1; i.acq2SubFlow = 1; }), true,
     true, false, false, true, false, false},
    {"InnerClearOn51", In([](PredicateInputs& i) { i.panelProduct = 51; i.trigger = Inner; i.acq2SubFlow = 1; }),
     false, true, false, false, true, false, false},
    {"InnerClearOn12", In([](PredicateInputs& i) { i.trigger = Inner; i.acq2SubFlow = 1; }), false, false, false,
     false, false, false, false},
    {"InnerCycle", In([](PredicateInputs& i) { i.trigger = Inner; i.inner = 1; }), false, false, false, false, true,
     false, false},
    {"InnerCycleHwOffset", In([](PredicateInputs& i) { i.trigger = Inner; i.inner = 1; i.hwOffset = 1; }), false,
     false, false, false, false, false, false},
    {"P92Outer", In([](PredicateInputs& i) { i.cfgProduct = 92; }), false, false, true, true, false, false, true},
    {"P92HwOffset", In([](PredicateInputs& i) { i.cfgProduct = 92; i.hwOffset = 2; }), false, false, false, true,
     false, false, true},
    {"P42PostOffsetBit", In([](PredicateInputs& i) { i.cfgProduct = 42; i.option = 2; i.trigger = FreeSync; }), false,
     false, false, false, false, false, true},
    {"P42NoPostOffsetBit", In([](PredicateInputs& i) { i.cfgProduct = 42; i.option = 0x10000; }), false, false,
     false, false, true, false, true},
    {"P166SoftNull", In([](PredicateInputs& i) { i.cfgProduct = 166; i.trigger = Soft; }), false, false, false, false,
     true, false, true},
    {"P166SoftPulse", In([](PredicateInputs& i) { i.cfgProduct = 166; i.trigger = Soft; i.expMode = 128; }), false,
     false, false, false, false, false, true},
    {"P41Acq2", In([](PredicateInputs& i) { i.cfgProduct = 41; i.trigger = Prep; i.prepCap = 1; }), true, true, true,
     true, false, false, false},
    {"P45", In([](PredicateInputs& i) { i.cfgProduct = 45; }), false, false, false, false, false, false, false},
    {"P61", In([](PredicateInputs& i) { i.cfgProduct = 61; }), false, false, false, false, false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, PredicateTest, ::testing::ValuesIn(kPredicateCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace q2
