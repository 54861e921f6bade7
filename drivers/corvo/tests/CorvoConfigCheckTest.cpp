// The conflict checks of the written user and factory configuration, with
// the warning each refusal logs.
#include <functional>
#include <ostream>
#include <string>

#include "drivers/corvo/tests/CorvoDetectorFixture.h"

namespace corvo {

namespace corvoconfigtest {

using corvotest::CorvoDetectorTest;
using corvotest::CTestCorvo;

// One written configuration, the check to run on it and the outcome: 0 for accepted, 20 for
// refused.
struct ConfigCase {
    const char* name;
    bool factory;
    // Runs after the detector has been created, so what it writes replaces the values that
    // creation left.
    std::function<void(CTestCorvo&)> setup;
    int32_t result;
    const char* text; ///< the warning logged; empty: none expected
};

// Found by GoogleTest when it prints a parameter, so a failure shows the case's name instead of
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ConfigCase& c) { return out << c.name; }

/// The written user settings: trigger, prepared capture, self-clear,
/// self-capture, exposure window, on the panel's product `product`.
std::function<void(CTestCorvo&)> User(int32_t product, int32_t trigger, int32_t prepCap, int32_t selfClear,
                                      int32_t selfCap, int32_t window)
{
    // Captures by value, because the setup runs long after this function's arguments are gone.
    return [=](CTestCorvo& d) {
        d.WriteAttrInt(ids::Attr_UROM_ProductNo, product);
        d.WriteAttrInt(ids::Attr_UROM_TriggerMode_W, trigger);
        d.WriteAttrInt(ids::Attr_UROM_PrepCapMode_W, prepCap);
        d.WriteAttrInt(ids::Attr_UROM_SelfClearEnable_W, selfClear);
        d.WriteAttrInt(ids::Attr_UROM_SelfCapEnable_W, selfCap);
        d.WriteAttrInt(ids::Attr_UROM_ExpWindowTime_W, window);
    };
}

/// The written factory settings, after a factory read (a destination address).
std::function<void(CTestCorvo&)> Factory(int32_t product, int32_t trigger, int32_t prepCap, int32_t selfClear,
                                         int32_t selfCap, int32_t window)
{
    return [=](CTestCorvo& d) {
        {
            // The address is set in the record itself, under the lock, which is released before
            // the attribute writes below. FactoryNeverRead skips this step and expects 20 with no
            // warning.
            CAutoLock lock(d.AttrLock());
            d.Records().factoryRomWrite.DestIP = "192.168.10.20";
        }
        d.WriteAttrInt(ids::Attr_FROM_ProductNo, product);
        d.WriteAttrInt(ids::Attr_FROM_TriggerMode_W, trigger);
        d.WriteAttrInt(ids::Attr_FROM_PrepCapMode_W, prepCap);
        d.WriteAttrInt(ids::Attr_FROM_SelfClearEnable_W, selfClear);
        d.WriteAttrInt(ids::Attr_FROM_SelfCapEnable_W, selfCap);
        d.WriteAttrInt(ids::Attr_FROM_ExpWindowTime_W, window);
    };
}

constexpr const char* kFiveWindows = "Detector Config Conflict: Exposure Window must among {700,1200,2200,3200,4200} in "
                                     "this mode.";

// The arguments run product, trigger, prepared capture, self-clear, self-capture, window. With
// product 51 and trigger 1 a window of 800 is refused and 1200 passes, while trigger 2 accepts
// 900. Product 60 has its own list, so the same 1200 is refused there and 3000 passes. Product 50
// accepts even 1.
const ConfigCase kConfigCases[] = {
    {"Product51InnerWindow800", false, User(51, 1, 0, 0, 0, 800), 20, kFiveWindows},
    {"Product51InnerWindow1200", false, User(51, 1, 0, 0, 0, 1200), 0, ""},
    {"Product52PrepAcq2Window900", false, User(52, 3, 1, 0, 1, 900), 20, kFiveWindows},
    {"Product51SoftAnyWindow", false, User(51, 2, 0, 0, 0, 900), 0, ""},
    {"Product60InnerWindow1200", false, User(60, 1, 0, 0, 0, 1200), 20,
     "Detector Config Conflict: Exposure Window must among {1000,2000,3000,4000,5000} in this mode."},
    {"Product60InnerWindow3000", false, User(60, 1, 0, 0, 0, 3000), 0, ""},
    {"Product50AnyWindow", false, User(50, 1, 0, 0, 0, 1), 0, ""},
    {"SelfClearAndSelfCap", false, User(12, 2, 0, 1, 1, 0), 20,
     "Detector Config Conflict: Can not enable both SelfClear and SelfCap."},
    {"Acq2WithoutPrepTrigger", false, User(12, 1, 1, 0, 1, 0), 20,
     "Detector Config Conflict: PreCapMode_Acq2 need [SelfCap Enabled]/[SelfClear Disabled]/[TriggerMode_Prep]/"
     "[OutModeCapTrig_Prep]."},
    {"Product45WithoutAcq2", false, [](CTestCorvo& d) {
         // The user record keeps product 12 and only the configured product becomes 45, so this
         // refusal comes from Cfg_ProductNo and not from the product number in the record.
         User(12, 2, 0, 0, 0, 0)(d);
         d.WriteAttrInt(ids::Cfg_ProductNo, 45);
     }, 20, "Detector Config Conflict: Pelorum's parameter [Attr_UROM_PrepCapMode_W] should be PreCapMode_Acq2."},
    {"FactoryNeverRead", true, [](CTestCorvo&) {}, 20, ""},
    {"FactorySelfClearAndSelfCap", true, Factory(12, 2, 0, 1, 1, 0), 20,
     "Detector Factory Config Conflict: Can not enable both SelfClear and SelfCap."},
    {"FactoryProduct52InnerWindow", true, Factory(52, 1, 0, 0, 0, 800), 20,
     "Detector Factory Config Conflict: Exposure Window must among {700,1200,2200,3200,4200} in this mode."},
    {"FactoryProduct45WithoutAcq2", true, [](CTestCorvo& d) {
         // The same settings that the user check refuses for product 45 pass the factory check,
         // which doesn't ask for PreCapMode_Acq2 here.
         Factory(12, 2, 0, 0, 0, 0)(d);
         d.WriteAttrInt(ids::Cfg_ProductNo, 45);
     }, 0, ""},
};

class CorvoConfigCheckTest : public CorvoDetectorTest, public ::testing::WithParamInterface<ConfigCase> {};

// Checks the return value and the log together, since a refusal may come without a warning.
TEST_P(CorvoConfigCheckTest, RefusesConflictsWithTheirWarning)
{
    const ConfigCase& c = GetParam();
    ASSERT_NE(Create(), nullptr);
    c.setup(*m_detector);
    EXPECT_EQ(c.factory ? m_detector->CheckFactoryConfig() : m_detector->CheckUserConfig(), c.result);
    const std::string log = m_dir->Log();
    if (*c.text != '\0') {
        EXPECT_TRUE(Contains(log, c.text)) << log;
    } else {
        // This shorter text is part of both the user and the factory warning, so either one would
        // fail the case.
        EXPECT_FALSE(Contains(log, "Config Conflict"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CorvoConfigCheckTest, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace corvoconfigtest

} // namespace corvo
