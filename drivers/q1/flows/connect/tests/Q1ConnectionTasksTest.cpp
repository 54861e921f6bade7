// The connection and configuration tasks on the running machine, on a fake
// tick that moves while a thread waits on it, against a panel behind the
// link seam that answers at once (or is scripted silent, short or with
// another acknowledgement): the search and the connect with its address
// update, its failures (table), the user block writes, the factory block
// read and write by broadcast, the disconnect and the loss of the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1DetectorFixture.h"
#include "drivers/q1/tests/Q1SeamPanel.h"
#include "drivers/q1/tests/Q1TestAccess.h"
#include "fpd/FpdDeviceInfo.h"
#include "framework/plugins/SysDll.h"
#include "platform/clock/TickClock.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/SimCalibrationLookup.h"

namespace q1 {

namespace {

using namespace q1test;
using platform::FakeClock;

// The fake clock starts here. The tests compare only differences of ticks, so the start value
// itself decides nothing.
constexpr uint32_t kTaskTestTick = 0x100000;
constexpr const char* kSerial = "Q1SIM00000001";
constexpr const char* kHostIp = "192.168.8.100";
// 4000 is 0x0FA0, which is why the address write test expects the port bytes 0xA0, 0x0F, low byte
// first.
constexpr int32_t kHostPort = 4000;

/// The panel's block naming this host as its destination.
PanelBlockFields ThisHost()
{
    // The destination equals kHostIp and kHostPort, so a found panel with this block needs no
    // address write. The other fields keep the defaults of PanelBlockFields; a test that needs
    // another value changes it on the returned copy.
    PanelBlockFields fields;
    fields.destIp[0] = 192;
    fields.destIp[1] = 168;
    fields.destIp[2] = 8;
    fields.destIp[3] = 100;
    fields.destPort = kHostPort;
    return fields;
}

// Runs a real detector and its machine against m_panel, which takes the place of the link. A test
// invokes a command, lets the fake tick run through Drive until the machine has reacted, and then
// checks three things: the recorded client events, the attributes, and the frames the panel
// received. Nothing that waits on the tick gets on outside Drive or MoveTickDuring, so a check of
// something that comes later has to be wrapped in Drive.
class Q1ConnectionTasksTest : public Q1DetectorTest {
protected:
    void SetUp() override
    {
        // The fake tick is switched on before the detector is made, so the machine's first waits
        // already count on it.
        FakeClock::Enable(kTaskTestTick);
        m_dir = std::make_unique<TestWorkDir>(TestConfigText().c_str());
        IDetector* made = nullptr;
        // The tick has to move during the creation as well; a wait on a standing tick would not
        // end.
        MoveTickDuring([&] { made = CreateDetectorT<CDetectorQ1>(m_dir->Path().c_str(), &EventRecorder::Callback, 3); });
        ASSERT_NE(made, nullptr);
        m_detector = static_cast<CDetectorQ1*>(made);
        // The machine must rest in kNotConnected before the link is replaced and a test begins:
        // the rows take kMsgConnect from that state only.
        ASSERT_TRUE(Drive([&] { return m_detector->MachineState() == q1state::kNotConnected; }));
        // The detector now holds a pointer into m_panel. TearDown destroys the detector while the
        // fixture's members still exist, and that order must stay.
        CDetectorQ1TestAccess::LinkSeam(*m_detector).connection = &m_panel.connection;
        m_panel.userBlock = PanelBlock(ThisHost());
        SetText(ids::Cfg_RemoteIP, "192.168.8.77");
    }

    void TearDown() override
    {
        // The destruction may wait on the tick too, so it runs while the tick moves, and the fake
        // clock is switched off only afterwards.
        MoveTickDuring([&] { Destroy(); });
        FakeClock::Disable();
    }

