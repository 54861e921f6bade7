// A CDetectorQ2 linked to the simulated Q2 panel through the real plug-in
// loading (SimConnection.so, panel "q2"), on the fake tick unless a test
// asks for the real one: what the command link tests share. The panel starts strict, without faults; its control
// and the connection's test control are at hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "detector/DetectorExports.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/tests/Q2TestAccess.h"
#include "drivers/q2/tests/Q2TestSupport.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "platform/clock/TickClock.h"
#include "sim/connection/SimConnectionControl.h"
#include "sim/q2panel/SimQ2PanelControl.h"
#include "testing/EventRecorder.h"
#include "testing/TestWorkDir.h"

namespace q2 {

using namespace simq2;

class Q2LinkTest : public ::testing::Test {
protected:
    static constexpr uint32_t kStartTick = 0x40000;
    static constexpr uint32_t kRealWaitMs = 20000;

    /// False: the test runs on the real tick.
    virtual bool UseFakeTick() const { return true; }

    void SetUp() override
    {
        m_simLib.Load("SimConnection.so");
        auto findPanel = reinterpret_cast<SimQ2PanelControlFn>(m_simLib.Symbol(kSimQ2PanelControlExport));
        ASSERT_NE(findPanel, nullptr);
        panel = findPanel();
        panel->Reset();

        m_dir = std::make_unique<TestWorkDir>(Q2Config{}.Text().c_str());
        detector = CreateQ2Quickly(m_dir->Path());
        ASSERT_NE(detector, nullptr);
        ASSERT_EQ(Connect(), 0);
        auto findConnection =
            reinterpret_cast<SimConnectionControlFn>(m_simLib.Symbol(kSimConnectionControlExport));
        ASSERT_NE(findConnection, nullptr);
        connection = findConnection(detector->Connection());
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(Settle());
        // The start-up waits on the tick: the fake one begins now.
        if (UseFakeTick()) platform::FakeClock::Enable(kStartTick);
    }

    void TearDown() override
    {
        DestroyQ2Quickly(detector);
        detector = nullptr;
        if (panel != nullptr) panel->Reset();
    }

    int32_t Connect()
    {
        FpdAttrEntry entries[2] = {{103, MakeTextValue("192.168.10.40")}, {151, MakeTextValue(kSimQ2PanelName)}};
        return CDetectorQ2TestAccess::Connect(*detector, FpdConnParams{2, entries});
    }

    /// Everything the panel owes has reached the driver (and what the driver
    /// sent back in turn has reached the panel).
    bool Settle()
    {
        size_t last = 0;
        for (int round = 0; round < 1000; ++round) {
            if (!panel->WaitIdle(kRealWaitMs)) return false;
            if (connection != nullptr && !connection->WaitDelivered(kRealWaitMs)) return false;
            const size_t progress = panel->Log().size();
            if (round > 0 && progress == last) return true;
            last = progress;
        }
        return false;
    }

    /// The command frames the driver sent, as the panel logged them.
    std::vector<SimQ2LogEntry> FromDriver()
    {
        std::vector<SimQ2LogEntry> out;
        for (const SimQ2LogEntry& entry : panel->Log())
            if (entry.direction == SimQ2Direction::FromDriver && entry.channel == SimChannel::Command)
                out.push_back(entry);
        return out;
    }

    std::string Log() { return m_dir->Log(); }
    size_t Count(const std::string& part)
    {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
        return n;
    }

    EventRecorder client;
    sysutil::sysdll m_simLib;
    ISimQ2PanelControl* panel = nullptr;
    ISimConnectionControl* connection = nullptr;
    std::unique_ptr<TestWorkDir> m_dir;
    CDetectorQ2* detector = nullptr;
};

} // namespace q2
