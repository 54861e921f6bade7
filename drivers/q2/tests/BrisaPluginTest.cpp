// Brisa.so as a client meets it: loaded by name, created through its exports
// on a temporary work directory with the simulated plug-ins, driven through
// IDetector only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2TestSupport.h"
#include "fpd/FpdResult.h"
#include "fpd/IDetector.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "testing/EventRecorder.h"
#include "testing/ForeignDetectorCheck.h"
#include "testing/TestWorkDir.h"
#include "testing/TickPump.h"

namespace q2 {

namespace {

// Ids the tests read.

class BrisaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_library.Load("Brisa.so");
        m_create = reinterpret_cast<CreateDetectorObjFn>(m_library.Symbol("CreateDetectorObj"));
        m_destroy = reinterpret_cast<DestroyDetectorObjFn>(m_library.Symbol("DestroyDetectorObj"));
        // A fatal failure here keeps gtest from running the test body, which calls the detector
        // through these two pointers.
        ASSERT_NE(m_create, nullptr);
        ASSERT_NE(m_destroy, nullptr);
    }

    // Runs after a test body that has already called Destroy, or whose creation gave null, as
    // well; the export then receives a null pointer, which the last test of this file expects it
    // to leave alone.
    void TearDown() override { Destroy(); }

    // The start-up and teardown pauses pass on the fake tick.
    IDetector* Create(const TestWorkDir& dir)
    {
        // The 9 is the detector's ID, which the first test looks for in the log as "ID = 9".
        OnMovingFakeTick([&] { m_detector = m_create(dir.Path().c_str(), &EventRecorder::Callback, 9); });
        return m_detector;
    }

    void Destroy()
    {
        OnMovingFakeTick([&] { m_destroy(m_detector); });
        // Cleared so that a second call, such as TearDown's after a test's own Destroy, does not
        // hand the export an object that is already gone.
        m_detector = nullptr;
    }

    int32_t Read(int32_t attrId)
    {
        // The value starts zeroed and the check is not fatal, so a failed read marks the test as
        // failed and gives 0 when GetAttr leaves the value untouched. Meant for integer
        // attributes: the type field is not looked at.
        FpdAttrValue value{};
        EXPECT_EQ(m_detector->GetAttr(attrId, &value), 0) << attrId;
        return value.intValue;
    }

    std::string ReadText(int32_t attrId)
    {
        FpdAttrValue value{};
        EXPECT_EQ(m_detector->GetAttr(attrId, &value), 0) << attrId;
        return ReadTextField(value.text);
    }

    // TearDown destroys the detector before these members go, so the library's code is still
    // loaded while the destroy export runs.
    EventRecorder m_client;
    sysutil::sysdll m_library;
    CreateDetectorObjFn m_create = nullptr;
    DestroyDetectorObjFn m_destroy = nullptr;
    IDetector* m_detector = nullptr;
};

TEST_F(BrisaTest, SettlesInState7AndTheImageChannelLogsItsState)
{
    TestWorkDir dir(Q2Config{}.Text().c_str());
    ASSERT_NE(Create(dir), nullptr);
    // The state is polled because the machine runs on its own thread and may still be on its way
    // when creation returns.
    EXPECT_TRUE(WaitUntil([&] { return Read(ids::Attr_FsmState) == 7; }));
    // The image channel has a machine and a thread of its own, so state 7 in the attribute says
    // nothing about it; its log line has to be waited for separately.
    EXPECT_TRUE(WaitUntil([&] { return Contains(dir.Log(), "CDetectorQ2::<---- FSMII enter status 7 ---->"); }));
    const std::string log = dir.Log();
    EXPECT_TRUE(Contains(log, "CDetectorQ2::OnFsmInit "));
    EXPECT_TRUE(Contains(log, "Initialize detector object completed, ID = 9"));
    // A plain acquisition mode has nothing to abort.
    EXPECT_EQ(m_detector->Abort(), fpd::kStateError);
}

// --- Defaults and "config.ini" ---------------------------------------------

struct DefaultCase {
    const char* name;
    // Rows with `{}` use Q2Config unchanged and check the value without a line of their own; the
    // "Line" rows add one key and expect its number.
    Q2Config config;
    int32_t attrId;
    int32_t value;
};

class BrisaDefaultsTest : public BrisaTest, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(BrisaDefaultsTest, ReadsTheValue)
{
    TestWorkDir dir(GetParam().config.Text().c_str());
    ASSERT_NE(Create(dir), nullptr);
    EXPECT_EQ(Read(GetParam().attrId), GetParam().value);
}

// The member pointer picks which part of the configuration to fill. The lines replace what that
// part held and are not appended, and they must bring their own "\r\n".
Q2Config With(std::string Q2Config::*section, const std::string& lines)
{
    Q2Config config;
    config.*section = lines;
    return config;
}

