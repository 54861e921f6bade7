// Q2PanelRecords: the panel's records that CDetectorQ2 binds to attributes
// and that several flows read and write: the user and factory configuration
// as read and as to be written (the _W attributes), the snapshot the
// correction-option flows take, the configuration blocks last read, the
// Wi-Fi and address settings, the link and battery status and the read
// results.
//
// Ownership: one per detector object, bound by InitAttributes and living as
// long as the object (the framework's teardown saves the configuration from
// them). Threads: the bound attributes read and write single fields
// atomically; a flow that copies or replaces a whole record, or decodes into
// one, holds the detector's attribute lock (CDetectorQ2::AttrLock).
#pragma once

#include <array>
#include <cstdint>

#include "drivers/q2/codecs/wifi/WifiRecords.h"
#include "drivers/q2/proto/DeviceConfigBlock.h"
#include "drivers/q2/codecs/status/BatteryInfoRecord.h"
#include "drivers/q2/proto/DeviceConfigRecord.h"

namespace q2 {

struct Q2PanelRecords {
    DeviceConfigRecord userRom;      ///< user ROM as read
    DeviceConfigRecord userRomW;     ///< user ROM to be written (the _W attributes)
    DeviceConfigRecord factoryRom;   ///< factory ROM as read
    DeviceConfigRecord factoryRomW;  ///< factory ROM to be written
    DeviceConfigRecord romSnapshot;  ///< taken by the correction-option flows
    DeviceConfigBlock configBlock{}; ///< the configuration block last read
    DeviceConfigBlock romConfigBlock{};
    WifiConfigRecord wifiConfig;
    WifiConfigRecord wifiConfigW;
    NetworkSettingsRecord netSettings;
    NetworkSettingsRecord netSettingsW;
    WifiLinkStatus linkStatus;
    BatteryInfoRecord batteryInfo;
    /// The panel's state read results; two bytes are bound to attributes.
    alignas(4) std::array<uint8_t, 64> readResults{};
};

} // namespace q2
