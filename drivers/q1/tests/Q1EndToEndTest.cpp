// Q1.so as a client meets it, linked to the simulated Q1 panel: loaded by
// name, created through its exports on a work directory whose config.ini
// selects SimConnection (panel "q1") and SimCalibration, driven through
// IDetector only, its scan requests answered by a client from the panel's
// identity and user block. The whole run is on the fake tick, moved in small
// steps, what fell due reaching the driver after each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "fpd/IDetector.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "platform/clock/TickClock.h"
#include "sim/connection/SimConnectionControl.h"
#include "sim/q1panel/SimQ1PanelControl.h"
#include "testing/DeviceFoundClient.h"
#include "testing/EventRecorder.h"
#include "testing/SimQ1Scan.h"
#include "testing/TestWorkDir.h"
#include "testing/TextChecks.h"
#include "testing/TickPump.h"

namespace q1 {

namespace {

using namespace simq1;

using CreateFn = IDetector* (*)(const char*, FpdEventCallback, int32_t);
using DestroyFn = void (*)(IDetector*);

// Every test begins at the same fake tick, 3145728 ms, so tick values do not depend on how long
// the machine has been up.
constexpr uint32_t kStartTick = 0x300000;
// Settle's limit, counted in real time, unlike the fake milliseconds given to Run, RunUntil and
// RunTask.
constexpr uint32_t kRealWaitMs = 20000;
constexpr uint32_t kStepMs = 15;

/// config.ini for the driver on the simulated panel "q1": product 12, the
/// host and panel addresses, and `extra` lines per section.
std::string PanelConfig(const std::string& systemLines = "", const std::string& sdkLines = "")
{
    // Extra lines go in as they are, so each must bring its own "\r\n"; without it, the last of
    // `systemLines` would run into "[Connection]" and that section would be lost.
    return "[System]\r\nCfg_ProductNo=12\r\nCfg_ConnImp=SimConnection\r\nCfg_CaliImp=SimCalibration\r\n"
           "Cfg_LogLevel=0\r\n" +
           systemLines +
           "[Connection]\r\nCfg_HostIP=192.168.8.100\r\nCfg_HostPort=4000\r\nCfg_RemoteIP=192.168.8.40\r\n"
           "Cfg_USBConnStr=q1\r\n[SDK]\r\n" +
           sdkLines;
}

// Holds both libraries, the simulated panel and one detector per test. SetUp finds the panel, so a
// test can arrange faults before Create; Create makes the detector and its scan client; RunTask
// then drives one command to its end by moving the fake tick. TaskEnds, LastCode and Taken read
// what the client and the panel recorded meanwhile.
class Q1EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sim.Load("SimConnection.so");
        auto findPanel = reinterpret_cast<SimQ1PanelControlFn>(m_sim.Symbol(kSimQ1PanelControlExport));
        m_findConnection = reinterpret_cast<SimConnectionControlFn>(m_sim.Symbol(kSimConnectionControlExport));
        ASSERT_NE(findPanel, nullptr);
        ASSERT_NE(m_findConnection, nullptr);
        m_panel = findPanel();
        // The panel belongs to the loaded library, not to the fixture, so it is reset before and
        // after a test to keep faults and identities from leaking into the next one.
        m_panel->Reset();
        m_q1.Load("Q1.so");
        m_create = reinterpret_cast<CreateFn>(m_q1.Symbol("CreateDetectorObj"));
        m_destroy = reinterpret_cast<DestroyFn>(m_q1.Symbol("DestroyDetectorObj"));
        ASSERT_NE(m_create, nullptr);
        ASSERT_NE(m_destroy, nullptr);
        platform::FakeClock::Enable(kStartTick);
    }