    /// Moves the tick while waiting (in real time) for `done`.
    bool Drive(const std::function<bool()>& done)
    {
        // Stays false when `done` has not come true within the limit of 20000, so callers can
        // assert on the result.
        bool ok = false;
        MoveTickDuring([&] { ok = WaitUntil(done, 20000); });
        return ok;
    }

    // The tests expect 1 for a command that was accepted and ends later; how it ended is told by
    // the task event alone.
    int32_t Invoke(int32_t cmd) { return m_detector->Invoke(cmd, nullptr, 0); }

    /// Invokes `cmd` and drives until its task has ended: the task event.
    int32_t RunTask(int32_t cmd)
    {
        // Events pile up over the whole test, so the end of this task is seen by the count
        // growing. The count is taken before Invoke, because the task may end before Invoke
        // returns.
        const size_t before = TaskEvents().size();
        EXPECT_EQ(Invoke(cmd), 1);
        EXPECT_TRUE(Drive([&] { return TaskEvents().size() > before; })) << "task " << cmd << " did not end";
        // The task end is handled; let the machine take the messages behind it.
        Drive([&] { return Read(ids::Attr_CurrentTask) == 0; });
        const std::vector<RecordedEvent> events = TaskEvents();
        // 4 is a success, 5 a failure, 6 a cancelled task, and 0 means that no task event came.
        return events.empty() ? 0 : events.back().eventId;
    }

    // Picks the events with ids 4 to 6 out of the client's record, in the order they arrived, so
    // back() is the latest end.
    std::vector<RecordedEvent> TaskEvents()
    {
        std::vector<RecordedEvent> ends;
        for (const RecordedEvent& e : m_client.Events())
            if (e.eventId >= 4 && e.eventId <= 6) ends.push_back(e);
        return ends;
    }

    // param2 of the task event carries the failure code, such as 24 for a missing acknowledgement.
    // -1 means that no task has ended yet and cannot be mistaken for the 0 of a success.
    int32_t LastTaskCode() { return TaskEvents().empty() ? -1 : TaskEvents().back().param2; }

    // Builds the search's answer from the panel's user block as it is at this moment, so a test
    // that wants another block must set m_panel.userBlock first. The structure starts zeroed and
    // strncpy leaves the last byte alone, so both texts stay terminated.
    FpdDeviceInfo Found(const std::string& serial = kSerial)
    {
        FpdDeviceInfo info{};
        info.productNo = 12;
        std::strncpy(info.serialNumber, serial.c_str(), sizeof(info.serialNumber) - 1);
        std::strncpy(info.remoteIp, "192.168.8.50", sizeof(info.remoteIp) - 1);
        std::memcpy(info.config, m_panel.userBlock.data(), m_panel.userBlock.size());
        return info;
    }

    /// A connect answered by a found device: the connect's task event.
    int32_t ConnectFound()
    {
        // RunTask does not fit here, because the answer must be given in the middle of the task.
        // The rows take kMsgDeviceFound in kSearching only, so the device is reported after that
        // state is reached. The wait is for the first task event of the test, so this has to be
        // the test's first task.
        EXPECT_EQ(Invoke(ids::Cmd_Connect), 1);
        EXPECT_TRUE(Drive([&] { return m_detector->MachineState() == q1state::kSearching; }));
        const FpdDeviceInfo info = Found();
        m_detector->OnDeviceFound(&info);
        EXPECT_TRUE(Drive([&] { return !TaskEvents().empty(); }));
        Drive([&] { return Read(ids::Attr_CurrentTask) == 0; });
        return TaskEvents().empty() ? 0 : TaskEvents().back().eventId;
    }

    std::string Text(int32_t attrId) { return Attr(attrId).GetString(); }

    /// Factory settings that pass the gate's checks.
    void WriteFactorySettings()
    {
        SetText(ids::Attr_FROM_SrcIP_W, "192.168.10.2");
        SetText(ids::Attr_FROM_DestIP_W, "192.168.10.20");
        SetText(ids::Attr_FROM_SrcMAC_W, "101112131415");
        SetText(ids::Attr_FROM_DestMAC_W, "202122232425");
    }

