// Brisa.so as a client meets it, linked to the simulated Q2 panel: loaded by
// name, created through its exports on a work directory whose config.ini
// selects SimConnection (panel "q2") and SimCalibration, and driven through
// IDetector only. The whole run is on the fake tick, which the test moves in
// small steps, letting what fell due reach the driver after each step.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/tests/Q2TestSupport.h"
#include "fpd/IDetector.h"
#include "framework/attributes/AttrValue.h"
#include "platform/clock/TickClock.h"
#include "sim/connection/SimConnectionControl.h"
#include "sim/q2panel/SimQ2PanelControl.h"
#include "testing/EventRecorder.h"
#include "testing/SimPanelPlugins.h"
#include "testing/TestWorkDir.h"
#include "testing/TickPump.h"

namespace q2 {

using namespace simq2;

namespace q2flow {

// Ids the tests use.

inline constexpr const char* kHostIp = "192.168.8.100";
inline constexpr const char* kRemoteIp = "192.168.8.40";

/// A config.ini for the driver on the simulated panel: product 12, the host
/// and panel addresses of one network, and `extra` lines per section.
inline Q2Config PanelConfig(const std::string& connectionLines = "", const std::string& sdkLines = "")
{
    Q2Config config;
    config.connectionLines =
        std::string("Cfg_RemoteIP=") + kRemoteIp + "\r\nCfg_USBConnStr=" + kSimQ2PanelName + "\r\n" + connectionLines;
    config.sdkLines = sdkLines;
    return config;
}

/// A client event of the task flows as (id, param1, param2).
struct TaskEvent {
    int32_t id;
    int32_t param1;
    int32_t param2;
    bool operator==(const TaskEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TaskEvent& e)
{
    return out << "{" << e.id << ", " << e.param1 << ", " << e.param2 << "}";
}

class Q2FlowTest : public ::testing::Test {
protected:
    static constexpr uint32_t kStartTick = 0x200000;
    static constexpr uint32_t kRealWaitMs = 20000;
    static constexpr uint32_t kStepMs = 15;

    void SetUp() override
    {
        m_plugins.Start(kSimQ2PanelControlExport, "Brisa.so", kStartTick);
        panel = m_plugins.panel;
    }

    void TearDown() override
    {
        // The teardown pauses on the tick after releasing a linked panel.
        MoveTickDuring([&] { m_plugins.destroy(detector); });
        detector = nullptr;
        m_plugins.Finish();
    }

    /// Destroys the detector now, the tick moving for its pauses; TearDown
    /// then has nothing left to destroy.
    void DestroyNow()
    {
        MoveTickDuring([&] { m_plugins.destroy(detector); });
        detector = nullptr;
    }

    /// Destroys the detector now, the tick moved by the caller only.
    void DestroyOnStillTick()
    {
        m_plugins.destroy(detector);
        detector = nullptr;
    }

    /// Creates the detector on `config`; false when it could not be made.
    bool Create(const Q2Config& config = PanelConfig())
    {
        m_dir = std::make_unique<TestWorkDir>(config.Text().c_str());
        MoveTickDuring([&] { detector = m_plugins.create(m_dir->Path().c_str(), &EventRecorder::Callback, 3); });
        if (detector == nullptr) return false;
        connection = m_plugins.findConnection(nullptr);
        if (connection == nullptr) return false;
        // The threads that wait on the tick when nothing is due. Counting
        // fewer (one still busy with its start) would let every step move
        // the tick on without it, until its waits time out under load.
        m_idleWaiters = SettledTickWaiters();
        // A machine thread that started late under load reaches kDisconnected
        // a few steps after the others.
        return Run(100) && RunUntil([&] { return Attr(ids::Attr_FsmState) == static_cast<int32_t>(q2state::kDisconnected); }, 2000);
    }

    /// What the panel owes has reached the driver.
    bool Settle() { return SettlePanel(*panel, *connection, kRealWaitMs); }

    /// Moves the tick `ms` forward in steps, each followed by the threads
    /// that fell due going back to their waits and the panel's answers
    /// reaching the driver.
    bool Run(uint32_t ms) { return Steps().Run(ms); }

