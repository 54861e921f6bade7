// Binding a Q2 driver's configuration record to the user-ROM and factory-ROM
// attributes: a table of the record's bound fields, each with the copies
// (user ROM as read, user ROM to write, factory ROM as read, factory ROM to
// write) that show it. Each driver has its own record and table.
//
// The attribute of a field in the user copies is "Attr_UROM_" + name, in the
// factory copies "Attr_FROM_" + name; the write copies add "_W". Constant
// tables; binding happens once, while the detector initialises, and the
// records must outlive the attribute manager's use of them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "framework/attributes/FieldBinding.h"

namespace q2 {

/// The copies that bind a field.
enum RomFamily : uint8_t {
    kRomUser = 1,         ///< Attr_UROM_ name, in the user ROM as read
    kRomUserWrite = 2,    ///< Attr_UROM_ name _W, in the user ROM to write
    kRomFactory = 4,      ///< Attr_FROM_ name, in the factory ROM as read
    kRomFactoryWrite = 8, ///< Attr_FROM_ name _W, in the factory ROM to write
};

template <class Record>
struct Q2RomField {
    const char* name;
    uint8_t families; ///< RomFamily bits
    BoundField (*field)(Record& record);
};

/// The four copies of a record that a detector binds.
template <class Record>
struct Q2RomRecords {
    Record& user;
    Record& userWrite;
    Record& factory;
    Record& factoryWrite;
};

/// The attribute key of `name` in the copy `family`.
inline std::string RomAttrKey(RomFamily family, const char* name)
{
    const bool user = family == kRomUser || family == kRomUserWrite;
    const bool write = family == kRomUserWrite || family == kRomFactoryWrite;
    return std::string(user ? "Attr_UROM_" : "Attr_FROM_") + name + (write ? "_W" : "");
}

/// Binds each field of `fields` in the copies its families name. Returns
/// the keys that could not be bound.
template <class Record>
std::vector<std::string> BindQ2RomRecords(const CAttrManager& attrs, std::span<const Q2RomField<Record>> fields,
                                          const Q2RomRecords<Record>& records)
{
    const struct {
        RomFamily family;
        Record& record;
    } copies[] = {
        {kRomUser, records.user},
        {kRomUserWrite, records.userWrite},
        {kRomFactory, records.factory},
        {kRomFactoryWrite, records.factoryWrite},
    };
    std::vector<std::string> failed;
    for (const Q2RomField<Record>& field : fields) {
        for (const auto& copy : copies) {
            if ((field.families & copy.family) == 0) continue;
            std::string key = RomAttrKey(copy.family, field.name);
            if (!BindAttrToField(attrs, key, field.field(copy.record))) failed.push_back(std::move(key));
        }
    }
    return failed;
}

} // namespace q2
