// Binding a detector attribute to a field of one of a driver's records, so
// that reading or writing the attribute reads or writes the field.
//
// A driver lists its records' bound fields in constant tables: per field the
// attribute key and how to reach the field in a record. Binding a table to
// a record points each attribute at that record's field; the record must
// outlive the attribute manager's use of it (the detector owns both).
// Binding happens once, while the detector initialises; the tables are
// constant data, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

/// Writes a table row short: `FPD_RECORD_FIELD("Attr_X", member)`, where
/// member may reach into the record (`clients[0].ssid`).
#define FPD_RECORD_FIELD(key, member) {key, [](auto& r) -> BoundField { return &r.member; }}

/// Points the value of the attribute `key` at `field`. False, and nothing
/// bound, when the manager holds no such attribute or the attribute's data
/// type does not store in the field's type.
bool BindAttrToField(const CAttrManager& attrs, std::string_view key, BoundField field);

/// One attribute key and the field that stores its value.
struct NamedField {
    const char* key;
    BoundField field;
};

/// Binds the attribute of each key to its field. Returns the keys that could
/// not be bound.
inline std::vector<std::string> BindNamedFields(const CAttrManager& attrs, std::span<const NamedField> fields)
{
    std::vector<std::string> failed;
    for (const NamedField& entry : fields)
        if (!BindAttrToField(attrs, entry.key, entry.field)) failed.emplace_back(entry.key);
    return failed;
}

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
