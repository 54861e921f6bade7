// Q1.so as a client meets it, linked to the simulated Q1 panel: loaded by
// name, created through its exports on a work directory whose config.ini
// selects SimConnection (panel "q1") and SimCalibration, driven through
// IDetector only, its scan requests answered by a client from the panel's
// identity and user block. The whole run is on the fake tick, moved in small
// steps, what fell due reaching the driver after each step.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/fsm/Q1States.h"
#include "fpd/IDetector.h"
#include "framework/attributes/AttrValue.h"
#include "platform/clock/TickClock.h"
#include "sim/connection/SimConnectionControl.h"
#include "sim/q1panel/SimQ1PanelControl.h"
#include "drivers/q1/tests/Q1ScanAnswers.h"
#include "testing/DeviceFoundClient.h"
#include "testing/EventRecorder.h"
#include "testing/Polling.h"
#include "testing/SimPanelPlugins.h"
#include "testing/SimQ1Scan.h"
#include "testing/TestWorkDir.h"
#include "testing/TextChecks.h"
#include "testing/TickPump.h"

namespace q1::q1test {

using namespace simq1;

constexpr uint32_t kStartTick = 0x300000;
constexpr uint32_t kRealWaitMs = 20000;
constexpr uint32_t kStepMs = 15;
/// The bound of a wait for the driver's threads to park: a spin or a hang only.
constexpr uint32_t kParkBoundMs = 250;

/// config.ini for the driver on the simulated panel "q1": product 12, the
/// host and panel addresses, and `extra` lines per section.
inline std::string PanelConfig(const std::string& systemLines = "", const std::string& sdkLines = "")
{
    return "[System]\r\nCfg_ProductNo=12\r\nCfg_ConnImp=SimConnection\r\nCfg_CaliImp=SimCalibration\r\n"
           "Cfg_LogLevel=0\r\n" +
           systemLines +
           "[Connection]\r\nCfg_HostIP=192.168.8.100\r\nCfg_HostPort=4000\r\nCfg_RemoteIP=192.168.8.40\r\n"
           "Cfg_USBConnStr=q1\r\n[SDK]\r\n" +
           sdkLines;
}

class Q1PanelEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_plugins.Start(kSimQ1PanelControlExport, "Q1.so", kStartTick);
        m_panel = m_plugins.panel;
        m_create = m_plugins.create;
        m_destroy = m_plugins.destroy;
    }

    void TearDown() override
    {
        // The output thread may be handing an image to the client's
        // callback, which reaches the scan client, right now.
        m_scan.Remove();
        MoveTickDuring([&] {
            if (m_detector != nullptr) m_destroy(m_detector);
        });
        m_detector = nullptr;
        m_plugins.Finish();
    }

    bool Create(const std::string& config = PanelConfig())
    {
        m_dir = std::make_unique<TestWorkDir>(config.c_str());
        MoveTickDuring([&] { m_detector = m_create(m_dir->Path().c_str(), &EventRecorder::Callback, 3); });
        if (m_detector == nullptr) return false;
        m_connection = m_plugins.findConnection(nullptr);
        if (m_connection == nullptr) return false;
        m_scan.Install(m_client, m_detector, m_panel);
        m_idleWaiters = SettledTickWaiters();
        return RunUntil([&] { return Attr(ids::Attr_FsmState) == q1state::kNotConnected; }, 2000);
    }

    bool Settle() { return SettlePanel(*m_panel, *m_connection, kRealWaitMs); }

    bool Run(uint32_t ms) { return Steps().Run(ms); }

    bool RunUntil(const std::function<bool()>& done, uint32_t maxMs) { return Steps().RunUntil(done, maxMs); }
    SettledTickSteps Steps() { return {kStepMs, m_idleWaiters, [this] { return Settle(); }}; }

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

    void SetText(int32_t id, const std::string& text)
    {
        FpdAttrValue value{};
        value.type = FpdValueType_Text;
        WriteTextFieldZ(value.text, sizeof(value.text), text);
        ASSERT_EQ(m_detector->SetAttr(id, &value), 0) << id;
    }

    std::vector<RecordedEvent> TaskEnds()
    {
        std::vector<RecordedEvent> ends;
        for (const RecordedEvent& e : m_client.Events())
            if (e.eventId >= 4 && e.eventId <= 6) ends.push_back(e);
        return ends;
    }

    /// Invokes `cmd` and runs until its task has ended (at most `maxMs` of
    /// fake time): its task event, or 0.
    int32_t RunTask(int32_t cmd, uint32_t maxMs = 30000, FpdParam* params = nullptr, int32_t count = 0)
    {
        const size_t before = TaskEnds().size();
        const int32_t result = m_detector->Invoke(cmd, params, count);
        if (result != 1) return -result;
        const auto ended = [&] { return TaskEnds().size() > before && Attr(ids::Attr_CurrentTask) == 0; };
        if (!RunUntilInParts(ended, maxMs)) return 0;
        Run(100);
        return TaskEnds().back().eventId;
    }

    /// RunUntil in parts: work on threads that wait on no tick (the
    /// calibration plug-in's, the image output's) gets a little real time
    /// after each part of the fake time, so that a slow machine does not
    /// spend the fake time before that work is done. As RunUntil, it returns
    /// once every thread has parked: `done` (a task's end event) may hold
    /// while the machine's thread is still on its way to the next state.
    bool RunUntilInParts(const std::function<bool()>& done, uint32_t maxMs)
    {
        constexpr uint32_t kPartMs = 500;
        for (uint32_t spent = 0; spent < maxMs; spent += kPartMs) {
            if (RunUntil(done, std::min(kPartMs, maxMs - spent))) return true;
            if (WaitUntil(done, 20)) {
                AwaitOtherThreadsParked(kParkBoundMs);
                return true;
            }
        }
        return false;
    }

    /// The panel's log and violations, for a failure's message.
    std::string Describe()
    {
        std::string text;
        for (const SimQ1LogEntry& e : m_panel->Log())
            text += (e.direction == SimQ1Direction::FromDriver ? ">" : "<") + std::to_string(e.command) + "/" +
                    std::to_string(e.result) + "/" + std::to_string(static_cast<int>(e.verdict)) + " " + e.note + "; ";
        for (const std::string& v : m_panel->Violations()) text += "violation: " + v + "; ";
        return text;
    }

    int32_t LastCode() { return TaskEnds().empty() ? -1 : TaskEnds().back().param2; }

    /// The commands the panel took from the driver, in order.
    std::vector<int32_t> Taken()
    {
        std::vector<int32_t> cmds;
        for (const SimQ1LogEntry& e : m_panel->Log())
            if (e.direction == SimQ1Direction::FromDriver) cmds.push_back(e.command);
        return cmds;
    }

    EventRecorder m_client;
    fpdtest::SimPanelPlugins<ISimQ1PanelControl> m_plugins;
    /// The driver's two exports, for a test that makes or takes down a detector itself.
    CreateDetectorObjFn m_create = nullptr;
    DestroyDetectorObjFn m_destroy = nullptr;
    ISimQ1PanelControl* m_panel = nullptr;
    ISimConnectionControl* m_connection = nullptr;
    std::unique_ptr<TestWorkDir> m_dir;
    IDetector* m_detector = nullptr;
    Q1ScanAnswers m_scan;
    int m_idleWaiters = 0;
};

} // namespace q1::q1test
