// The connect, the disconnect and the configuration reads and writes of
// Brisa.so against the simulated Q2 panel, on the fake tick: what goes on
// the wire, what the client sees, and how each failure ends the task.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdDeviceInfo.h"
#include "fpd/FpdResult.h"
#include "testing/DeviceFoundClient.h"

namespace q2 {

namespace q2flow {
namespace {

using Bytes = std::vector<uint8_t>;

// --- Connect -------------------------------------------------------------

TEST_F(Q2FlowTest, ConnectReadsTheConfigurationAndBecomesReady)
{
    // The panel's Wi-Fi settings carry a key that must not reach the log.
    const std::string key = "Wh1sperKey#77";
    Bytes wifi(718, 0);
    // Copies of the 13-character key start at 0, 40, 80 and so on up to 680, the last start that
    // still fits in 718 bytes. A log line showing almost any longer stretch of the record would
    // therefore show the key.
    for (size_t at = 0; at + key.size() <= wifi.size(); at += 40) std::copy(key.begin(), key.end(), wifi.begin() + at);
    panel->SetDeviceInfo(0x62, wifi);
    ASSERT_TRUE(Create());

    // kPending only says that the task was accepted. Its outcome arrives later as a task event,
    // which is why the test drives the tick until the command has ended.
    ASSERT_EQ(Invoke(ids::Cmd_Connect), fpd::kPending);
    ASSERT_TRUE(Run(5900));
    EXPECT_TRUE(FromDriver().empty()); // nobody answered the scan: the driver waits
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Connect, 20000));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::FindDev Failed!"));

    const std::vector<SimQ2LogEntry> sent = FromDriver();
    ASSERT_EQ(sent.size(), 7u);
    // One sync (0x00) is followed by the six steps of InitDevice in their order. 0xE6 appears
    // twice because steps 5 and 6 share the command and differ only in the payload, {1, 2, 0} and
    // then {1, 4, 0}.
    const std::vector<int32_t> commands = {0x00, 0x04, 0xC9, 0x65, 0x75, 0xE6, 0xE6};
    const std::vector<Bytes> payloads = {{}, {0, 0}, {0, 0}, {1, 98}, {0, 0}, {1, 2, 0}, {1, 4, 0}};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].command, commands[i]) << i;
        // Numbering starts at 0 with the sync and rises by one per command, so a repeated or
        // skipped command shows up here as well as in the count.
        EXPECT_EQ(sent[i].seqNo, static_cast<int32_t>(i)) << i;
        EXPECT_EQ(sent[i].verdict, SimQ2Verdict::Executed) << i;
        // The sync's payload depends on the host's clock, so only its length is checked, after the
        // loop. The empty first entry of the payload list just keeps the indexes aligned.
        if (i != 0) {
            EXPECT_EQ(sent[i].payload, payloads[i]) << i;
        }
    }
    EXPECT_EQ(sent[0].payload.size(), 7u); // the host's date and time
    EXPECT_TRUE(panel->Violations().empty());

    const std::vector<RecordedEvent> events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().eventId, 8); // the scan request, with the host address
    EXPECT_EQ(events.front().dataLength, static_cast<int32_t>(std::string(kHostIp).size()));
    // A task event holds an id and two values. For a task's end the id is 4 on success or 5 on
    // failure, followed by the command and its result code, so {4, Cmd_Connect, 0} is a connect
    // that succeeded.
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{8, 0, 0}, {4, ids::Cmd_Connect, 0}}));

    // The two state attributes move together in these tests: 1 with machine state 2 when the panel
    // is ready, 0 with machine state 7 when it is disconnected.
    EXPECT_EQ(Attr(ids::Attr_State), 1);
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
    const std::string serial = panel->Identity().serial;
    EXPECT_EQ(Text(ids::Attr_UROM_SerialNo), serial);
    EXPECT_EQ(Text(ids::Attr_FROM_SerialNo), serial);
    const Bytes block = panel->Block(SimQ2Block::Ram);
    // The window time is stored low byte first. With 0xC4 at 75 and 0x09 at 76 the value is 196 +
    // 9 * 256 = 2500.
    EXPECT_EQ(Attr(ids::Attr_UROM_ExpWindowTime), block[75] | (block[76] << 8));

    // Only the two parameter lines name addresses; no key, no Wi-Fi record.
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, std::string("CDetectorQ2::ConnectParam[Cfg_RemoteIP]: ") + kRemoteIp));
    // Only the beginning of the key is searched for, so a copy cut short in the log fails the test
    // too.
    EXPECT_FALSE(Contains(log, "Wh1sper"));
}

