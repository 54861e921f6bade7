// What a new Corvo detector holds before any panel answers: the start values
// of its attributes, the preview scale and sizes of the configured product,
// and the offset base of product 45 from the calibration plug-in's file.
#include "drivers/corvo/tests/CorvoDetectorFixture.h"

namespace corvo {

namespace {

using corvotest::CorvoConfig;
using corvotest::CorvoDetectorTest;

// Creates detectors and reads their attributes and shared state without any connect. The values
// come from built-in defaults, from config.ini and, for product 45, from a file beside it. These
// are taken in during creation, so a test must finish its configuration text and add its files
// before it calls Create. The parameterised classes add only a row type to the common fixture,
// which the plain tests use directly.
struct DefaultCase {
    int32_t attrId;
    int32_t value;
};

class CorvoDefaultsTest : public CorvoDetectorTest, public ::testing::WithParamInterface<DefaultCase> {};

// Each row gets a detector of its own, so reading one attribute cannot affect another row.
TEST_P(CorvoDefaultsTest, NewDetectorHoldsItsStartValue)
{
    ASSERT_NE(Create(), nullptr);
    EXPECT_EQ(Read(GetParam().attrId), GetParam().value);
}

// The attribute number forms the test name, so listing an attribute twice would produce a
// duplicate name, which the framework rejects.
INSTANTIATE_TEST_SUITE_P(Values, CorvoDefaultsTest,
                         ::testing::Values(DefaultCase{ids::Cfg_ResetTimeout, 90},
                                           DefaultCase{ids::Cfg_RemotePort, 27888},
                                           DefaultCase{ids::Cfg_FTP_Download_HostPort, 21000},
                                           DefaultCase{ids::Cfg_FTP_Upload_HostPort, 21000},
                                           DefaultCase{ids::Attr_State, 0},
                                           DefaultCase{ids::Attr_ConnState, 0},
                                           DefaultCase{ids::Attr_ConnState_CmdCh, 0},
                                           DefaultCase{ids::Attr_ConnState_ImgCh, 0},
                                           DefaultCase{ids::Attr_CurrentTransaction, 0},
                                           DefaultCase{ids::Attr_CurrentCorrectOption, 0}),
                         [](const auto& info) { return "Attr" + std::to_string(info.param.attrId); });

TEST_F(CorvoDetectorTest, ConfigLinesWinOverTheStartValues)
{
    std::string config = CorvoConfig();
    // 14 is the length of the section header with its line end, so the header is replaced by
    // itself plus the new line. A configuration without that header would make replace throw.
    config.replace(config.find("[Connection]\r\n"), 14, "[Connection]\r\nCfg_RemotePort=1234\r\n");
    // The same insertion with the 7 characters of the SDK header and its line end.
    config.replace(config.find("[SDK]\r\n"), 7, "[SDK]\r\nCfg_ResetTimeout=30\r\n");
    ASSERT_NE(Create(config), nullptr);
    // 1234 and 30 differ from the defaults 27888 and 90, so a line that was ignored would show.
    EXPECT_EQ(Read(ids::Cfg_RemotePort), 1234);
    EXPECT_EQ(Read(ids::Cfg_ResetTimeout), 30);
}

TEST_F(CorvoDetectorTest, NewDetectorWaitsForAFirstConnection)
{
    ASSERT_NE(Create(), nullptr);
    CorvoSharedState& shared = m_detector->Shared();
    EXPECT_TRUE(shared.orphanCheckPending.load());
    EXPECT_TRUE(shared.outExpIdle.load());
    EXPECT_EQ(shared.ackTimeout.load(), 3000);
    EXPECT_EQ(shared.noImageTimeout.load(), 30000);
    // This value and the next are not zero, so a state that was merely zero-filled would fail
    // here.
    EXPECT_EQ(shared.freeSyncExposureLine.load(), -1);
    EXPECT_EQ(shared.freeSyncExposureState.load(), 0xFF);
    EXPECT_EQ(m_detector->ResumeState.Get(), 0); // state and connection unknown
}

// Width and preview width are listed separately from the divisor because they do not follow it:
// product 45 has divisor 8, yet its preview is 3072 / 2 = 1536 wide, not 384.
struct ProductCase {
    int32_t product;
    int32_t previewDivisor;
    int32_t width;
    int32_t previewWidth;
};

class CorvoProductTest : public CorvoDetectorTest, public ::testing::WithParamInterface<ProductCase> {};

// The preview scale follows the product, while the preview sizes keep the
// halves of the start-up whatever the scale.
TEST_P(CorvoProductTest, PreviewScaleAndSizesFollowTheConfiguredProduct)
{
    const ProductCase& c = GetParam();
    ASSERT_NE(Create(CorvoConfig(c.product)), nullptr);
    EXPECT_EQ(m_detector->Shared().previewDivisor.load(), c.previewDivisor);
    EXPECT_EQ(Read(ids::Attr_Width), c.width);
    EXPECT_EQ(Read(ids::Attr_PrevImg_Width), c.previewWidth);
    // The height has no column in the table; it is compared with half of what the same detector
    // reports.
    EXPECT_EQ(Read(ids::Attr_PrevImg_Height), Read(ids::Attr_Height) / 2);
}

// 999 stands for a product without known sizes: creation still succeeds, width and preview width
// are 0, and the divisor is 2 as for product 12. Product 52 has divisor 1 and still a halved
// preview, 2342 / 2 = 1171.
INSTANTIATE_TEST_SUITE_P(Products, CorvoProductTest,
                         ::testing::Values(ProductCase{45, 8, 3072, 1536}, ProductCase{51, 8, 2848, 1424},
                                           ProductCase{52, 1, 2342, 1171}, ProductCase{12, 2, 1024, 512},
                                           ProductCase{999, 2, 0, 0}),
                         [](const auto& info) { return "Product" + std::to_string(info.param.product); });

// One content of the calibration plug-in's file and the offset base it must lead to.
struct OffsetBaseCase {
    const char* name;
    const char* ini; ///< null: no file
    int32_t offsetBase;
};

class CorvoOffsetBaseTest : public CorvoDetectorTest, public ::testing::WithParamInterface<OffsetBaseCase> {};

TEST_P(CorvoOffsetBaseTest, Product45ReadsItFromTheCalibrationPluginsFile)
{
    // "SimCalibration" without its last three characters, then "ini".
    if (GetParam().ini != nullptr) AddFile("SimCalibratini", GetParam().ini);
    // The file has to be in place by now, because the base is checked right after creation with no
    // later step to load it.
    ASSERT_NE(Create(CorvoConfig(45)), nullptr);
    EXPECT_EQ(m_detector->Shared().offsetBase.load(), GetParam().offsetBase);
}

// A missing file and a missing key have different fallbacks: a file without the section or the key
// gives 400, no file at all gives 100. The first row uses 250, which neither fallback could
// produce.
INSTANTIATE_TEST_SUITE_P(Files, CorvoOffsetBaseTest,
                         ::testing::Values(OffsetBaseCase{"Key", "[offset]\r\nCfg_Base=250\r\n", 250},
                                           OffsetBaseCase{"NoKey", "[offset]\r\nOther=1\r\n", 400},
                                           OffsetBaseCase{"NoSection", "[gain]\r\nCfg_Base=250\r\n", 400},
                                           OffsetBaseCase{"NoFile", nullptr, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses the same file content that gives product 45 a base of 250; product 12 must stay at 100,
// which shows that the product decides whether the file counts.
TEST_F(CorvoDetectorTest, OtherProductsIgnoreTheCalibrationPluginsFile)
{
    AddFile("SimCalibratini", "[offset]\r\nCfg_Base=250\r\n");
    ASSERT_NE(Create(CorvoConfig(12)), nullptr);
    EXPECT_EQ(m_detector->Shared().offsetBase.load(), 100);
}

} // namespace

} // namespace corvo
