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

#include "drivers/q2/records/DeviceConfigRecord.h"
#include "framework/attributes/FieldBinding.h"

namespace q2 {

/// The copies that bind a field.
enum RomFamily : uint8_t {
    kRomUser = 1,         ///< Attr_UROM_ name, in the user ROM as read
    kRomUserWrite = 2,    ///< Attr_UROM_ name _W, in the user ROM to write
    kRomFactory = 4,      ///< Attr_FROM_ name, in the factory ROM as read
    kRomFactoryWrite = 8, ///< Attr_FROM_ name _W, in the factory ROM to write
};

struct RomField {
    const char* name;
    uint8_t families; ///< RomFamily bits
    BoundField (*field)(DeviceConfigRecord& record);
};

/// Every bound field of the record, in the record's order.
std::span<const RomField> RomFields();

/// The four copies of the record that the detector binds.
struct RomRecords {
    DeviceConfigRecord& user;
    DeviceConfigRecord& userWrite;
    DeviceConfigRecord& factory;
    DeviceConfigRecord& factoryWrite;
};

/// Binds each field of RomFields() in the copies its families name. Returns
/// the keys that could not be bound.
std::vector<std::string> BindRomRecords(const CAttrManager& attrs, const RomRecords& records);

} // namespace q2
