// The simulated Q1 panel as a broadcast scan finds it: its product and
// serial number, its own address (user block bytes 95-98, dotted highest
// offset first) and its user block, for DeviceFoundClient:
//
//   fpdtest::DeviceFoundClient client(detector, [panel] { return fpdtest::ScanQ1Panel(*panel); });
#pragma once

#include <optional>
#include <string>

#include "sim/q1panel/SimQ1PanelControl.h"
#include "testing/DeviceFoundClient.h"

namespace fpdtest {

inline std::optional<FoundDevice> ScanQ1Panel(const simq1::ISimQ1PanelControl& panel)
{
    FoundDevice device;
    const simq1::SimQ1Identity identity = panel.Identity();
    device.productNo = identity.productNo;
    device.serial = identity.serial;
    device.config = panel.Block(simq1::SimQ1Block::User);
    if (device.config.size() < 99) return std::nullopt;
    device.remoteIp = std::to_string(device.config[98]) + "." + std::to_string(device.config[97]) + "." +
                      std::to_string(device.config[96]) + "." + std::to_string(device.config[95]);
    return device;
}

} // namespace fpdtest
