// Q1.so on the simulated Q1 panel (Q1PanelEndToEnd.h): the connect and its
// failures, the user block write, the factory block read and write.
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1PanelEndToEnd.h"

namespace q1 {

namespace {

using namespace simq1;
using namespace q1test;
using Q1EndToEndTest = Q1PanelEndToEndTest;

// Goes the whole way through the simulated scan: the panel answers once, and the connect takes
// serial and size from it. The size 1024 x 1024 belongs to the panel's product.
TEST_F(Q1EndToEndTest, AConnectAnsweredByTheScanEndsReadyWithTheProductsSize)
{
    ASSERT_TRUE(Create());
    ASSERT_EQ(RunTask(ids::Cmd_Connect), 4);
    EXPECT_EQ(m_scan.client->LastHostAddress(), "192.168.8.100");
    EXPECT_EQ(m_scan.client->Answers(), 1);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_Width), 1024);
    EXPECT_EQ(Attr(ids::Attr_Height), 1024);
    EXPECT_EQ(Text(ids::Cfg_SN), m_panel->Identity().serial);
    std::vector<int32_t> taken = Taken();
    // Whether the address is written depends on the destination stored in the panel. Only that
    // command is dropped from the list; the others must match in number and order.
    taken.erase(std::remove(taken.begin(), taken.end(), 0x76), taken.end()); // the address write, when due
    EXPECT_EQ(taken, (std::vector<int32_t>{0x00, 0x08, 0x75}));
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(m_panel->Violations().empty()) << m_panel->Violations().front();
}

// One row of the failure table. `arrange` may be empty, the two texts are added to the
// configuration the detector starts with, and `code` is compared only when `event` is 5.
struct E2EFailCase {
    const char* name;
    std::function<void(ISimQ1PanelControl&)> arrange;
    std::string systemLines;
    std::string sdkLines;
    int32_t event;
    int32_t code;
};

class Q1EndToEndFailTest : public Q1EndToEndTest, public ::testing::WithParamInterface<E2EFailCase> {};

TEST_P(Q1EndToEndFailTest, AConnectEndsAsTheFailureTableSays)
{
    const E2EFailCase& c = GetParam();
    // Faults and identity are set before the detector exists, so its first scan already meets the
    // changed panel. A case made with nullptr holds an empty function, and calling that would
    // throw.
    if (c.arrange) c.arrange(*m_panel);
    ASSERT_TRUE(Create(PanelConfig(c.systemLines, c.sdkLines)));
    ASSERT_EQ(RunTask(ids::Cmd_Connect), c.event);
    if (c.event == 5) {
        EXPECT_EQ(LastCode(), c.code);
        // The task event can come before the machine has changed its state, so the state gets some
        // time to follow.
        EXPECT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == q1state::kNotConnected; }, 500));
        EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
    } else {
        EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Q1EndToEndFailTest,
    ::testing::Values(
        E2EFailCase{"ProcessOnOffSilent", [](ISimQ1PanelControl& p) { p.AddFault(SimQ1Fault::Silent(0x08)); }, "", "",
                    5, 24},
        E2EFailCase{"ReadConfigSilent", [](ISimQ1PanelControl& p) { p.AddFault(SimQ1Fault::Silent(0x75)); }, "", "", 5,
                    24},
        E2EFailCase{"SerialMismatch", nullptr, "Cfg_SN=OTHERSERIAL01\r\n", "", 5, 33},
        E2EFailCase{"SerialMismatchAllowed", nullptr, "Cfg_SN=OTHERSERIAL01\r\n", "Cfg_AllowMismatchSN=1\r\n", 4, 0},
        E2EFailCase{"UnknownProduct",
                    [](ISimQ1PanelControl& p) {
                        // Starts from the panel's own identity and changes the product number
                        // alone, so that nothing else can cause the code 20.
                        SimQ1Identity identity = p.Identity();
                        identity.productNo = 999;
                        p.SetIdentity(identity);
                    },
                    "", "", 5, 20}),
    [](const ::testing::TestParamInfo<E2EFailCase>& info) { return info.param.name; });