    // Must outlive the detector, which uses its connection from SetUp on.
    SeamPanel m_panel;
};

TEST_F(Q1ConnectionTasksTest, AFoundPanelNamingThisHostConnectsWithoutAnAddressWrite)
{
    ASSERT_EQ(ConnectFound(), 4);
    EXPECT_EQ(m_panel.Commands(), (std::vector<uint8_t>{0x00, 0x08, 0x75}));
    EXPECT_TRUE(Drive([&] { return m_detector->MachineState() == q1state::kReady; }));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Read(ids::Attr_Width), 1024);
    EXPECT_EQ(Read(ids::Attr_Height), 1024);
    EXPECT_EQ(Text(ids::Cfg_SN), kSerial);
    // Event 8 brings the protocol edition in param1 and this host's address as plain bytes. The
    // string is built from the whole block, so a terminating zero would make it 14 characters
    // instead of 13 and fail the comparison.
    const std::vector<RecordedEvent> search = m_client.EventsOf(8);
    ASSERT_EQ(search.size(), 1u);
    EXPECT_EQ(search[0].param1, Read(ids::Cfg_ProtocolEdition));
    EXPECT_EQ(std::string(search[0].block.begin(), search[0].block.end()), kHostIp) << "no terminating zero";
    // The "Connection" attributes only, the found address as the remote.
    bool remoteSeen = false;
    // The loop would also pass on an empty list or one without a remote address; remoteSeen rules
    // that out.
    for (const FpdAttrEntry& entry : m_panel.connection.lastParams) {
        EXPECT_NE(entry.id, ids::Attr_WorkDir);
        if (entry.id == ids::Cfg_RemoteIP) {
            remoteSeen = true;
            EXPECT_STREQ(entry.value.text, "192.168.8.50");
        }
    }
    EXPECT_TRUE(remoteSeen);
}

TEST_F(Q1ConnectionTasksTest, AFoundPanelNamingAnotherHostGetsOneAddressWriteAndAPause)
{
    // The default destination is not this host, which makes the address write due.
    m_panel.userBlock = PanelBlock(); // 192.168.10.20:32897
    ASSERT_EQ(ConnectFound(), 4);
    ASSERT_EQ(m_panel.Commands(), (std::vector<uint8_t>{0x00, 0x76, 0x08, 0x75}));
    const std::vector<std::vector<uint8_t>> frames = m_panel.connection.Frames();
    const std::vector<uint8_t>& write = frames[1];
    // Block bytes 105-110 (frame bytes 115-120): the port, then the address
    // highest byte last.
    EXPECT_EQ(std::vector<uint8_t>(write.begin() + 115, write.begin() + 121),
              (std::vector<uint8_t>{0xA0, 0x0F, 100, 8, 168, 192}));
    const std::vector<fpdtest::SentPiece> pieces = m_panel.connection.Pieces();
    // Piece 1 is the address write and piece 2 the next thing sent. Their distance is measured on
    // the fake tick, so the pause costs little real time.
    ASSERT_GE(pieces.size(), 3u);
    EXPECT_GE(pieces[2].tick - pieces[1].tick, 3000u) << "the panel gets 3000 ms to take its new address";
}

TEST_F(Q1ConnectionTasksTest, AnUnansweredSearchConnectsToTheConfiguredAddressAfterThreeSeconds)
{
    ASSERT_EQ(Invoke(ids::Cmd_Connect), 1);
    // Read before Drive moves the tick, so the three seconds are counted from the start of the
    // search.
    const uint32_t start = platform::GetTickCount();
    // No device is reported here. The search runs out on its tick, the machine goes back to
    // kNotConnected, and kMsgConnectConfigured leads from there to kConnecting.
    ASSERT_TRUE(Drive([&] { return m_panel.connection.connects > 0; }));
    EXPECT_GE(platform::GetTickCount() - start, 3000u);
    EXPECT_TRUE(Contains(Log(), "Find device by SN failed! Try to connect using backup remote IP 192.168.8.77"));
    ASSERT_TRUE(Drive([&] { return !TaskEvents().empty(); }));
    EXPECT_EQ(TaskEvents().back().eventId, 4);
    EXPECT_EQ(m_panel.Commands(), (std::vector<uint8_t>{0x00, 0x08, 0x75})) << "no address write without a found block";
}

// One row of the failure table. `arrange` changes the panel or the settings before the connect,
// `event` is the expected task event (4 or 5), `code` is compared only for 5, and a null `logText`
// skips the check of the log.
struct ConnectFailCase {
    const char* name;
    std::function<void(Q1ConnectionTasksTest&, SeamPanel&)> arrange;
    int32_t event;
    int32_t code;
    const char* logText;
};

// The setters are public because the cases' lambdas stand outside the class. A lambda gets the
// base type and casts down to this one, which holds because each TEST_P of this suite runs on an
// object of this class.
class Q1ConnectFailTest : public Q1ConnectionTasksTest, public ::testing::WithParamInterface<ConnectFailCase> {
public:
    void SetSerial(const std::string& serial) { SetText(ids::Cfg_SN, serial); }
    void SetAllowMismatch(int32_t allow) { SetInt(ids::Cfg_AllowMismatchSN, allow); }
};

TEST_P(Q1ConnectFailTest, EndsAsTheFailureTableSays)
{
    const ConnectFailCase& c = GetParam();
    // The settings must be in place before the connect starts. No case reports a device, so each
    // one gets to the connect through the unanswered search and the configured address.
    c.arrange(*this, m_panel);
    ASSERT_EQ(Invoke(ids::Cmd_Connect), 1);
    ASSERT_TRUE(Drive([&] { return !TaskEvents().empty(); }));
    Drive([&] { return Read(ids::Attr_CurrentTask) == 0; });
    EXPECT_EQ(TaskEvents().back().eventId, c.event);
    if (c.event == 5) {
        EXPECT_EQ(LastTaskCode(), c.code);
        // The task event may come before the change of state, so the state is waited for and not
        // read once.
        EXPECT_TRUE(Drive([&] { return m_detector->MachineState() == q1state::kNotConnected; }));
        EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Unknown);
    } else {
        EXPECT_TRUE(Drive([&] { return m_detector->MachineState() == q1state::kReady; }));
        EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Ready);
    }
    if (c.logText != nullptr) {
        EXPECT_TRUE(Contains(Log(), c.logText)) << Log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Q1ConnectFailTest,
    ::testing::Values(
        ConnectFailCase{"ConnectRefused", [](Q1ConnectionTasksTest&, SeamPanel& p) { p.connection.connectResult = 32; },
                        5, 32,
                        "Setup UDP connection failed with 192.168.8.100:4000, NetworkCard/IP not match or Port be "
                        "occupied"},
        ConnectFailCase{"ProcessOnOffSilent",
                        [](Q1ConnectionTasksTest&, SeamPanel& p) { p.Script(0x08, {true}); }, 5, 24,
                        "Connecting: Wait ProcessOnOff ACK timeout, total time 10000 ms"},
        ConnectFailCase{"ProcessOnOffAnyAnswer",
                        [](Q1ConnectionTasksTest&, SeamPanel& p) { p.Script(0x08, {false, 0x81}); }, 4, 0, nullptr},
        ConnectFailCase{"ReadConfigSilent",
                        [](Q1ConnectionTasksTest&, SeamPanel& p) { p.Script(0x75, {true}); }, 5, 24,
                        "Connecting: Wait ReadRAM ACK timeout, total time 2000 ms"},
        ConnectFailCase{"SerialMismatch",
                        [](Q1ConnectionTasksTest& t, SeamPanel&) {
                            // The panel's block says ...01 and the setting ...09, so the connect
                            // gets as far as reading the block and then fails with 33.
                            static_cast<Q1ConnectFailTest&>(t).SetSerial("Q1SIM00000009");
                        },
                        5, 33, "SN not match, backup SN: Q1SIM00000009, current SN: Q1SIM00000001"},
        ConnectFailCase{"SerialMismatchAllowed",
                        [](Q1ConnectionTasksTest& t, SeamPanel&) {
                            // The same mismatch as above, but allowed: it is still logged, and the
                            // task succeeds.
                            static_cast<Q1ConnectFailTest&>(t).SetSerial("Q1SIM00000009");
                            static_cast<Q1ConnectFailTest&>(t).SetAllowMismatch(1);
                        },
                        4, 0, "SN not match, backup SN: Q1SIM00000009"},
        ConnectFailCase{"BlankSerial",
                        [](Q1ConnectionTasksTest& t, SeamPanel&) { static_cast<Q1ConnectFailTest&>(t).SetSerial("  "); },
                        4, 0, "FPD Serial No: Q1SIM00000001 "},
        ConnectFailCase{"UnknownProduct",
                        [](Q1ConnectionTasksTest&, SeamPanel& p) {
                            // Differs from the block set in SetUp only in the product number, so
                            // the failure with 20 comes from that number and not from the
                            // destination.
                            PanelBlockFields fields = ThisHost();
                            fields.productNo = 999;
                            p.userBlock = PanelBlock(fields);
                        },
                        5, 20, "Apply detector config parameters failed after connecting"}),
    [](const ::testing::TestParamInfo<ConnectFailCase>& info) { return info.param.name; });