/// One way the connect fails: what is set up, and how the task ends.
struct ConnectFailure {
    // Becomes the last part of the generated test's name, so it has to be unique within the table
    // and made of characters GoogleTest accepts there.
    const char* name;
    std::string systemLines;
    std::string connectionLines;
    std::string sdkLines;
    std::function<void(ISimQ2PanelControl&)> panelSetup;
    int32_t connectResult; ///< what the plug-in's Connect returns
    std::vector<TaskEvent> events; ///< after the scan request
    // 0 means that the attempt was refused before the connection plug-in was asked, as in the row
    // with two different networks.
    int32_t connectCalls;
    // True when the driver had a connection open and had to close it again. It stays false both
    // for a success and for a connect that never got a connection.
    bool closed;
    /// A configuration that does not match the panel's: the one log line
    /// that names the item and both values.
    const char* mismatchLine = nullptr;
};

// Q2FlowTest is already a GoogleTest fixture, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ConnectFailureTest : public Q2FlowTest, public ::testing::WithParamInterface<ConnectFailure> {};

TEST_P(ConnectFailureTest, EndsTheConnectTask)
{
    const ConnectFailure& c = GetParam();
    // Rows without a panel change hold an empty std::function, and calling one throws. The setup
    // runs before Create, so the panel misbehaves from the first command on.
    if (c.panelSetup) c.panelSetup(*panel);
    Q2Config config = PanelConfig(c.connectionLines, c.sdkLines);
    config.systemLines = c.systemLines;
    ASSERT_TRUE(Create(config));
    if (c.connectResult != 0) connection->SetConnectResult(c.connectResult);

    ASSERT_EQ(Invoke(ids::Cmd_Connect), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Connect, 40000));
    // Runs on for a second after the task has ended, so that a late second event would still land
    // in the list compared below.
    ASSERT_TRUE(Run(1000));
    std::vector<TaskEvent> events = TaskEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), (TaskEvent{8, 0, 0}));
    // Every case begins with the scan request, which has just been checked. Removing it lets the
    // table rows list only what distinguishes them.
    events.erase(events.begin());
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(connection->Stats().connectCalls, c.connectCalls);
    EXPECT_EQ(connection->Stats().closeCalls > 0, c.closed);
    // A lone event with id 4 counts as success. SelfTestResultGoesOn therefore expects states 2
    // and 1, while PluginRefuses, with its events 3 and 5, expects 7 and 0.
    const bool succeeded = c.events.size() == 1 && c.events[0].id == 4;
    EXPECT_EQ(Attr(ids::Attr_FsmState), succeeded ? 2 : 7);
    EXPECT_EQ(Attr(ids::Attr_State), succeeded ? 1 : 0);
    if (c.mismatchLine != nullptr) {
        // The added newline makes the message end right after the panel's value, so extra text
        // behind it would fail the test.
        EXPECT_TRUE(Contains(Log(), std::string(c.mismatchLine) + "\n")) << Log();
    } else {
        EXPECT_FALSE(Contains(Log(), "does not match the panel")) << Log();
    }
}

void Fault(ISimQ2PanelControl& p, const SimQ2Fault& f) { p.AddFault(f); }

