// Corvo_V1.so or Corvo_V2.so as a client meets it, linked to the strict
// simulated Corvo panel: loaded by name, created through its exports on a
// work directory whose config.ini selects SimConnection (panel "corvo") and
// SimCalibration, and driven through IDetector only. The whole run is on the
// fake tick, which the test moves in small steps, letting what fell due reach
// the driver after each step.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "fpd/FpdDeviceInfo.h"
#include "fpd/IDetector.h"
#include "framework/attributes/AttrValue.h"
#include "platform/clock/TickClock.h"
#include "sim/connection/SimConnectionControl.h"
#include "sim/corvopanel/SimCorvoPanelControl.h"
#include "testing/EventRecorder.h"
#include "testing/Polling.h"
#include "testing/SimPanelPlugins.h"
#include "testing/TestWorkDir.h"
#include "testing/TickPump.h"

namespace corvo {

namespace corvoconnecttest {

using namespace simcorvo;

inline constexpr const char* kRemoteIp = "192.168.8.40";

/// A config.ini for the driver on the simulated panel: `product`, the host
/// and panel addresses of one network, and `extra` lines per section.
inline std::string ConnectConfig(int32_t product = 12, const std::string& connectionLines = "",
                                 const std::string& systemLines = "", const std::string& sdkLines = "",
                                 const std::string& hostIp = "192.168.8.100")
{
    return "[System]\r\nCfg_ProductNo=" + std::to_string(product) +
           "\r\nCfg_ConnImp=SimConnection\r\nCfg_CaliImp=SimCalibration\r\nCfg_LogLevel=0\r\n" + systemLines +
           "[Connection]\r\nCfg_HostIP=" + hostIp + "\r\nCfg_HostPort=4000\r\nCfg_RemoteIP=" + kRemoteIp +
           "\r\nCfg_USBConnStr=" + kSimCorvoPanelName + "\r\n" + connectionLines + "[SDK]\r\nCfg_TimingOutput=0\r\n" + sdkLines;
}

/// Which plug-in a test runs.
inline const char* PluginOf(bool secondBuild) { return secondBuild ? "Corvo_V2.so" : "Corvo_V1.so"; }

class CorvoConnectTest : public ::testing::TestWithParam<bool> {
protected:
    static constexpr uint32_t kStartTick = 0x300000;
    static constexpr uint32_t kRealWaitMs = 20000;
    static constexpr uint32_t kStepMs = 15;
    /// The panel logs a request up to two tick steps after the driver
    /// stamped the start of its wait: a limit measured from the logged
    /// request may show this much less.
    static constexpr uint32_t kLoggedLateMs = 2 * kStepMs;
    /// Fake time for the machine's thread to run the entry of a state whose
    /// number already shows (Ready's entry applies the detector state Ready).
    static constexpr uint32_t kEntryMs = 4 * kStepMs;

    void SetUp() override
    {
        m_plugins.Start(kSimCorvoPanelControlExport, PluginOf(GetParam()), kStartTick);
        panel = m_plugins.panel;
    }
    void TearDown() override
    {
        DestroyNow();
        m_plugins.Finish();
    }
    /// Destroys the detector now, the tick moved by the caller only.
    void DestroyOnStillTick()
    {
        m_plugins.destroy(detector);
        detector = nullptr;
    }
    /// Destroys the detector on a thread of its own, the tick moving a step
    /// only while every thread of the process is parked (FakeMsTakenBy): the
    /// fake ms the teardown waited for (`maxMoveMs` or more when it waited
    /// longer), whatever the machine's speed.
    uint32_t FakeMsOfTeardown(uint32_t maxMoveMs)
    {
        const uint32_t moved = FakeMsTakenBy([&] { DestroyOnStillTick(); }, maxMoveMs);
        EXPECT_EQ(detector, nullptr);
        return moved;
    }
    /// Destroys the detector now, the tick moving for its pauses.
    void DestroyNow()
    {
        MoveTickDuring([&] { m_plugins.destroy(detector); });
        detector = nullptr;
    }

    /// Creates the detector on `config`; false when it could not be made or
    /// its machine did not reach kDisconnected.
    bool Create(const std::string& config = ConnectConfig())
    {
        m_dir = std::make_unique<TestWorkDir>(config.c_str());
        MoveTickDuring([&] { detector = m_plugins.create(m_dir->Path().c_str(), &EventRecorder::Callback, 3); });
        if (detector == nullptr) return false;
        m_idleWaiters = SettledTickWaiters();
        return Run(100) && RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kDisconnected; }, 2000);
    }

