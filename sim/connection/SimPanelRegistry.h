// The bench the panel simulators sit on inside SimConnection.so: the kinds
// registered by the simulators' static objects, and the devices reached so
// far by their address (see sim/common/SimPanel.h for the addresses). One
// bench per binary that links the connection's core: the plug-in's, and that
// of a test program that drives the simulators in its own process.
#pragma once

#include <memory>
#include <string>

#include "sim/common/SimPanel.h"

/// Makes a new device of a kind for `address`.
using SimPanelFactory = std::unique_ptr<ISimPanel> (*)(const std::string& address);

/// Registers a kind of simulator when SimConnection.so is loaded, as a static
/// object of the simulator's source:
///   const SimPanelRegistration kQ2("q2", [](const std::string& address) {
///       return std::unique_ptr<ISimPanel>(new CSimQ2Panel(address)); });
/// A kind registered twice keeps its first factory; a kind holding ':' is
/// not registered.
class SimPanelRegistration {
public:
    SimPanelRegistration(const char* kind, SimPanelFactory factory);
};

/// The device at `address` ("<kind>" or "<kind>:<unit>"), made by its kind's
/// factory when nothing reached that address before; null when the address
/// names no registered kind. The device lives until the library is unloaded.
/// Any thread.
std::shared_ptr<ISimPanel> ReachSimPanel(const std::string& address);
