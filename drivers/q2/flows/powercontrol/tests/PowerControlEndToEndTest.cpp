// Exposure and power control, deep sleep with the wake-up by magic packet,
// and the custom user ROM through Brisa.so connected to the simulated Q2
// panel, on the fake tick: the frames the panel received, the connection's
// calls, the client's events and the detector state.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdCommand.h"
#include "fpd/FpdResult.h"
#include "sim/q2panel/SimQ2PowerControl.h"

namespace q2 {

using namespace simq2;

namespace q2flow {
namespace {

FpdParam Block(void* data, int32_t length)
{
    FpdParam param{};
    param.kind = FpdParamKind_Block;
    param.blockLength = length;
    param.block = data;
    return param;
}

class Q2PowerControlEndToEndTest : public Q2FlowTest {
protected:
    void SetUp() override
    {
        Q2FlowTest::SetUp();
        auto find = SimExport<SimQ2PowerControlFn>(kSimQ2PowerControlExport);
        ASSERT_NE(find, nullptr);
        power = find();
    }

    /// Created on product `product` (config and panel) and connected.
    void Start(int32_t product = 12, const std::string& sdkLines = "", const std::string& connectionLines = "")
    {
        SimQ2Identity identity = panel->Identity();
        identity.productNo = product;
        ASSERT_TRUE(panel->SetIdentity(identity));
        Q2Config config = PanelConfig("", sdkLines);
        if (!connectionLines.empty()) config.connectionLines = connectionLines;
        config.product = product;
        ASSERT_TRUE(Create(config));
        ASSERT_TRUE(ConnectToPanel());
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_State) == ids::Enm_State_Ready; }, 5000));
        ForgetEvents();
        m_logStart = panel->Log().size();
    }

    std::vector<SimQ2LogEntry> Sent()
    {
        std::vector<SimQ2LogEntry> out;
        const std::vector<SimQ2LogEntry> log = panel->Log();
        for (size_t i = m_logStart; i < log.size(); ++i)
            if (log[i].direction == SimQ2Direction::FromDriver && log[i].channel == SimChannel::Command)
                out.push_back(log[i]);
        return out;
    }

    std::vector<RecordedEvent> EventsOf(int32_t id)
    {
        std::vector<RecordedEvent> out;
        for (const RecordedEvent& e : Events())
            if (e.eventId == id) out.push_back(e);
        return out;
    }

    int32_t WriteRom(std::vector<uint8_t>& data, std::vector<uint8_t>& mask)
    {
        std::vector<FpdParam> params = {Block(data.data(), static_cast<int32_t>(data.size())),
                                        Block(mask.data(), static_cast<int32_t>(mask.size()))};
        return detector->Invoke(ids::Cmd_WriteCustomROM, params.data(), 2);
    }

    ISimQ2PowerControl* power = nullptr;
    size_t m_logStart = 0;

private:
};

// --- One-shot requests and the control release ------------------------------------

TEST_F(Q2PowerControlEndToEndTest, PanelActivationGoesOnTheWireAndTheReleaseClosesTheLink)
{
    Start();
    ASSERT_EQ(Invoke(ids::Cmd_DeactivePanel), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_DeactivePanel));
    EXPECT_FALSE(power->State().active);
    ASSERT_EQ(Invoke(ids::Cmd_ActivePanel), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ActivePanel));
    EXPECT_TRUE(power->State().active);
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_DeactivePanel, 0}, {4, ids::Cmd_ActivePanel, 0}}));
    const std::vector<SimQ2LogEntry> sent = Sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{0x01, 0x06, 0, 0, 0, 0}));
    EXPECT_EQ(sent[1].payload, (std::vector<uint8_t>{0x00, 0x06, 0, 0, 0, 0}));

    // The control release: command 0 with two zero bytes, then the close;
    // the close comes also when the release does not go.
    const int32_t closes = connection->Stats().closeCalls;
    ASSERT_EQ(Invoke(ids::Cmd_Disconnect), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Disconnect));
    EXPECT_TRUE(panel->Status().controlReleased);
    EXPECT_EQ(connection->Stats().closeCalls, closes + 1);
    bool release = false;
    for (const SimQ2LogEntry& e : Sent()) release = release || (e.command == 0 && e.payload == std::vector<uint8_t>{0, 0});
    EXPECT_TRUE(release);

    ForgetEvents();
    ASSERT_TRUE(ConnectToPanel());
    ForgetEvents();
    // Every send fails from here on.
    connection->ScriptSends(SimChannel::Command, -1, -1);
    ASSERT_EQ(Invoke(ids::Cmd_Disconnect), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Disconnect));
    EXPECT_EQ(connection->Stats().closeCalls, closes + 2);
}