// Each row pairs one disturbance with the way the task must end. Code 24 stands for a step that
// got no answer, whether the sync or 0xE6, and 23 for a product or serial mismatch.
// SelfTestResultGoesOn and OtherSerialAllowed must still succeed, and so guard what the connect
// tolerates. Rows that leave out the last member get its null default and must not log a mismatch.
const ConnectFailure kConnectFailures[] = {
    {"OtherNetwork", "", "Cfg_HostIP=192.168.1.10\r\nCfg_RemoteIP=192.168.2.10\r\n", "", {}, 0,
     {{5, ids::Cmd_Connect, 44}}, 0, false},
    // Evt_GeneralError is fired by the connect itself, the task's end by the machine after it.
    {"PluginRefuses", "", "", "", {}, 7, {{3, 44, 0}, {5, ids::Cmd_Connect, 7}}, 1, false},
    {"NoSync", "", "", "", [](ISimQ2PanelControl& p) { Fault(p, SimQ2Fault::Silent(0x00)); }, 0,
     {{5, ids::Cmd_Connect, 24}}, 1, true},
    {"SelfTestResultGoesOn", "", "", "", [](ISimQ2PanelControl& p) { Fault(p, SimQ2Fault::ResultByte(0xC9, 0x81)); },
     0, {{4, ids::Cmd_Connect, 0}}, 1, false},
    {"SelfTestItemFails", "", "", "",
     [](ISimQ2PanelControl& p) {
         SimQ2Settings s = p.Settings();
         // Here one self-test item reports 0x81 and the connect ends with 1041. In the row above,
         // 0x81 is the result byte of the whole 0xC9 answer, and the connect goes on.
         s.selfTestItems = {{1, 0x80}, {2, 0x81}};
         p.SetSettings(s);
     },
     0, {{5, ids::Cmd_Connect, 1041}}, 1, true},
    {"OtherProduct", "", "", "", [](ISimQ2PanelControl& p) { p.SetBlockBytes(SimQ2Block::All, 0, {92, 0}); }, 0,
     {{5, ids::Cmd_Connect, 23}}, 1, true,
     "CDetectorQ2::Work directory does not match the panel: product number (Cfg_ProductNo) is '12' in the work "
     "directory, '92' on the panel"},
    {"OtherSerial", "Cfg_SN=OTHERPANEL000\r\n", "", "", {}, 0, {{5, ids::Cmd_Connect, 23}}, 1, true,
     "CDetectorQ2::Work directory does not match the panel: serial number (Cfg_SN) is 'OTHERPANEL000' in the work "
     "directory, 'SIMQ2PANEL001' on the panel"},
    {"OtherSerialAllowed", "Cfg_SN=OTHERPANEL000\r\n", "", "Cfg_AllowMismatchSN=1\r\n", {}, 0,
     {{4, ids::Cmd_Connect, 0}}, 1, false},
    {"ShortBlock", "", "", "", [](ISimQ2PanelControl& p) { Fault(p, SimQ2Fault::TruncatePayload(0x75, 100)); }, 0,
     {{5, ids::Cmd_Connect, 20}}, 1, true},
    {"ImageChannelDown", "", "", "",
     [](ISimQ2PanelControl& p) {
         SimQ2Settings s = p.Settings();
         s.imageChannelState = 2;
         p.SetSettings(s);
     },
     0, {{5, ids::Cmd_Connect, 30}}, 1, true},
    {"SilentStep", "", "", "", [](ISimQ2PanelControl& p) { Fault(p, SimQ2Fault::Silent(0xE6)); }, 0,
     {{5, ids::Cmd_Connect, 24}}, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConnectFailureTest, ::testing::ValuesIn(kConnectFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q2FlowTest, TheConfigurationIsTakenFromItsOwnAnswerNotTheFirstParked)
{
    // Another answer parked ahead of the configuration's would be read as
    // the configuration if the driver took the ring's first entry.
    panel->AddFault(SimQ2Fault::Late(0x75, 300));
    // The 300 ms delay on the answer to 0x75 opens the gap in which the stray answer can be parked
    // first.
    ASSERT_TRUE(Create());
    ASSERT_EQ(Invoke(ids::Cmd_Connect), fpd::kPending);
    auto readSent = [&] {
        for (const SimQ2LogEntry& entry : FromDriver())
            if (entry.command == 0x75) return true;
        return false;
    };
    ASSERT_TRUE(RunUntil(readSent, 20000));
    // Sent only once the driver has asked for the configuration. Any earlier, it could be taken
    // for the genuine answer to the 0x65 step, which precedes 0x75.
    panel->PushResponse(0x65, 0x80, {1, 98, 0, 0});
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Connect, 20000));
    // The stray answer went out ahead of the configuration's.
    const std::vector<SimQ2LogEntry> log = panel->Log();
    // The log's size serves as "not found". If the stray answer never went out, the index stays at
    // the size and the comparison after the loop fails.
    size_t stray = log.size();
    size_t config = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].direction != SimQ2Direction::ToDriver) continue;
        // The log holds two answers to 0x65. The genuine one follows its own request, while the
        // stray one comes directly after the 0x75 request, and that neighbour tells them apart.
        // The test for i > 0 keeps the look back inside the log.
        if (log[i].command == 0x65 && stray == log.size() && i > 0 && log[i - 1].command == 0x75) stray = i;
        if (log[i].command == 0x75 && config == log.size()) config = i;
    }
    EXPECT_LT(stray, config);
    EXPECT_EQ(TaskEvents().back(), (TaskEvent{4, ids::Cmd_Connect, 0}));
    EXPECT_EQ(Text(ids::Attr_UROM_SerialNo), panel->Identity().serial);
}