TEST_F(Q1ConnectionTasksTest, ARefusedSubsetIsAWarningBeforeTheConnectSucceeds)
{
    // The control is obtained through this library object, so the object stays in scope until the
    // test ends.
    sysutil::sysdll library;
    ISimCalibrationControl* calibration = fpdtest::SimCalibrationControlOf(library);
    ASSERT_NE(calibration, nullptr);
    // The chosen code 7 has to come back as param1 of the warning.
    ASSERT_TRUE(calibration->FailOperation("SetCaliSubset", 7));
    ASSERT_EQ(ConnectFound(), 4);
    // Keeps only warnings (3) and successes (4), so other events in between do not disturb the
    // check of their order.
    std::vector<int32_t> order;
    for (const RecordedEvent& e : m_client.Events())
        if (e.eventId == 3 || e.eventId == 4) order.push_back(e.eventId);
    EXPECT_EQ(order, (std::vector<int32_t>{3, 4}));
    const std::vector<RecordedEvent> warnings = m_client.EventsOf(3);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, "SwitchCaliSubSet to default setting failed after connection");
    EXPECT_EQ(warnings[0].param1, 7);
    EXPECT_TRUE(Contains(Log(), "SwitchCaliSubSet failed after connection"));
    EXPECT_TRUE(Drive([&] { return Read(ids::Attr_State) == ids::Enm_State_Ready; }));
}

