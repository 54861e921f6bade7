// The field table of the battery record that the Q2 detector binds to its
// attributes (framework/attributes/FieldBinding.h binds it); the wireless
// records' tables are the codecs' (WifiRecordFields.h). Constant data;
// binding happens once, while the detector initialises.
#pragma once

#include <span>

#include "drivers/q2/codecs/wifi/WifiRecordFields.h"
#include "drivers/q2/codecs/status/BatteryInfoRecord.h"
#include "framework/attributes/FieldBinding.h"

namespace q2 {

/// The Attr_Battery_ attributes of BatteryInfoRecord (10 fields).
std::span<const RecordField<BatteryInfoRecord>> BatteryInfoFields();

} // namespace q2