// --- Disconnect ------------------------------------------------------------

TEST_F(Q2FlowTest, DisconnectReleasesAndClosesAndConnectComesBack)
{
    ASSERT_TRUE(Create());
    ASSERT_TRUE(ConnectToPanel());
    ASSERT_EQ(Attr(ids::Attr_FsmState), 2);
    panel->ClearLog();
    ForgetEvents();

    ASSERT_EQ(Invoke(ids::Cmd_Disconnect), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Disconnect, 5000));
    const std::vector<SimQ2LogEntry> sent = FromDriver();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0x00);
    // The release uses the same command as the connect's sync and differs by its payload: two zero
    // bytes here, seven bytes of date and time there.
    EXPECT_EQ(sent[0].payload, (Bytes{0, 0}));
    EXPECT_TRUE(panel->Status().controlReleased);
    EXPECT_EQ(connection->Stats().closeCalls, 1);
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_Disconnect, 0}}));
    EXPECT_EQ(Attr(ids::Attr_FsmState), 7);
    EXPECT_EQ(Attr(ids::Attr_State), 0);
    EXPECT_EQ(Attr(ids::Attr_ConnState), 0);
    EXPECT_EQ(Attr(ids::Attr_ConnState_CmdCh), 0);
    EXPECT_EQ(Attr(ids::Attr_ConnState_ImgCh), 0);

    ForgetEvents();
    ASSERT_TRUE(ConnectToPanel());
    EXPECT_EQ(TaskEvents().back(), (TaskEvent{4, ids::Cmd_Connect, 0}));
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
    // The second connect has to go through the plug-in again, since the disconnect closed the
    // first connection.
    EXPECT_EQ(connection->Stats().connectCalls, 2);
}

// --- User configuration writes ----------------------------------------------

struct WriteCase {
    const char* name;
    int32_t cmd;
    int32_t wireCommand;
};