TEST_F(Q1ConnectionTasksTest, UserWritesSendBinningAndZoomZeroAndReadTheBlockBack)
{
    ASSERT_EQ(ConnectFound(), 4);
    ASSERT_TRUE(Drive([&] { return m_detector->MachineState() == q1state::kReady; }));
    // The ROM and the RAM write differ only in the command byte, so both go through the same
    // checks.
    for (const auto& [cmd, code] : {std::pair{ids::Cmd_WriteUserROM, 0x76}, std::pair{ids::Cmd_WriteUserRAM, 0x74}}) {
        SCOPED_TRACE(code);
        SetInt(ids::Attr_UROM_BinningMode_W, 2);
        SetInt(ids::Attr_UROM_ZoomMode_W, 1);
        // The panel's own binning byte is set to 7, so the 0 read at the end can come only from
        // the block just written.
        m_panel.userBlock[50] = 7;
        ASSERT_EQ(RunTask(cmd), 4);
        const std::vector<std::vector<uint8_t>> frames = m_panel.connection.Frames();
        ASSERT_GE(frames.size(), 2u);
        // Counted from the end, because the frames of the connect and of the earlier pass are
        // still in the list: the last frame is the read back, the one before it the write.
        const std::vector<uint8_t>& write = frames[frames.size() - 2];
        EXPECT_EQ(write[9], code);
        // Byte 9 is the command and the block starts at byte 10, so block byte 50 is frame byte
        // 60, and the zoom mode at 129 is frame byte 139.
        EXPECT_EQ(write[10 + 50], 0) << "binning mode";
        EXPECT_EQ(write[10 + 129], 0) << "zoom mode";
        EXPECT_EQ(frames.back()[9], 0x75) << "read back";
        EXPECT_EQ(Read(ids::Attr_UROM_BinningMode), 0) << "the block read back was taken";
        EXPECT_TRUE(Drive([&] { return Read(ids::Attr_State) == ids::Enm_State_Ready; }));
    }
    // A silent write ends the task with 24, yet the machine stays connected and returns to Ready.
    m_panel.Script(0x76, {true});
    ASSERT_EQ(RunTask(ids::Cmd_WriteUserROM), 5);
    EXPECT_EQ(LastTaskCode(), 24);
    EXPECT_TRUE(Drive([&] { return Read(ids::Attr_State) == ids::Enm_State_Ready; }));
}

