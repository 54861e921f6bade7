// The device attributes that the Q1 detector binds to fields of its four
// DeviceConfigRecord copies: per field its name and the attribute id of each
// family that shows it (0: none). The attribute of family 0 is "Attr_UROM_"
// + name (record 0, the user configuration as read), of 1 "Attr_UROM_" +
// name + "_W" (record 1, to be written), of 2 "Attr_FROM_" + name (record 2,
// the factory configuration as read) and of 3 "Attr_FROM_" + name + "_W"
// (record 3). The unnamed numbers of the record are bound to nothing.
//
// Constant data; binding happens once, while the detector initialises.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "drivers/q1/proto/Q1DeviceConfigRecord.h"
#include "framework/attributes/FieldBinding.h"

namespace q1 {

struct Q1RecordField {
    const char* name;
    BoundField (*field)(DeviceConfigRecord& record);
    std::array<int32_t, 4> ids; ///< by family; 0 when the family does not show the field
};

/// Every bound field, in the record's order.
std::span<const Q1RecordField> Q1RecordFields();

/// The key of `field` in `family` (0 to 3).
std::string Q1RecordFieldKey(const Q1RecordField& field, int32_t family);

/// Binds each field in the records of the families that show it
/// (records[family]). Returns the keys that could not be bound.
std::vector<std::string> BindQ1Records(const CAttrManager& attrs, std::span<DeviceConfigRecord, 4> records);

} // namespace q1
