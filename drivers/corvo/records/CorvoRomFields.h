// The bindings of the Corvo configuration record to the user-ROM and
// factory-ROM attributes: each field that a copy shows, and which of the
// four copies (user as read, user to write, factory as read, factory to
// write) bind it: 57, 34, 65 and 53 fields. Constant data; binding happens
// once, while the detector initialises.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "drivers/corvo/proto/CorvoConfigRecord.h"
#include "drivers/q2/common/Q2RomBinding.h"

namespace corvo {

using CorvoRomField = q2::Q2RomField<DeviceConfigRecord>;
using CorvoRomRecords = q2::Q2RomRecords<DeviceConfigRecord>;

/// Every bound field of the record, in the record's order.
std::span<const CorvoRomField> CorvoRomFields();

/// Binds each field in the copies its families name. Returns the keys that
/// could not be bound.
std::vector<std::string> BindCorvoRomRecords(const CAttrManager& attrs, const CorvoRomRecords& records);

} // namespace corvo