// --- The out-exposure function -------------------------------------------------------

class AutoCleanupTest : public Q2PowerControlEndToEndTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(AutoCleanupTest, TheWindowRunsOutTheDisableFollowsAndExposureTimeoutFires)
{
    Start(GetParam());
    ASSERT_EQ(Invoke(ids::Cmd_StartAutoCleanup), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAutoCleanup));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_StartAutoCleanup, 0}}));
    EXPECT_EQ(Attr(ids::Attr_FsmState), 87);
    const bool selfCapturing = GetParam() == 45 || GetParam() == 60;
    EXPECT_EQ(power->State().selfCapture, selfCapturing);
    EXPECT_EQ(power->State().userExposure, !selfCapturing);
    EXPECT_EQ(power->State().locked, selfCapturing);

    ASSERT_TRUE(RunUntil([&] { return !EventsOf(ids::Evt_ExposureTimeout).empty(); }, 12000));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 7000));
    EXPECT_FALSE(power->State().selfCapture);
    EXPECT_FALSE(power->State().userExposure);
    EXPECT_FALSE(power->State().locked);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_TRUE(panel->Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Products, AutoCleanupTest, ::testing::Values(45, 60, 12));

TEST_F(Q2PowerControlEndToEndTest, ADisableAnsweredBusyMovesToTheOutExposureAcquisition)
{
    Start(12);
    ASSERT_EQ(Invoke(ids::Cmd_StartAutoCleanup), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAutoCleanup));
    ForgetEvents();
    panel->AddFault(SimQ2Fault::ResultByte(0x08, 0x86, {0x00}));
    ASSERT_EQ(Invoke(ids::Cmd_StopAutoCleanup), fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 88; }, 3000));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_StopAutoCleanup, 1007}}));
    // The panel's acquisition is the task now, once the disable's has ended.
    EXPECT_EQ(Attr(ids::Attr_CurrentTask), ids::Cmd_ClearAcq);
    // A further disable is refused meanwhile: the acquisition is pending.
    ASSERT_EQ(Invoke(ids::Cmd_StopAutoCleanup), fpd::kStateError);
}

// --- The synchronised start --------------------------------------------------------

// A cancel in the normal mode ends the armed start: the lock is given back,
// the machine returns to Ready and the next acquisition runs as usual.
TEST_F(Q2PowerControlEndToEndTest, ACancelledSyncStartReturnsToReadyAndTheNextAcquisitionDeliversItsImage)
{
    Start();
    ASSERT_EQ(Invoke(ids::Cmd_SyncStart), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_SyncStart));
    EXPECT_EQ(Attr(ids::Attr_FsmState), 92);
    EXPECT_TRUE(power->State().locked);

    ASSERT_EQ(Invoke(ids::Cmd_SyncCancel), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_SyncCancel));
    EXPECT_FALSE(power->State().locked);
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_SyncStart, 0}, {4, ids::Cmd_SyncCancel, 0}}));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 1000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    std::vector<int32_t> commands;
    for (const SimQ2LogEntry& e : Sent()) commands.push_back(e.command);
    EXPECT_EQ(commands, (std::vector<int32_t>{0x32, 0x33}));
    const std::vector<SimQ2LogEntry> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{0x27, 0x10, 0, 0})); // 10,000 ms

    ForgetEvents();
    ASSERT_EQ(Invoke(ids::Cmd_StartAcq), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StartAcq));
    // The image goes out on the output thread; it may come after the task end.
    ASSERT_TRUE(RunUntil([&] { return !EventsOf(1001).empty(); }, 30000));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_StartAcq, 0}}));
    EXPECT_EQ(EventsOf(1001).size(), 1u);
    EXPECT_TRUE(panel->Violations().empty());
}

// --- Power off ---------------------------------------------------------------------

TEST_F(Q2PowerControlEndToEndTest, PowerOffWithTheLinkDroppingEndsAtTheFirstUnknownTick)
{
    Start();
    power->SetPowerOffDropMs(600);
    ASSERT_EQ(Invoke(ids::Cmd_PowerOff), fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 90; }, 3000));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_State) == ids::Enm_State_Unknown; }, 3000));
    // A tick of the machine soon after ends kPowerOffWait, long before the wait's
    // own limit of 20 s.
    EXPECT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) != 90; }, 1000));
    EXPECT_TRUE(power->State().poweredOff);
    const std::vector<TaskEvent> events = TaskEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), (TaskEvent{4, ids::Cmd_PowerOff, 0}));
}