    /// The newest connection's control (once the driver made it).
    ISimConnectionControl* Connection() { return m_plugins.findConnection(nullptr); }
    bool Settle()
    {
        ISimConnectionControl* connection = Connection();
        if (connection == nullptr) return panel->WaitIdle(kRealWaitMs);
        return SettlePanel(*panel, *connection, kRealWaitMs);
    }
    bool Run(uint32_t ms) { return Steps().Run(ms); }
    bool RunUntil(const std::function<bool()>& done, uint32_t maxMs) { return Steps().RunUntil(done, maxMs); }
    SettledTickSteps Steps() { return {kStepMs, m_idleWaiters, [this] { return Settle(); }}; }
    /// The threads that wait on the fake tick while the detector is idle.
    int IdleWaiters() const { return m_idleWaiters; }

    int32_t Invoke(int32_t cmd) { return detector->Invoke(cmd, nullptr, 0); }
    int32_t Attr(int32_t id)
    {
        FpdAttrValue value{};
        EXPECT_EQ(detector->GetAttr(id, &value), 0) << id;
        return value.intValue;
    }
    std::string Text(int32_t id)
    {
        FpdAttrValue value{};
        EXPECT_EQ(detector->GetAttr(id, &value), 0) << id;
        return ReadTextField(value.text);
    }

    /// In Ready with the entry done: the machine shows kReady before its
    /// entry action has run, which applies the detector state Ready last.
    bool InReady() { return Attr(ids::Attr_FsmState) == corvostate::kReady && Attr(ids::Attr_State) == ids::Enm_State_Ready; }

    /// Cmd_Connect taken, and the machine waiting for the scan answer.
    bool StartConnect()
    {
        return Invoke(ids::Cmd_Connect) == 1 && RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kSearching; }, 1000);
    }

    /// The client's scan answer: the product, the serial and the address.
    void AnswerScan(int32_t product = 12, const std::string& serial = "SIMCORVOPNL01",
                    const std::string& address = kRemoteIp)
    {
        FpdDeviceInfo info{};
        info.productNo = product;
        std::memcpy(info.serialNumber, serial.data(), std::min(serial.size(), sizeof info.serialNumber));
        std::memcpy(info.remoteIp, address.data(), std::min(address.size(), sizeof info.remoteIp));
        detector->OnDeviceFound(&info);
    }

    /// Events since the last ForgetEvents.
    std::vector<RecordedEvent> Events()
    {
        std::vector<RecordedEvent> all = client.Events();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(m_eventBase, all.size())));
        return all;
    }
    void ForgetEvents() { m_eventBase = client.Size(); }
    /// The first event `id` with first parameter `param1` since the last
    /// ForgetEvents, or null (searched in place: the tick pump's predicates
    /// call this at every step).
    std::unique_ptr<RecordedEvent> FindEvent(int32_t id, int32_t param1)
    {
        return client.FindFrom(m_eventBase,
                               [&](const RecordedEvent& e) { return e.eventId == id && e.param1 == param1; });
    }
    bool Ended(int32_t cmd)
    {
        return client.FindFrom(m_eventBase, [&](const RecordedEvent& e) {
                   return e.eventId >= 4 && e.eventId <= 6 && e.param1 == cmd;
               }) != nullptr;
    }

    /// The command frames the driver sent, in order.
    std::vector<SimCorvoLogEntry> FromDriver()
    {
        std::vector<SimCorvoLogEntry> out;
        for (const SimCorvoLogEntry& entry : panel->Log())
            if (entry.direction == SimCorvoDirection::FromDriver && entry.channel != SimChannel::Image)
                out.push_back(entry);
        return out;
    }
    /// The panel's answers to `command`.
    std::vector<SimCorvoLogEntry> Answers(int32_t command)
    {
        std::vector<SimCorvoLogEntry> out;
        for (const SimCorvoLogEntry& e : panel->Log())
            if (e.direction == SimCorvoDirection::ToDriver && !e.push && e.command == command) out.push_back(e);
        return out;
    }
    std::vector<int32_t> Commands()
    {
        std::vector<int32_t> out;
        for (const SimCorvoLogEntry& entry : FromDriver()) out.push_back(entry.command);
        return out;
    }
    std::string Log() { return m_dir->Log(); }
    /// The work directory, without a trailing separator.
    std::string WorkDir() const { return m_dir->Path(); }

    EventRecorder client;
    ISimCorvoPanelControl* panel = nullptr;
    IDetector* detector = nullptr;

private:
    fpdtest::SimPanelPlugins<ISimCorvoPanelControl> m_plugins;
    std::unique_ptr<TestWorkDir> m_dir;
    int m_idleWaiters = 0;
    size_t m_eventBase = 0;
};

} // namespace corvoconnecttest

} // namespace corvo