    // Also runs when an assertion in SetUp failed, hence the null checks on the detector and the
    // panel.
    void TearDown() override
    {
        m_scanClient.reset();
        // The clock is still the fake one here, so the tick has to be moved while the detector is
        // destroyed; a wait on a standing tick would not end.
        MoveTickDuring([&] {
            if (m_detector != nullptr) m_destroy(m_detector);
        });
        m_detector = nullptr;
        platform::FakeClock::Disable();
        if (m_panel != nullptr) m_panel->Reset();
    }

    // False when the detector, its connection or the idle state is missing. State 6 is
    // kNotConnected, which the machine must reach within 2000 ms of fake time before a test may
    // invoke anything.
    bool Create(const std::string& config = PanelConfig())
    {
        m_dir = std::make_unique<TestWorkDir>(config.c_str());
        MoveTickDuring([&] { m_detector = m_create(m_dir->Path().c_str(), &EventRecorder::Callback, 3); });
        if (m_detector == nullptr) return false;
        m_connection = m_findConnection(nullptr);
        if (m_connection == nullptr) return false;
        m_scanClient = std::make_unique<fpdtest::DeviceFoundClient>(
            m_detector, [panel = m_panel] { return fpdtest::ScanQ1Panel(*panel); });
        // Set after the scan client exists, because the hook uses it for every event; events
        // raised during creation are therefore not passed to it.
        m_client.onEvent = [this](const RecordedEvent& e) {
            m_scanClient->OnEvent(e.eventId, static_cast<int32_t>(e.block.size()), e.block.data());
        };
        // Must be taken before the first RunUntil, since Steps passes this count on with every
        // run.
        m_idleWaiters = SettledTickWaiters();
        return RunUntil([&] { return Attr(ids::Attr_FsmState) == 6; }, 2000);
    }

    bool Settle() { return SettlePanel(*m_panel, *m_connection, kRealWaitMs); }

    bool Run(uint32_t ms) { return Steps().Run(ms); }

    bool RunUntil(const std::function<bool()>& done, uint32_t maxMs) { return Steps().RunUntil(done, maxMs); }
    SettledTickSteps Steps() { return {kStepMs, m_idleWaiters, [this] { return Settle(); }}; }

    // A failed read gives -1, so comparing with an expected state or size fails instead of passing
    // on a leftover zero.
    int32_t Attr(int32_t id)
    {
        FpdAttrValue value{};
        return m_detector->GetAttr(id, &value) == 0 ? value.intValue : -1;
    }

    std::string Text(int32_t id)
    {
        FpdAttrValue value{};
        return m_detector->GetAttr(id, &value) == 0 ? ReadTextField(value.text) : std::string("<none>");
    }

    // The assertion leaves just this helper; the calling test goes on with the failure recorded.
    void SetText(int32_t id, const std::string& text)
    {
        FpdAttrValue value{};
        value.type = FpdValueType_Text;
        WriteTextFieldZ(value.text, sizeof(value.text), text);
        ASSERT_EQ(m_detector->SetAttr(id, &value), 0) << id;
    }

    // Event ids 4 to 6 count as task ends; the tests expect 4 for a task that succeeded and 5 for
    // one that failed, with its code in param2.
    std::vector<RecordedEvent> TaskEnds()
    {
        std::vector<RecordedEvent> ends;
        for (const RecordedEvent& e : m_client.Events())
            if (e.eventId >= 4 && e.eventId <= 6) ends.push_back(e);
        return ends;
    }

    /// Invokes `cmd` and runs until its task has ended (at most `maxMs` of
    /// fake time): its task event, or 0.
    int32_t RunTask(int32_t cmd, uint32_t maxMs = 30000)
    {
        // Counted before the command starts, so an earlier task's end is not taken for this one:
        // after a connect the count is 1, and the wait is for a second event.
        const size_t before = TaskEnds().size();
        const int32_t result = m_detector->Invoke(cmd, nullptr, 0);
        // A refused command returns its result negated, which keeps a positive result apart from
        // the event ids: a result of 5 gives -5, not a failed task's 5.
        if (result != 1) return -result;
        // Both conditions are needed: the event alone could be seen while the task is still set as
        // current.
        if (!RunUntil([&] { return TaskEnds().size() > before && Attr(ids::Attr_CurrentTask) == 0; }, maxMs)) return 0;
        // Lets work that follows the task's end finish, so the next command or check meets a
        // settled driver.
        Run(100);
        return TaskEnds().back().eventId;
    }