// --- Deep sleep and the wake-up ----------------------------------------------------

TEST_F(Q2PowerControlEndToEndTest, AShortDeepSleepAnswerFailsWith20)
{
    Start(12, "Cfg_DetectorSleepMode=1\r\n");
    panel->AddFault(SimQ2Fault::TruncatePayload(0x1A, 5));
    ASSERT_EQ(Invoke(ids::Cmd_Sleep), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Sleep));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_Sleep, fpd::kInvalidParamValue}}));
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
}

TEST_F(Q2PowerControlEndToEndTest, DeepSleepThenWakeOnLanToTheSubnetBroadcastAndReconnect)
{
    Start(12, "Cfg_DetectorSleepMode=1\r\n",
          std::string("Cfg_HostIP=192.168.10.100\r\nCfg_RemoteIP=192.168.10.20\r\nCfg_USBConnStr=") + kSimQ2PanelName +
              "\r\n");
    ASSERT_EQ(Text(ids::Cfg_RemoteIP), "192.168.10.20");
    ASSERT_EQ(Invoke(ids::Cmd_Sleep), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Sleep));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_Sleep, 0}}));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 101; }, 1000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Sleeping);
    EXPECT_TRUE(power->State().deepSleep);

    connection->ClearSent();
    const int32_t closes = connection->Stats().closeCalls;
    ASSERT_EQ(Invoke(ids::Cmd_Wakeup), fpd::kPending);
    // Bounds of fake time for a machine thread that a loaded host runs late;
    // the pause between the two sends is checked by the tick itself below.
    ASSERT_TRUE(RunUntil([&] { return connection->Sent().size() >= 1; }, 5000));
    EXPECT_EQ(connection->Stats().closeCalls, closes + 1);
    bool broadcastAddress = false;
    bool port9 = false;
    for (const FpdAttrEntry& entry : connection->ConnectParams()) {
        if (entry.id == ids::Cfg_RemoteIP) broadcastAddress = ReadTextField(entry.value.text) == "192.168.10.255";
        if (entry.id == ids::Cfg_RemotePort) port9 = entry.value.intValue == 9;
    }
    EXPECT_TRUE(broadcastAddress);
    EXPECT_TRUE(port9);

    std::vector<uint8_t> magic(6, 0xFF);
    const std::array<uint8_t, 6> mac = power->State().mac;
    for (int i = 0; i < 16; ++i) magic.insert(magic.end(), mac.begin(), mac.end());
    ASSERT_EQ(connection->Sent().size(), 1u);
    EXPECT_EQ(connection->Sent()[0].channel, SimChannel::Broadcast);
    EXPECT_EQ(connection->Sent()[0].bytes, magic);
    ASSERT_TRUE(Run(900));
    EXPECT_EQ(connection->Sent().size(), 1u);
    ASSERT_TRUE(RunUntil([&] { return connection->Sent().size() >= 2; }, 2000));
    EXPECT_EQ(connection->Sent()[1].channel, SimChannel::Command);
    EXPECT_EQ(connection->Sent()[1].flag, 0);
    EXPECT_EQ(connection->Sent()[1].bytes, magic);
    EXPECT_EQ(power->State().magicPackets, 2);
    EXPECT_FALSE(power->State().deepSleep);

    // 8000 ms after the wake-up: the close and the connect flow, which ends the task.
    ASSERT_TRUE(Run(6500));
    EXPECT_EQ(connection->Stats().closeCalls, closes + 1);
    EXPECT_EQ(Attr(ids::Attr_FsmState), 102);
    ASSERT_TRUE(RunUntil([&] { return connection->Stats().closeCalls >= closes + 2; }, 2000));
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Wakeup, 20000));
    EXPECT_TRUE(panel->Violations().empty());
}

// --- The custom user ROM -------------------------------------------------------------

TEST_F(Q2PowerControlEndToEndTest, TheReadHandsThe512BytesToTheClient)
{
    Start();
    ASSERT_EQ(Invoke(ids::Cmd_ReadCustomROM), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ReadCustomROM));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_ReadCustomROM, 0}}));
    const std::vector<RecordedEvent> rom = EventsOf(ids::Evt_CustomROM);
    ASSERT_EQ(rom.size(), 1u);
    EXPECT_EQ(rom[0].block, power->State().customRom);

    ForgetEvents();
    panel->AddFault(SimQ2Fault::TruncatePayload(0x6F, 511));
    ASSERT_EQ(Invoke(ids::Cmd_ReadCustomROM), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ReadCustomROM));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_ReadCustomROM, fpd::kPacketCheckFailed}}));
    EXPECT_TRUE(EventsOf(ids::Evt_CustomROM).empty());
}

