// A Corvo detector (CorvoDetectorTest) whose connection, SimConnection.so
// loaded by the framework as "config.ini" names it, is attached to the
// strict simulated Corvo panel at "corvo": every frame the driver sends is
// parsed, numbered and answered by the panel, every frame the panel sends
// reaches the driver's sink. With the panel's requests as it logged them,
// the connection's control, and a wait until the panel's frames have
// reached the driver.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "sim/connection/SimConnectionControl.h"
#include "sim/corvopanel/SimCorvoPanelControl.h"

namespace corvo {

namespace corvotest {

using simcorvo::ISimCorvoPanelControl;
using simcorvo::SimCorvoLogEntry;

class CorvoPanelTest : public CorvoDetectorTest {
protected:
    void SetUp() override
    {
        m_simLib.Load("SimConnection.so");
        auto find = reinterpret_cast<simcorvo::SimCorvoPanelControlFn>(
            m_simLib.Symbol(simcorvo::kSimCorvoPanelControlExport));
        ASSERT_NE(find, nullptr);
        panel = find();
        ASSERT_NE(panel, nullptr);
        panel->Reset();
        ASSERT_TRUE(panel->Settings().strict);
    }
    void TearDown() override
    {
        CorvoDetectorTest::TearDown();
        panel->Reset();
    }

    /// The detector of `build` on `config`, its connection attached to the
    /// panel.
    void CreateOnPanel(const std::string& config = CorvoConfig(), const CorvoBuild& build = kCorvoFirstBuild)
    {
        ASSERT_NE(Create(config, build), nullptr);
        IFpdConnection* connection = m_detector->Connection();
        ASSERT_NE(connection, nullptr);
        FpdAttrEntry entries[1] = {{ids::Cfg_USBConnStr, MakeTextValue(simcorvo::kSimCorvoPanelName)}};
        const FpdConnParams params{1, entries};
        ASSERT_EQ(connection->Connect(&params, m_detector), 0);
        ASSERT_TRUE(panel->Status().linked);
        auto findConnection =
            reinterpret_cast<SimConnectionControlFn>(m_simLib.Symbol(kSimConnectionControlExport));
        ASSERT_NE(findConnection, nullptr);
        m_connection = findConnection(connection);
        ASSERT_NE(m_connection, nullptr);
        // The connection's reports of the link (its state, the channels)
        // reach the driver's sinks first: a test that then swaps the
        // machine (ParkMachine) does so with no sink reading it.
        ASSERT_TRUE(Quiet());
    }
    /// What the panel sent so far has reached the driver.
    bool Quiet() { return panel->WaitIdle(20000) && m_connection->WaitDelivered(20000); }
    /// The driver's requests as the panel logged them.
    std::vector<SimCorvoLogEntry> Requests() const
    {
        std::vector<SimCorvoLogEntry> out;
        for (const SimCorvoLogEntry& entry : panel->Log())
            if (entry.direction == simcorvo::SimCorvoDirection::FromDriver) out.push_back(entry);
        return out;
    }
    /// The first violation, for a failure message.
    std::string FirstViolation() const
    {
        const std::vector<std::string> violations = panel->Violations();
        return violations.empty() ? std::string() : violations.front();
    }

    sysutil::sysdll m_simLib;
    ISimCorvoPanelControl* panel = nullptr;
    ISimConnectionControl* m_connection = nullptr;
};

} // namespace corvotest

} // namespace corvo