TEST_F(Q1ConnectionTasksTest, AFactoryReadWhileDisconnectedOpensTheBroadcastLinkAndTakesTheBlock)
{
    PanelBlockFields factory;
    // Differs from kSerial, so the text checked below can come only from the factory block.
    factory.serial = "Q1FAC00000042";
    m_panel.factoryBlock = PanelBlock(factory);
    ASSERT_EQ(RunTask(ids::Cmd_ReadFactoryROM), 4);
    EXPECT_EQ(Text(ids::Attr_FROM_SerialNo), "Q1FAC00000042");
    EXPECT_EQ(m_detector->MachineState(), static_cast<int32_t>(q1state::kNotConnected));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Unknown);
    EXPECT_EQ(m_panel.connection.closes, 0) << "the broadcast link stays open";
    EXPECT_EQ(m_panel.Commands(true), (std::vector<uint8_t>{0x00, 0x7E}));
    bool remote = false;
    for (const FpdAttrEntry& entry : m_panel.connection.lastParams)
        if (entry.id == ids::Cfg_RemoteIP) remote = std::string(entry.value.text) == "255.255.255.255";
    EXPECT_TRUE(remote);

    // An answer too short for a block fails with 1006 and changes nothing.
    PanelBlockFields other;
    // A new serial stands behind the short answer; if any of it were taken, the attribute would no
    // longer end in 42.
    other.serial = "Q1FAC00000099";
    m_panel.factoryBlock = PanelBlock(other);
    // A factory block has 256 bytes, the 13 of the serial beginning at 243, so 253 is too few.
    m_panel.Script(0x7E, {false, 0x80, 253}); // length field 258
    ASSERT_EQ(RunTask(ids::Cmd_ReadFactoryROM), 5);
    EXPECT_EQ(LastTaskCode(), 1006);
    EXPECT_EQ(Text(ids::Attr_FROM_SerialNo), "Q1FAC00000042");
}