    /// Runs until `done` holds, for at most `maxMs` of fake time.
    bool RunUntil(const std::function<bool()>& done, uint32_t maxMs) { return Steps().RunUntil(done, maxMs); }
    SettledTickSteps Steps() { return {kStepMs, m_idleWaiters, [this] { return Settle(); }}; }
    /// The steps of `stepMs` each: one step longer than a wait lets that
    /// wait run out at its next look.
    SettledTickSteps StepsOf(uint32_t stepMs) { return {stepMs, m_idleWaiters, [this] { return Settle(); }}; }
    /// The steps while `held` of the threads that wait on the tick when
    /// idle are kept in a call elsewhere (a plug-in that holds the image
    /// machine): the step does not wait for them to come back to the tick.
    SettledTickSteps StepsWithout(int held) { return {kStepMs, m_idleWaiters - held, [this] { return Settle(); }}; }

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
    int32_t SetInt(int32_t id, int32_t v)
    {
        const FpdAttrValue value = MakeIntValue(v);
        return detector->SetAttr(id, &value);
    }
    int32_t SetText(int32_t id, const std::string& v)
    {
        const FpdAttrValue value = MakeTextValue(v);
        return detector->SetAttr(id, &value);
    }

    /// The client events since the last ForgetEvents.
    std::vector<RecordedEvent> Events()
    {
        std::vector<RecordedEvent> all = client.Events();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(m_eventBase, all.size())));
        return all;
    }
    void ForgetEvents() { m_eventBase = client.Size(); }
    /// The task flows' client events (Evt_GeneralError to Evt_ScanRequest)
    /// since the last ForgetEvents.
    std::vector<TaskEvent> TaskEvents()
    {
        std::vector<TaskEvent> out;
        for (const RecordedEvent& e : Events())
            if (e.eventId >= ids::Evt_GeneralError && e.eventId <= ids::Evt_ScanRequest) out.push_back({e.eventId, e.param1, e.param2});
        return out;
    }
    /// The task of `cmd` has ended (Evt_TaskSucceed, Evt_TaskFailed or
    /// Evt_TaskCanceled).
    bool Ended(int32_t cmd)
    {
        return client.FindFrom(m_eventBase, [&](const RecordedEvent& e) {
                   return e.eventId >= 4 && e.eventId <= 6 && e.param1 == cmd;
               }) != nullptr;
    }
    /// Runs until the task of `cmd` ended; false after `maxMs`.
    bool RunUntilEnded(int32_t cmd, uint32_t maxMs = 60000)
    {
        return RunUntil([&] { return Ended(cmd); }, maxMs);
    }

    /// Cmd_Connect through the scan wait to its end; true once it ended.
    bool ConnectToPanel()
    {
        if (Invoke(ids::Cmd_Connect) != 1) return false;
        return RunUntilEnded(ids::Cmd_Connect);
    }

    /// The command frames the driver sent (command and broadcast channels).
    std::vector<SimQ2LogEntry> FromDriver()
    {
        std::vector<SimQ2LogEntry> out;
        for (const SimQ2LogEntry& entry : panel->Log())
            if (entry.direction == SimQ2Direction::FromDriver && entry.channel != SimChannel::Image)
                out.push_back(entry);
        return out;
    }
    /// The commands of FromDriver, in order.
    std::vector<int32_t> Commands()
    {
        std::vector<int32_t> out;
        for (const SimQ2LogEntry& entry : FromDriver()) out.push_back(entry.command);
        return out;
    }
    /// The tick of the first frame the panel logged with `command` in
    /// `direction`, after `from`; 0 when there is none.
    uint32_t TickOf(int32_t command, SimQ2Direction direction, size_t from = 0)
    {
        const std::vector<SimQ2LogEntry> log = panel->Log();
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].command == command && log[i].direction == direction) return log[i].tick;
        return 0;
    }

    std::string Log() { return m_dir->Log(); }
    /// The work directory, without a trailing separator.
    std::string WorkDir() const { return m_dir->Path(); }

    EventRecorder client;
    ISimQ2PanelControl* panel = nullptr;
    ISimConnectionControl* connection = nullptr;
    IDetector* detector = nullptr;

    /// An export of SimConnection.so (another simulated part's control), or null.
    template <class Fn>
    Fn SimExport(const char* name) const
    {
        return m_plugins.SimExport<Fn>(name);
    }

private:
    fpdtest::SimPanelPlugins<ISimQ2PanelControl> m_plugins;
    std::unique_ptr<TestWorkDir> m_dir;
    int m_idleWaiters = 0;
    size_t m_eventBase = 0;
};

} // namespace q2flow

} // namespace q2
