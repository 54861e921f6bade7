// The field tables of the wireless records that a Q2 detector binds to its
// attributes (framework/attributes/FieldBinding.h binds them): the Wi-Fi and
// network settings and the link status. Constant data; binding happens
// once, while the detector initialises.
#pragma once

#include <span>

#include "drivers/q2/codecs/wifi/WifiRecords.h"
#include "framework/attributes/FieldBinding.h"

namespace q2 {

/// Attr_Wifi_ keys of the read copy; the write copy adds "_W" (32 fields).
std::span<const RecordField<WifiConfigRecord>> WifiConfigFields();
/// Attr_Network_ keys of the read copy; the write copy adds "_W" (4 fields).
std::span<const RecordField<NetworkSettingsRecord>> NetworkSettingsFields();
/// The link and power attributes of WifiLinkStatus (11 fields).
std::span<const RecordField<WifiLinkStatus>> LinkStatusFields();

} // namespace q2
