// CEnumManager: the base of the enumeration catalogue's manager, a map from
// enumeration name (exact, byte-wise comparison) to its items in catalogue
// order.
//
// A concrete manager fills the map in BuildTable (AddEnum, then AddItem for
// each item);
// the detector calls BuildTable once right after construction. Afterwards
// the map is read-only and may be read from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

/// One item of an enumeration. The description is stored as the catalogue
/// gives it, with a double-quote character at the start and at the end.
struct EnumItemDef {
    int32_t value = 0;
    std::string name;        ///< the item key, e.g. "Enm_State_Ready"
    std::string description;
};

class CEnumManager {
public:
    using ItemList = std::vector<EnumItemDef>;
    using EnumTable = std::map<std::string, ItemList, std::less<>>;

    CEnumManager() = default;
    virtual ~CEnumManager() = default;
    CEnumManager(const CEnumManager&) = delete;
    CEnumManager& operator=(const CEnumManager&) = delete;

    virtual void BuildTable() = 0;

    /// The items of the enumeration named exactly `name` (letter case
    /// counts), in catalogue order; null when there is none.
    const ItemList* GetItems(std::string_view name) const;
    /// True, with the name of the first item of `value` in `out`, when the
    /// enumeration exists and has such an item; false otherwise, `out`
    /// untouched. A null `out` only answers the question.
    bool GetItemName(std::string_view name, int32_t value, std::string* out) const;
    /// Every enumeration, in ascending name order.
    const EnumTable& Enums() const { return m_enums; }

protected:
    /// Starts the enumeration with no items; a list built earlier under that
    /// name is replaced, so building the table again gives the same table.
    void AddEnum(const std::string& name);
    /// Appends an item to the enumeration, creating it when needed.
    void AddItem(const std::string& name, EnumItemDef item);

private:
    EnumTable m_enums;
};