    /// The panel's log and violations, for a failure's message.
    std::string Describe()
    {
        // Commands are printed in decimal, though the tests write them in hex: 0x76 from the
        // driver appears as ">118/".
        std::string text;
        for (const SimQ1LogEntry& e : m_panel->Log())
            text += (e.direction == SimQ1Direction::FromDriver ? ">" : "<") + std::to_string(e.command) + "/" +
                    std::to_string(e.result) + "/" + std::to_string(static_cast<int>(e.verdict)) + " " + e.note + "; ";
        for (const std::string& v : m_panel->Violations()) text += "violation: " + v + "; ";
        return text;
    }

    // The code of the latest ended task, or -1 when none has ended yet.
    int32_t LastCode() { return TaskEnds().empty() ? -1 : TaskEnds().back().param2; }

    /// The commands the panel took from the driver, in order.
    std::vector<int32_t> Taken()
    {
        // Covers the log since the panel's last Reset or ClearLog, so a test that wants one task's
        // commands clears the log first.
        std::vector<int32_t> cmds;
        for (const SimQ1LogEntry& e : m_panel->Log())
            if (e.direction == SimQ1Direction::FromDriver) cmds.push_back(e.command);
        return cmds;
    }

    // Declared first and so destroyed last, after the scan client and the libraries.
    EventRecorder m_client;
    sysutil::sysdll m_sim;
    sysutil::sysdll m_q1;
    CreateFn m_create = nullptr;
    DestroyFn m_destroy = nullptr;
    SimConnectionControlFn m_findConnection = nullptr;
    ISimQ1PanelControl* m_panel = nullptr;
    ISimConnectionControl* m_connection = nullptr;
    std::unique_ptr<TestWorkDir> m_dir;
    // Not owned by a smart pointer: it was made inside Q1.so and goes back through m_destroy in
    // TearDown.
    IDetector* m_detector = nullptr;
    std::unique_ptr<fpdtest::DeviceFoundClient> m_scanClient;
    int m_idleWaiters = 0;
};

// The plain path: the machine goes from 6 through searching and connecting to 2, kReady, with one
// scan answer and three commands, which the failure cases below then disturb one at a time.
TEST_F(Q1EndToEndTest, AConnectAnsweredByTheScanEndsReadyWithTheProductsSize)
{
    ASSERT_TRUE(Create());
    ASSERT_EQ(RunTask(ids::Cmd_Connect), 4);
    EXPECT_EQ(m_scanClient->LastHostAddress(), "192.168.8.100");
    EXPECT_EQ(m_scanClient->Answers(), 1);
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_Width), 1024);
    EXPECT_EQ(Attr(ids::Attr_Height), 1024);
    EXPECT_EQ(Text(ids::Cfg_SN), m_panel->Identity().serial);
    std::vector<int32_t> taken = Taken();
    taken.erase(std::remove(taken.begin(), taken.end(), 0x76), taken.end()); // the address write, when due
    EXPECT_EQ(taken, (std::vector<int32_t>{0x00, 0x08, 0x75}));
    EXPECT_TRUE(m_panel->Violations().empty()) << m_panel->Violations().front();
}

// `arrange` may be empty, and `code` is compared just for event 5.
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
    // Done before Create, so the driver meets the changed panel from its first contact.
    if (c.arrange) c.arrange(*m_panel);
    ASSERT_TRUE(Create(PanelConfig(c.systemLines, c.sdkLines)));
    ASSERT_EQ(RunTask(ids::Cmd_Connect), c.event);
    if (c.event == 5) {
        EXPECT_EQ(LastCode(), c.code);
        // The machine may return to kNotConnected a little after the task's event, so the state is
        // waited for rather than read once.
        EXPECT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 6; }, 500));
        EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
    } else {
        EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    }
}