class UserWriteTest : public Q2FlowTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(UserWriteTest, WritesTheEditsAndReadsBackAfterTheSelfInitialisation)
{
    const WriteCase& c = GetParam();
    // A valid free-sync sub-flow: the codec reads a reserved one as 1.
    ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::All, 148, {1}));
    ASSERT_TRUE(Create());
    ASSERT_TRUE(ConnectToPanel());
    // Taken after the connect and before the edit, as the reference for the bytes that the write
    // must leave alone.
    const Bytes before = panel->Block(SimQ2Block::Ram);
    panel->ClearLog();
    ForgetEvents();

    // Setting a _W attribute sends nothing: the log was cleared just before, and its first entry
    // is the write itself. The attribute without _W shows the new value after the read-back.
    ASSERT_EQ(SetInt(ids::Attr_UROM_ExpWindowTime_W, 2500), 0);
    ASSERT_EQ(Invoke(c.cmd), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(c.cmd, 20000));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, c.cmd, 0}}));

    const std::vector<SimQ2LogEntry> sent = FromDriver();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, c.wireCommand);
    ASSERT_EQ(sent[0].payload.size(), 512u);
    // The edit, and every other byte as read (read-only fields included).
    Bytes expected = before;
    // 2500 is 0x09C4, so byte 75 becomes 0xC4 and byte 76 becomes 0x09.
    expected[75] = 2500 & 0xFF;
    expected[76] = 2500 >> 8;
    for (size_t i = 0; i < 512; ++i) {
        if (i != 75 && i != 76) {
            EXPECT_EQ(sent[0].payload[i], expected[i]) << i;
        }
    }
    EXPECT_EQ(sent[0].payload[75], expected[75]);
    EXPECT_EQ(sent[0].payload[76], expected[76]);
    EXPECT_EQ(sent[1].command, 0x75);
    // The read-back waits for the panel's self-initialisation.
    const uint32_t acked = TickOf(c.wireCommand, SimQ2Direction::ToDriver);
    // The 6000 ms count from the panel's acknowledgement, not from the write's own sending.
    // Unsigned subtraction keeps the difference right even if the tick wraps between the two.
    EXPECT_GE(sent[1].tick - acked, 6000u);
    EXPECT_EQ(Attr(ids::Attr_UROM_ExpWindowTime), 2500);
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
    EXPECT_EQ(Attr(ids::Attr_State), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserWriteTest,
                         ::testing::Values(WriteCase{"Ram", ids::Cmd_WriteUserRAM, 0x74},
                                           WriteCase{"Rom", ids::Cmd_WriteUserROM, 0x76}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q2FlowTest, ABusyPanelHoldsTheReadBackUntilItIsDone)
{
    ASSERT_TRUE(Create());
    ASSERT_TRUE(ConnectToPanel());
    SimQ2Settings s = panel->Settings();
    // 20 s is well beyond the 6 s minimum pause checked above, so a driver that merely waited a
    // fixed 6 s would read back too early and fail.
    s.busyAfterWriteMs = 20000;
    panel->SetSettings(s);
    panel->ClearLog();
    ForgetEvents();

    ASSERT_EQ(Invoke(ids::Cmd_WriteUserRAM), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_WriteUserRAM, 40000));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_WriteUserRAM, 0}}));
    const uint32_t done = TickOf(0x51, SimQ2Direction::ToDriver) + 20000;
    const std::vector<SimQ2LogEntry> sent = FromDriver();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_GE(sent[1].tick, done);
}

TEST_F(Q2FlowTest, APanelThatStaysBusyFailsTheWriteAfter90Seconds)
{
    ASSERT_TRUE(Create());
    ASSERT_TRUE(ConnectToPanel());
    SimQ2Settings s = panel->Settings();
    // Far longer than the 90 s limit and the 120 s the test runs, so the wait can end only by its
    // timeout.
    s.busyAfterWriteMs = 500000;
    panel->SetSettings(s);
    panel->ClearLog();
    ForgetEvents();

    ASSERT_EQ(Invoke(ids::Cmd_WriteUserRAM), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_WriteUserRAM, 120000));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_WriteUserRAM, 24}}));
    const std::vector<SimQ2LogEntry> sent = FromDriver();
    ASSERT_EQ(sent.size(), 1u); // no read-back
    EXPECT_GE(platform::GetTickCount() - TickOf(0x74, SimQ2Direction::ToDriver), 90000u);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Fpd self init timeout 90s."));
    // The timeout fails the write alone; the machine returns to state 2 and the panel stays
    // connected.
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
}

// --- The checks before a write ------------------------------------------------

TEST_F(Q2FlowTest, AConflictingUserWriteIsRefusedAndTheEditsAreUndone)
{
    ASSERT_TRUE(Create());
    ASSERT_TRUE(ConnectToPanel());
    panel->ClearLog();
    const int32_t windowAsRead = Attr(ids::Attr_UROM_ExpWindowTime);
    // The value must differ from the one read. If the panel already held 2500, writing 2500 would
    // let the check of the undone edit pass with nothing undone.
    ASSERT_EQ(SetInt(ids::Attr_UROM_ExpWindowTime_W, windowAsRead == 2500 ? 3000 : 2500), 0);
    ASSERT_EQ(SetInt(ids::Attr_UROM_SelfClearEnable_W, 1), 0);
    ASSERT_EQ(SetInt(ids::Attr_UROM_SelfCapEnable_W, 1), 0);

    // The conflict is reported by the call itself instead of kPending, so no task end follows to
    // wait for. The 3 s run afterwards gives a wrongly sent command time to appear.
    EXPECT_EQ(Invoke(ids::Cmd_WriteUserRAM), fpd::kInvalidParamValue);
    ASSERT_TRUE(Run(3000));
    EXPECT_TRUE(FromDriver().empty());
    EXPECT_EQ(Attr(ids::Attr_UROM_ExpWindowTime_W), windowAsRead);
    EXPECT_TRUE(Contains(Log(), "Detector Config Conflict: Can not enable both SelfClear and SelfCap."));
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
}

