// The built-in enumerations as constant rows. The rows are read-only data of
// static storage duration: any thread may read them at any time.
#pragma once

#include <cstdint>
#include <span>

namespace catalogue {

/// One item of an enumeration. Texts are stored without the double quotes that
/// the enumeration manager puts around descriptions; its build adds them.
struct EnumItemRow
{
    int32_t value;
    const char* name;        ///< item key, such as "Enm_LogLevel_Info"
    const char* description; ///< "" for an item without a description
};

/// One enumeration: its key and its items in catalogue order (not necessarily
/// ascending, not necessarily contiguous).
struct EnumRow
{
    const char* key;
    std::span<const EnumItemRow> items;
};

/// Every enumeration in build order. `Enm_ProdType` comes last; its items are
/// those of ProductTypeItems(), derived from the product table.
std::span<const EnumRow> EnumRows();

} // namespace catalogue
