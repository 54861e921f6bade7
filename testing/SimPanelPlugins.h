// The plug-ins of a driver run end to end on a simulated panel, loaded by
// name as a client loads them: SimConnection.so with the control of its
// default panel (reset) and of the newest connection, and the driver's
// library with its two exports. Start runs the test on the fake tick; Finish,
// after the detector is gone, gives the real tick back and resets the panel.
//
// Ownership: the fixture's; both libraries stay loaded while it lives, and
// what they made must be gone before it goes. Threads: the test's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "fpd/IDetector.h"
#include "framework/plugins/SysDll.h"
#include "platform/clock/TickClock.h"
#include "sim/connection/SimConnectionControl.h"

namespace fpdtest {

/// `PanelControl` is the simulated panel's control interface, found through
/// an export without parameters (the panel a work directory reaches by
/// default).
template <class PanelControl>
class SimPanelPlugins {
public:
    /// Loads SimConnection.so and `driverLibrary`, finds the panel through
    /// `panelExport` and resets it, then enables the fake tick at
    /// `startTick`. A missing library throws; a missing export is a fatal
    /// failure of the test (call from SetUp, or under ASSERT_NO_FATAL_FAILURE).
    void Start(const char* panelExport, const char* driverLibrary, uint32_t startTick)
    {
        m_sim.Load("SimConnection.so");
        auto findPanel = reinterpret_cast<PanelControl* (*)()>(m_sim.Symbol(panelExport));
        findConnection = reinterpret_cast<SimConnectionControlFn>(m_sim.Symbol(kSimConnectionControlExport));
        ASSERT_NE(findPanel, nullptr);
        ASSERT_NE(findConnection, nullptr);
        panel = findPanel();
        panel->Reset();
        m_driver.Load(driverLibrary);
        create = reinterpret_cast<CreateDetectorObjFn>(m_driver.Symbol("CreateDetectorObj"));
        destroy = reinterpret_cast<DestroyDetectorObjFn>(m_driver.Symbol("DestroyDetectorObj"));
        ASSERT_NE(create, nullptr);
        ASSERT_NE(destroy, nullptr);
        platform::FakeClock::Enable(startTick);
    }

    /// After the detector is gone: the real tick again, the panel reset.
    void Finish()
    {
        platform::FakeClock::Disable();
        if (panel != nullptr) panel->Reset();
    }

    /// An export of SimConnection.so (another simulated part's control), or null.
    template <class Fn>
    Fn SimExport(const char* name) const
    {
        return reinterpret_cast<Fn>(m_sim.Symbol(name));
    }

    PanelControl* panel = nullptr;
    SimConnectionControlFn findConnection = nullptr;
    CreateDetectorObjFn create = nullptr;
    DestroyDetectorObjFn destroy = nullptr;

private:
    sysutil::sysdll m_sim;
    sysutil::sysdll m_driver;
};

} // namespace fpdtest