TEST_F(Q1EndToEndTest, AUserWriteSendsBinningAndZoomZeroAndReadsTheBlockBack)
{
    ASSERT_TRUE(Create());
    ASSERT_EQ(RunTask(ids::Cmd_Connect), 4) << "code " << LastCode() << "; " << Describe();
    // The client asks for binning and zoom; the write sends neither.
    FpdAttrValue one = MakeIntValue(1);
    ASSERT_EQ(m_detector->SetAttr(ids::Attr_UROM_BinningMode_W, &one), 0);
    ASSERT_EQ(m_detector->SetAttr(ids::Attr_UROM_ZoomMode_W, &one), 0);
    // Puts a 1 into the panel's binning byte, so the 0 found afterwards proves that the write
    // replaced it.
    ASSERT_TRUE(m_panel->SetBlockBytes(SimQ1Block::User, 50, {1}));
    // Drops the commands of the connect, so Taken() holds only the write 0x76 and the read back
    // 0x75.
    m_panel->ClearLog();
    ASSERT_EQ(RunTask(ids::Cmd_WriteUserROM), 4) << "code " << LastCode() << "; " << Describe();
    const std::vector<uint8_t> block = m_panel->Block(SimQ1Block::User);
    EXPECT_EQ(block[50], 0);
    EXPECT_EQ(block[129], 0);
    EXPECT_EQ(Taken(), (std::vector<int32_t>{0x76, 0x75}));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);

    // Added after the good write, so only the second one goes unanswered. It fails with 24 and
    // leaves the connection in Ready.
    m_panel->AddFault(SimQ1Fault::Silent(0x76));
    ASSERT_EQ(RunTask(ids::Cmd_WriteUserROM), 5);
    EXPECT_EQ(LastCode(), 24);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

TEST_F(Q1EndToEndTest, AFactoryReadWhileDisconnectedTakesThePanelsBlockAndAShortAnswerNothing)
{
    ASSERT_TRUE(Create());
    ASSERT_EQ(RunTask(ids::Cmd_ReadFactoryROM), 4);
    EXPECT_EQ(Text(ids::Attr_FROM_SerialNo), m_panel->Identity().serial);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kNotConnected));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);

    SimQ1Identity identity = m_panel->Identity();
    // The panel now has another serial than the one already read. Had the short answer been taken,
    // the attribute would show 999 instead of 001.
    identity.serial = "SIMQ1PANEL999";
    ASSERT_TRUE(m_panel->SetIdentity(identity));
    m_panel->AddFault(ShortFactoryAnswer(258));
    // The first read succeeded, so this failure with 1006 comes from the shortened answer alone.
    ASSERT_EQ(RunTask(ids::Cmd_ReadFactoryROM), 5);
    EXPECT_EQ(LastCode(), 1006);
    EXPECT_EQ(Text(ids::Attr_FROM_SerialNo), "SIMQ1PANEL001") << "unchanged";
}

TEST_F(Q1EndToEndTest, AFactoryWriteWithATwelveCharacterSerialSendsNothing)
{
    // "SIMQ1PANEL01" has 12 characters, one fewer than the panel's own serial. No connect runs in
    // this test, so the configured value is not replaced by the panel's.
    ASSERT_TRUE(Create(PanelConfig("Cfg_SN=SIMQ1PANEL01\r\n")));
    // The four addresses are well formed, which leaves the serial as the only reason for the code
    // 20.
    SetText(ids::Attr_FROM_SrcIP_W, "192.168.10.2");
    SetText(ids::Attr_FROM_DestIP_W, "192.168.10.20");
    SetText(ids::Attr_FROM_SrcMAC_W, "101112131415");
    SetText(ids::Attr_FROM_DestMAC_W, "202122232425");
    ASSERT_EQ(RunTask(ids::Cmd_WriteFactoryROM), 5);
    EXPECT_EQ(LastCode(), 20);
    // The check comes before anything is sent: the panel has taken no command at all.
    EXPECT_TRUE(Taken().empty());
}

} // namespace

} // namespace q1
