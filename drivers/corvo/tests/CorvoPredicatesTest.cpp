// The mode predicates the tasks ask: the Acq2 flow, the Acq2 flow without
// the panel's offset, the self-capture products and the exposure window an
// acquisition acknowledgement is read with.
#include <string>

#include "drivers/corvo/tests/CorvoDetectorFixture.h"

namespace corvo {

namespace corvopredicatetest {

using corvotest::CorvoDetectorTest;
using corvotest::CTestCorvo;

struct PredicateCase {
    const char* name;
    int32_t configProduct; ///< Cfg_ProductNo
    int32_t panelProduct;  ///< Attr_UROM_ProductNo
    int32_t trigger;
    int32_t prepCap;
    int32_t hwOffsetType;
    bool acq2;
    bool acq2Inner;
    bool acq2WithoutHwOffset;
    bool selfCapProduct;
    int32_t window;
};

class CorvoPredicatesTest : public CorvoDetectorTest, public ::testing::WithParamInterface<PredicateCase> {};

TEST_P(CorvoPredicatesTest, ReadTheConfiguration)
{
    const PredicateCase& c = GetParam();
    ASSERT_NE(Create(), nullptr);
    CTestCorvo& d = *m_detector;
    d.WriteAttrInt(ids::Cfg_ProductNo, c.configProduct);
    d.WriteAttrInt(ids::Attr_UROM_ProductNo, c.panelProduct);
    d.WriteAttrInt(ids::Attr_UROM_TriggerMode, c.trigger);
    d.WriteAttrInt(ids::Attr_UROM_PrepCapMode, c.prepCap);
    d.WriteAttrInt(ids::Attr_UROM_ExpWindowTime, 2200);
    d.WriteAttrInt(ids::Cfg_ClearAcqParam_DelayTime, 1500);
    {
        CAutoLock lock(d.AttrLock());
        d.Records().userRom.HWOffsetType = c.hwOffsetType;
    }
    EXPECT_EQ(m_detector->IsAcq2Mode(false), c.acq2);
    EXPECT_EQ(m_detector->IsAcq2Mode(true), c.acq2Inner);
    EXPECT_EQ(m_detector->IsAcq2WithoutHwOffset(), c.acq2WithoutHwOffset);
    EXPECT_EQ(m_detector->IsSelfCapProduct(), c.selfCapProduct);
    EXPECT_EQ(m_detector->GetAcqExposureWindow(), c.window);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorvoPredicatesTest,
    //                              config panel trig prep hwoff acq2   inner  noHwOff selfCap window
    ::testing::Values(PredicateCase{"Soft", 12, 12, 2, 0, 0, false, false, false, false, 1500},
                      PredicateCase{"PrepAcq2", 45, 12, 3, 1, 0, true, true, true, true, 1500},
                      PredicateCase{"PrepAcq2PanelOffset", 41, 12, 3, 1, 2, true, true, false, true, 1500},
                      PredicateCase{"PrepClearAcq", 60, 12, 3, 0, 0, false, false, false, true, 1500},
                      PredicateCase{"InnerProduct51", 12, 51, 1, 0, 0, false, true, true, false, 2200},
                      PredicateCase{"InnerProduct12", 12, 12, 1, 0, 0, false, false, false, false, 1500},
                      PredicateCase{"SoftProduct52", 12, 52, 2, 0, 0, false, false, false, false, 2200}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace corvopredicatetest

} // namespace corvo