TEST_F(Q1ConnectionTasksTest, AFactoryWriteCarriesTheSerialLastCharacterFirstFromEitherSource)
{
    // From Cfg_SN (no factory block read yet), trimmed.
    WriteFactorySettings();
    SetText(ids::Cfg_SN, " Q1SIM00000001 ");
    ASSERT_EQ(RunTask(ids::Cmd_WriteFactoryROM), 4);
    const std::string reversed(kSerial);
    // "Q1SIM00000001" is expected on the wire as "10000000MIS1Q", without the blanks around the
    // setting.
    EXPECT_EQ(m_panel.factorySerialBytes, std::vector<uint8_t>(reversed.rbegin(), reversed.rend()));
    EXPECT_EQ(m_panel.Commands(true), (std::vector<uint8_t>{0x00, 0x7F, 0x7E}));

    // From the factory block, as it stores them.
    PanelBlockFields factory;
    factory.serial = "Q1FAC00000042";
    m_panel.factoryBlock = PanelBlock(factory);
    ASSERT_EQ(RunTask(ids::Cmd_ReadFactoryROM), 4);
    ASSERT_EQ(RunTask(ids::Cmd_WriteFactoryROM), 4);
    // The block already stores the serial last character first, and the write sends these bytes as
    // they are. Turning them round again would break this check.
    EXPECT_EQ(m_panel.factorySerialBytes,
              std::vector<uint8_t>(m_panel.factoryBlock.begin() + 243, m_panel.factoryBlock.end()));
    const std::string fac = "Q1FAC00000042";
    EXPECT_EQ(m_panel.factorySerialBytes, std::vector<uint8_t>(fac.rbegin(), fac.rend()));
}

TEST_F(Q1ConnectionTasksTest, AFactoryWriteWithATwelveCharacterSerialSendsNothing)
{
    WriteFactorySettings();
    // One character short of the 13 a serial needs. RunTask still expects Invoke to return 1, so
    // the refusal comes as the task's failure and not from the call.
    SetText(ids::Cfg_SN, "Q1SIM0000001");
    ASSERT_EQ(RunTask(ids::Cmd_WriteFactoryROM), 5);
    EXPECT_EQ(LastTaskCode(), 20);
    EXPECT_EQ(m_panel.connection.connects, 0) << "not even the broadcast link opened";
    EXPECT_TRUE(m_panel.connection.Pieces().empty());
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Unknown);
}

TEST_F(Q1ConnectionTasksTest, AHardwareBreakWhileAcquiringCancelsTheTaskAndLeavesTheLink)
{
    ASSERT_EQ(ConnectFound(), 4);
    ASSERT_TRUE(Drive([&] { return m_detector->MachineState() == q1state::kReady; }));
    // No acquisition is started; the task and the state are set by hand, so that the break meets a
    // running task in a state other than Ready.
    SetInt(ids::Attr_CurrentTask, ids::Cmd_StartAcq);
    SetMachineState(q1state::kAcquiring);
    m_detector->OnConnectionState(ids::Enm_ConnState_HardwareBreak, 0);
    ASSERT_TRUE(Drive([&] { return m_detector->MachineState() == q1state::kNotConnected; }));
    // 6 is the cancelled task. The link's close count stays 0 below, unlike after a disconnect,
    // which closes it once.
    ASSERT_TRUE(Drive([&] { return m_client.CountOf(6) != 0; }));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Unknown);
    EXPECT_EQ(m_panel.connection.closes, 0);
}

TEST_F(Q1ConnectionTasksTest, ADisconnectClosesTheLinkAndEndsUnknown)
{
    ASSERT_EQ(ConnectFound(), 4);
    ASSERT_TRUE(Drive([&] { return m_detector->MachineState() == q1state::kReady; }));
    ASSERT_EQ(RunTask(ids::Cmd_Disconnect), 4);
    EXPECT_EQ(m_panel.connection.closes, 1);
    EXPECT_TRUE(Drive([&] { return m_detector->MachineState() == q1state::kNotConnected; }));
    EXPECT_EQ(Read(ids::Attr_State), ids::Enm_State_Unknown);
}

} // namespace

} // namespace q1