struct RomWriteCase {
    const char* name;
    std::vector<size_t> masked; ///< bytes the mask marks
    bool changeWrite;           ///< the panel stores the write changed
    int32_t code;
};

class CustomRomWriteTest : public Q2PowerControlEndToEndTest, public ::testing::WithParamInterface<RomWriteCase> {};

TEST_P(CustomRomWriteTest, MergesByTheMaskAndChecksTheReadBack)
{
    const RomWriteCase& c = GetParam();
    Start();
    const std::vector<uint8_t> before = power->State().customRom;
    std::vector<uint8_t> data(512, 0xEE);
    std::vector<uint8_t> mask(512, 0);
    std::vector<uint8_t> expected = before;
    for (size_t i : c.masked) {
        mask[i] = 1;
        expected[i] = 0xEE;
    }
    if (c.changeWrite) power->ChangeNextCustomRomWrite();
    ASSERT_EQ(WriteRom(data, mask), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_WriteCustomROM));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{c.code == 0 ? 4 : 5, ids::Cmd_WriteCustomROM, c.code}}));
    std::vector<int32_t> commands;
    for (const SimQ2LogEntry& e : Sent()) commands.push_back(e.command);
    EXPECT_EQ(commands, (std::vector<int32_t>{0x6F, 0x6E, 0x6F}));
    if (!c.changeWrite) {
        EXPECT_EQ(power->State().customRom, expected);
    }
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

INSTANTIATE_TEST_SUITE_P(Masks, CustomRomWriteTest,
                         ::testing::Values(RomWriteCase{"ZeroMask", {}, false, 0}, RomWriteCase{"Byte0", {0}, false, 0},
                                           RomWriteCase{"ChangedReadBack", {0}, true, fpd::kPacketCheckFailed}),
                         [](const ::testing::TestParamInfo<RomWriteCase>& info) { return std::string(info.param.name); });

TEST_F(Q2PowerControlEndToEndTest, AWriteWithBadParametersIsRefusedAndASilentWriteNeedsNewData)
{
    Start();
    std::vector<uint8_t> data(512, 0x11);
    std::vector<uint8_t> half(256, 0);
    FpdParam one = Block(data.data(), 512);
    // A count other than the catalogue's is refused before the command gate.
    EXPECT_EQ(detector->Invoke(ids::Cmd_WriteCustomROM, &one, 1), fpd::kInvalidParamCount);
    EXPECT_EQ(WriteRom(data, half), fpd::kInvalidParamValue);
    ASSERT_TRUE(Run(45));
    EXPECT_TRUE(Sent().empty());

    std::vector<uint8_t> mask(512, 1);
    panel->AddFault(SimQ2Fault::Silent(0x6E));
    ASSERT_EQ(WriteRom(data, mask), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_WriteCustomROM));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_WriteCustomROM, fpd::kResponseTimeout}}));

    ForgetEvents();
    std::vector<uint8_t> next(512, 0x22);
    ASSERT_EQ(WriteRom(next, mask), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_WriteCustomROM));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_WriteCustomROM, 0}}));
    EXPECT_EQ(power->State().customRom, next);
}

// --- A stop while a lock answer is awaited -------------------------------------------

TEST_F(Q2PowerControlEndToEndTest, DestroyingWhileTheEnableAwaitsASilentLockEndsAtOnce)
{
    Start(45);
    panel->AddFault(SimQ2Fault::Silent(0x32, 0, -1));
    ASSERT_EQ(Invoke(ids::Cmd_EnableOutExp), fpd::kPending);
    ASSERT_TRUE(RunUntil(
        [&] {
            for (const SimQ2LogEntry& e : Sent())
                if (e.command == 0x32) return true;
            return false;
        },
        1000));
    ASSERT_TRUE(Run(300));
    // The machine's thread now waits for the lock's answer, 6000 ms from the
    // request. The stop gives it 5000 ms (fake, moved while the teardown
    // runs) before it warns that the thread has not ended: a wait that did
    // not watch the stop would still be running then. (How far the tick
    // moves meanwhile depends on the load, so it is not compared.)
    // Only the machine's job is looked at: a worker that a loaded machine
    // has not run within 200 ms of real time after its stop warns as well.
    DestroyNow();
    EXPECT_FALSE(Contains(Log(), "FSM thread has not ended")) << Log();
}

} // namespace
} // namespace q2flow

} // namespace q2
