// The field tables of the records that the Q2 detector binds to its
// attributes (framework/attributes/FieldBinding.h binds them): the Wi-Fi and
// network settings, the link status and the battery record. Constant data;
// binding happens once, while the detector initialises.
#pragma once

#include <span>

#include "drivers/q2/codecs/wifi/WifiRecords.h"
#include "drivers/q2/records/BatteryInfoRecord.h"
#include "framework/attributes/FieldBinding.h"

namespace q2 {

/// Attr_Wifi_ keys of the read copy; the write copy adds "_W" (32 fields).
std::span<const RecordField<WifiConfigRecord>> WifiConfigFields();
/// Attr_Network_ keys of the read copy; the write copy adds "_W" (4 fields).
std::span<const RecordField<NetworkSettingsRecord>> NetworkSettingsFields();
/// The link and power attributes of WifiLinkStatus (11 fields).
std::span<const RecordField<WifiLinkStatus>> LinkStatusFields();
/// The Attr_Battery_ attributes of BatteryInfoRecord (10 fields).
std::span<const RecordField<BatteryInfoRecord>> BatteryInfoFields();

} // namespace q2
