// The bindings of the panel's configuration record to the user-ROM and
// factory-ROM attributes: each field of DeviceConfigRecord that a family
// shows, and which of the four copies (user ROM as read, user ROM to write,
// factory ROM as read, factory ROM to write) bind it.
//
// The attribute of family U is "Attr_UROM_" + name, of F "Attr_FROM_" + name;
// the write twins add "_W". Constant data; binding happens once, while the
// detector initialises.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "drivers/q2/common/Q2RomBinding.h"
#include "drivers/q2/proto/DeviceConfigRecord.h"

namespace q2 {

using RomField = Q2RomField<DeviceConfigRecord>;
/// The four copies of the record that the detector binds.
using RomRecords = Q2RomRecords<DeviceConfigRecord>;

/// Every bound field of the record, in the record's order.
std::span<const RomField> RomFields();

/// Binds each field of RomFields() in the copies its families name. Returns
/// the keys that could not be bound.
std::vector<std::string> BindRomRecords(const CAttrManager& attrs, const RomRecords& records);

} // namespace q2
