// Binding a detector attribute to a field of one of the driver's records, so
// that reading or writing the attribute reads or writes the field, and the
// field tables of the records that the Q2 detector binds this way.
//
// A field table lists, per bound field, the attribute key and how to reach
// the field in a record; binding a table to a record points each attribute at
// that record's field. The tables are constant data; binding happens once,
// while the detector initialises.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "drivers/q2/records/BatteryInfoRecord.h"
#include "drivers/q2/codecs/wifi/WifiRecords.h"

class CAttrManager;

/// A record field that an attribute can store in: int32_t for int and
/// enumeration attributes, float for float ones, std::string for texts.
using BoundField = std::variant<int32_t*, float*, std::string*>;

/// One bound field of `Record`: the attribute key and the field's address in
/// a given record.
template <class Record>
struct RecordField {
    const char* key;
    BoundField (*field)(Record& record);
};

/// Points the value of the attribute `key` at `field`. False, and nothing
/// bound, when the manager holds no such attribute or the attribute's data
/// type does not store in the field's type.
bool BindAttrToField(const CAttrManager& attrs, std::string_view key, BoundField field);

/// Binds every field of the table to the attribute of its key followed by
/// `suffix` ("_W" for a write copy). Returns the keys that could not be bound.
template <class Record>
std::vector<std::string> BindRecordFields(const CAttrManager& attrs, std::span<const RecordField<Record>> fields,
                                          Record& record, std::string_view suffix = {})
{
    std::vector<std::string> failed;
    for (const RecordField<Record>& entry : fields) {
        std::string key = std::string(entry.key) + std::string(suffix);
        if (!BindAttrToField(attrs, key, entry.field(record))) failed.push_back(std::move(key));
    }
    return failed;
}

/// Attr_Wifi_ keys of the read copy; the write copy adds "_W" (32 fields).
std::span<const RecordField<WifiConfigRecord>> WifiConfigFields();
/// Attr_Network_ keys of the read copy; the write copy adds "_W" (4 fields).
std::span<const RecordField<NetworkSettingsRecord>> NetworkSettingsFields();
/// The link and power attributes of WifiLinkStatus (11 fields).
std::span<const RecordField<WifiLinkStatus>> LinkStatusFields();
/// The Attr_Battery_ attributes of BatteryInfoRecord (10 fields).
std::span<const RecordField<BatteryInfoRecord>> BatteryInfoFields();