// The two silent cases stop the connect at its second and third command, 0x08 and 0x75, and both
// end with code 24. The two serial cases differ in Cfg_AllowMismatchSN alone, which turns code 33
// into a success. The names become test name suffixes, so they must be unique and free of spaces.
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
                        // The identity is copied and set back whole, so the product number is the
                        // one thing that differs from the working panel.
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
    // Byte 50 starts as 1, so finding 0 there afterwards proves that the write changed it.
    ASSERT_TRUE(m_panel->SetBlockBytes(SimQ1Block::User, 50, {1}));
    // Drops the connect's commands, leaving the write 0x76 and the read-back 0x75 for the
    // comparison below.
    m_panel->ClearLog();
    ASSERT_EQ(RunTask(ids::Cmd_WriteUserROM), 4) << "code " << LastCode() << "; " << Describe();
    const std::vector<uint8_t> block = m_panel->Block(SimQ1Block::User);
    EXPECT_EQ(block[50], 0);
    EXPECT_EQ(block[129], 0);
    EXPECT_EQ(Taken(), (std::vector<int32_t>{0x76, 0x75}));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);

    // A write without an answer fails with the same code as a silent connect, but the detector
    // stays Ready instead of falling back to Unknown.
    m_panel->AddFault(SimQ1Fault::Silent(0x76));
    ASSERT_EQ(RunTask(ids::Cmd_WriteUserROM), 5);
    EXPECT_EQ(LastCode(), 24);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

// No connect comes first: the read runs from kNotConnected and must leave the machine and
// Attr_State as they were.
TEST_F(Q1EndToEndTest, AFactoryReadWhileDisconnectedTakesThePanelsBlockAndAShortAnswerNothing)
{
    ASSERT_TRUE(Create());
    ASSERT_EQ(RunTask(ids::Cmd_ReadFactoryROM), 4);
    EXPECT_EQ(Text(ids::Attr_FROM_SerialNo), m_panel->Identity().serial);
    EXPECT_EQ(Attr(ids::Attr_FsmState), 6);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);

    // The new serial makes a wrongly accepted answer visible: had the short block been taken, the
    // attribute would no longer read "SIMQ1PANEL001".
    SimQ1Identity identity = m_panel->Identity();
    identity.serial = "SIMQ1PANEL999";
    ASSERT_TRUE(m_panel->SetIdentity(identity));
    m_panel->AddFault(ShortFactoryAnswer(258));
    ASSERT_EQ(RunTask(ids::Cmd_ReadFactoryROM), 5);
    EXPECT_EQ(LastCode(), 1006);
    EXPECT_EQ(Text(ids::Attr_FROM_SerialNo), "SIMQ1PANEL001") << "unchanged";
}

// The configured serial has 12 characters, one fewer than the panel's "SIMQ1PANEL001". All four
// addresses are filled in, so they are not what is missing, and the empty log shows that the task
// failed before any command went out.
TEST_F(Q1EndToEndTest, AFactoryWriteWithATwelveCharacterSerialSendsNothing)
{
    ASSERT_TRUE(Create(PanelConfig("Cfg_SN=SIMQ1PANEL01\r\n")));
    SetText(ids::Attr_FROM_SrcIP_W, "192.168.10.2");
    SetText(ids::Attr_FROM_DestIP_W, "192.168.10.20");
    SetText(ids::Attr_FROM_SrcMAC_W, "101112131415");
    SetText(ids::Attr_FROM_DestMAC_W, "202122232425");
    ASSERT_EQ(RunTask(ids::Cmd_WriteFactoryROM), 5);
    EXPECT_EQ(LastCode(), 20);
    EXPECT_TRUE(Taken().empty());
}

} // namespace

} // namespace q1