// --- The factory configuration ----------------------------------------------

TEST_F(Q2FlowTest, TheFactoryConfigurationIsReadByBroadcastAndWrittenBack)
{
    SimQ2Identity identity = panel->Identity();
    identity.serial = "FACTORYSERIAL";
    ASSERT_TRUE(panel->SetIdentity(identity));
    ASSERT_TRUE(Create());

    // Not before a factory read.
    EXPECT_EQ(Invoke(ids::Cmd_WriteFactoryROM), fpd::kStateError); // refused in kDisconnected by the gate
    ASSERT_EQ(Invoke(ids::Cmd_ReadFactoryROM), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ReadFactoryROM, 20000));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_ReadFactoryROM, 0}}));
    std::vector<SimQ2LogEntry> sent = FromDriver();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, 0x00);
    EXPECT_EQ(sent[0].channel, SimChannel::Broadcast);
    EXPECT_EQ(sent[1].command, 0x7E);
    EXPECT_EQ(sent[1].channel, SimChannel::Broadcast);
    // The first factory read carries 13 zero bytes in the place where the later write and
    // read-back carry the panel's serial.
    EXPECT_EQ(sent[1].payload, Bytes(13, 0));
    // A factory read leaves the machine in state 103, not in 2, and the write back below starts
    // and ends there.
    EXPECT_EQ(Attr(ids::Attr_FsmState), 103);
    EXPECT_EQ(Text(ids::Attr_UROM_SerialNo), "FACTORYSERIAL");

    panel->ClearLog();
    ForgetEvents();
    ASSERT_EQ(SetInt(ids::Attr_FROM_ExpWindowTime_W, 4200), 0);
    ASSERT_EQ(SetText(ids::Attr_FROM_DestIP_W, kHostIp), 0);
    ASSERT_EQ(Invoke(ids::Cmd_WriteFactoryROM), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_WriteFactoryROM, 40000));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_WriteFactoryROM, 0}}));
    sent = FromDriver();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, 0x7F);
    // The serial's 13 characters come first, then the 512-byte block.
    ASSERT_EQ(sent[0].payload.size(), 13u + 512u);
    // The serial goes last character first.
    EXPECT_EQ(std::string(sent[0].payload.begin(), sent[0].payload.begin() + 13), "LAIRESYROTCAF");
    EXPECT_EQ(sent[1].command, 0x7E);
    EXPECT_EQ(std::string(sent[1].payload.begin(), sent[1].payload.end()), "LAIRESYROTCAF");
    const Bytes stored = panel->Block(SimQ2Block::FactoryRom);
    // 4200 is 0x1068, stored as 0x68 and 0x10: 104 + 16 * 256.
    EXPECT_EQ(stored[75] | (stored[76] << 8), 4200);
    EXPECT_EQ(Attr(ids::Attr_FsmState), 103);
}

TEST_F(Q2FlowTest, AFactoryWriteWithoutAFactoryBlockReadIsRefused)
{
    // A factory read the panel refuses still leaves the driver in factory
    // access, with no factory block to write back.
    panel->AddFault(SimQ2Fault::ResultByte(0x7E, 0x81));
    ASSERT_TRUE(Create());
    ASSERT_EQ(Invoke(ids::Cmd_ReadFactoryROM), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ReadFactoryROM, 20000));
    // This state has to be reached first. In kDisconnected the same command is refused with
    // kStateError, so only here does the later kPreconditionFailed show that the absent factory
    // block is the cause.
    ASSERT_EQ(Attr(ids::Attr_FsmState), 103);
    EXPECT_EQ(TaskEvents().size(), 1u);
    EXPECT_EQ(TaskEvents().front().id, 5);
    panel->ClearLog();

    EXPECT_EQ(Invoke(ids::Cmd_WriteFactoryROM), fpd::kPreconditionFailed);
    ASSERT_TRUE(Run(3000));
    EXPECT_TRUE(FromDriver().empty());
}

// --- Link loss and reconnection ------------------------------------------------