// Rows for sdkLines and connectionLines give bare key lines, while the one for otherSections has
// to bring its "[FTP]" header along.
const DefaultCase kDefaultCases[] = {
    {"ResetTimeout", {}, ids::Cfg_ResetTimeout, 90},
    {"ResetTimeoutLine", With(&Q2Config::sdkLines, "Cfg_ResetTimeout=45\r\n"), ids::Cfg_ResetTimeout, 45},
    {"SubjoinDelay", {}, ids::Cfg_SubjoinDelayTime, 0},
    {"SubjoinDelayLine", With(&Q2Config::sdkLines, "Cfg_SubjoinDelayTime=250\r\n"), ids::Cfg_SubjoinDelayTime, 250},
    {"RemotePort", {}, ids::Cfg_RemotePort, 27888},
    {"RemotePortLine", With(&Q2Config::connectionLines, "Cfg_RemotePort=4001\r\n"), ids::Cfg_RemotePort, 4001},
    {"FtpDownloadPort", {}, ids::Cfg_FTP_Download_HostPort, 21000},
    {"FtpUploadPort", {}, ids::Cfg_FTP_Upload_HostPort, 21000},
    {"FtpDownloadPortLine", With(&Q2Config::otherSections, "[FTP]\r\nCfg_FTP_Download_HostPort=2121\r\n"),
     ids::Cfg_FTP_Download_HostPort, 2121},
    {"State", {}, ids::Attr_State, 0},
    {"ConnState", {}, ids::Attr_ConnState, 0},
    {"CommandChannel", {}, ids::Attr_ConnState_CmdCh, 0},
    {"ImageChannel", {}, ids::Attr_ConnState_ImgCh, 0},
};

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BrisaDefaultsTest, ::testing::ValuesIn(kDefaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrisaTest, CurrentSubsetIsDefaultWithoutADefaultSubset)
{
    TestWorkDir dir(Q2Config{}.Text().c_str());
    ASSERT_NE(Create(dir), nullptr);
    EXPECT_EQ(ReadText(ids::Attr_CurrentSubset), "Default");
}

// --- Image sizes by product ------------------------------------------------

struct SizeCase {
    int32_t product;
    int32_t width;
    int32_t height;
    int32_t previewWidth;
    int32_t previewHeight;
    int32_t packets;
};

class BrisaSizesTest : public BrisaTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(BrisaSizesTest, PreviewIsTheFullSizeByTheProductsDivisor)
{
    const SizeCase& c = GetParam();
    Q2Config config;
    // Set before Text() is called, since the detector sees only the text produced from the
    // configuration.
    config.product = c.product;
    TestWorkDir dir(config.Text().c_str());
    ASSERT_NE(Create(dir), nullptr);
    EXPECT_EQ(Read(ids::Attr_Width), c.width);
    EXPECT_EQ(Read(ids::Attr_Height), c.height);
    EXPECT_EQ(Read(ids::Attr_PrevImg_Width), c.previewWidth);
    EXPECT_EQ(Read(ids::Attr_PrevImg_Height), c.previewHeight);
    EXPECT_EQ(Read(ids::Attr_Prod_TotalPacketNumber), c.packets);
}

// Preview sizes are cut to whole pixels: 2342 / 8 = 292.75 gives 292, and 2840 / 8 gives 355. The
// packet totals are whole multiples of the height: 4 x 1024, 2 x 2840 and 6 x 3072. A product the
// table does not know reads 0 everywhere.
INSTANTIATE_TEST_SUITE_P(Products, BrisaSizesTest,
                         ::testing::Values(SizeCase{12, 1024, 1024, 512, 512, 4096},   // divisor 2
                                           SizeCase{52, 2342, 2840, 292, 355, 5680},   // divisor 8
                                           SizeCase{92, 3072, 3072, 768, 768, 18432},  // divisor 4
                                           SizeCase{999, 0, 0, 0, 0, 0}),              // not in the table
                         [](const auto& info) { return "Product" + std::to_string(info.param.product); });

// --- Creation and destruction ----------------------------------------------

TEST_F(BrisaTest, RepeatedCreationAndDestructionLeavesNoThread)
{
    // A first detector may start threads that live as long as the process
    // (the sanitizer's own, a plug-in's shared worker): counted from after it.
    {
        TestWorkDir dir(Q2Config{}.Text().c_str());
        ASSERT_NE(Create(dir), nullptr);
        ASSERT_TRUE(WaitUntil([&] { return Read(ids::Attr_FsmState) == 7; }));
        // Destroyed by hand so that the threads of this first detector have ended before the base
        // count is taken below.
        Destroy();
    }
    const int before = ThreadCount();
    for (int round = 0; round < 3; ++round) {
        TestWorkDir dir(Q2Config{}.Text().c_str());
        ASSERT_NE(Create(dir), nullptr);
        // Both machines' threads run, beside the plug-ins' and the jobs'.
        EXPECT_GE(ThreadCount(), before + 2);
        // Waiting for state 7 makes every round tear down a detector that has finished starting,
        // not one caught halfway.
        ASSERT_TRUE(WaitUntil([&] { return Read(ids::Attr_FsmState) == 7; }));
        Destroy();
        // Equality, not an upper bound: a single thread left behind by a round would already give
        // before + 1.
        EXPECT_EQ(ThreadCount(), before) << "round " << round;
        // Read while the round's directory still exists; the text is matched exactly as the driver
        // spells it.
        EXPECT_TRUE(Contains(dir.Log(), "CDetectorBase::Destory"));
    }
}

TEST_F(BrisaTest, MissingConfigGivesNullAndLeavesNoThread)
{
    const int before = ThreadCount();
    // Made without a configuration text, which is the missing file this test is about.
    TestWorkDir dir;
    // Straight through the export: the creation fails before any pause, and
    // a tick pump would be a thread of its own (and start the sanitizer's).
    m_detector = m_create(dir.Path().c_str(), &EventRecorder::Callback, 9);
    EXPECT_EQ(m_detector, nullptr);
    EXPECT_EQ(ThreadCount(), before);
}

TEST_F(BrisaTest, DestroyLeavesNullAndOtherDriversObjectsAlone)
{
    ExpectDestroyLeavesNullAndOtherDriversObjectsAlone(m_destroy);
}

} // namespace

} // namespace q2