TEST_F(Q2FlowTest, ALostLinkIsResynchronisedOnceItIsBack)
{
    ASSERT_TRUE(Create());
    ASSERT_TRUE(ConnectToPanel());
    ForgetEvents();

    panel->LoseLink();
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 7; }, 3000));
    EXPECT_EQ(Attr(ids::Attr_State), 0);
    ASSERT_TRUE(Run(1000));
    panel->ClearLog();
    // Read before the link comes back, so that the delay measured below covers the whole wait for
    // the first sync.
    const uint32_t restored = platform::GetTickCount();
    panel->RestoreLink();
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Connect, 20000));

    // An automatic connect: announced, synchronised, initialised, Ready.
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{7, ids::Cmd_Connect, 0}, {4, ids::Cmd_Connect, 0}}));
    const std::vector<SimQ2LogEntry> sent = FromDriver();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].command, 0x00);
    EXPECT_EQ(sent[0].seqNo, 0);
    // The sync may take up to 6 s after the link's return; the extra 100 ms is slack for the
    // test's ticks.
    EXPECT_LE(sent[0].tick - restored, 6000u + 100u);
    // The loss may have left an image on the panel: the driver asks the
    // panel for its fresh images, and the panel has none; the fetch of "no
    // image" that follows ends at once and the machine is back in Ready.
    ASSERT_TRUE(RunUntil([&] { return Contains(Log(), "CDetectorQ2::Query Fresh Stitching Image succeed..."); }, 4000));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 6000));
    EXPECT_EQ(Attr(ids::Attr_State), 1);
    // The seven commands of an ordinary connect, then 0xC7, the query for fresh images, and 0xC3,
    // the fetch that finds none.
    EXPECT_EQ(Commands(), (std::vector<int32_t>{0x00, 0x04, 0xC9, 0x65, 0x75, 0xE6, 0xE6, 0xC7, 0xC3}));
}

TEST_F(Q2FlowTest, AFoundDeviceWithANewAddressReconnectsThere)
{
    ASSERT_TRUE(Create());
    ASSERT_TRUE(ConnectToPanel());
    panel->LoseLink();
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 7; }, 3000));
    // Losing the link may already have changed the counters, so the checks below compare against
    // this snapshot and not against fixed numbers.
    const SimConnectionStats before = connection->Stats();
    ForgetEvents();

    fpdtest::FoundDevice device;
    // Product number and serial agree with the connected panel, so the address is the one thing
    // that has changed for a device already known.
    device.productNo = 12;
    device.serial = panel->Identity().serial;
    const std::string address = "192.168.8.41";
    device.remoteIp = address;
    const FpdDeviceInfo found = fpdtest::MakeDeviceInfo(device);
    detector->OnDeviceFound(&found);
    ASSERT_TRUE(RunUntil([&] { return connection->Stats().connectCalls > before.connectCalls; }, 3000));

    EXPECT_EQ(Text(103), address); // Cfg_RemoteIP
    // Exactly one close belongs to the move: the old connection is given up once, and the new
    // address gets its own connect call.
    EXPECT_EQ(connection->Stats().closeCalls, before.closeCalls + 1);
    EXPECT_TRUE(WaitUntil([&] { return Contains(Log(), "CDetectorQ2::try reconnect"); })) << Log();
    // This parameter list carries the work directory and the log level twice.
    const std::vector<FpdAttrEntry> params = connection->ConnectParams();
    std::vector<int32_t> ids;
    for (const FpdAttrEntry& entry : params) ids.push_back(entry.id);
    ASSERT_GE(ids.size(), 4u);
    EXPECT_EQ(std::vector<int32_t>(ids.end() - 2, ids.end()), (std::vector<int32_t>{5001, 5001}));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 7), 2);
    for (const FpdAttrEntry& entry : params) {
        // The list may repeat an id, so every entry with 103 is checked; a second one with the old
        // address would fail.
        if (entry.id == 103) {
            EXPECT_EQ(ReadTextField(entry.value.text), address);
        }
    }
    // The channel that came back lets the automatic reconnection finish.
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Connect, 20000));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{7, ids::Cmd_Connect, 0}, {4, ids::Cmd_Connect, 0}}));
}

} // namespace
} // namespace q2flow

} // namespace q2
