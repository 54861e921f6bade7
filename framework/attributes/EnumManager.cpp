/*
 * Holds enumerations as item lists in a map by name; a value lookup scans its list in the order
 * the items were added.
 */
#include "framework/attributes/EnumManager.h"

#include <utility>

const CEnumManager::ItemList* CEnumManager::GetItems(std::string_view name) const
{
    const auto it = m_enums.find(name);
    return it != m_enums.end() ? &it->second : nullptr;
}

bool CEnumManager::GetItemName(std::string_view name, int32_t value, std::string* out) const
{
    const ItemList* items = GetItems(name);
    if (items == nullptr) return false;
    for (const EnumItemDef& item : *items) {
        // If two items share a value, the one added first wins.
        if (item.value == value) {
            if (out != nullptr) *out = item.name;
            return true;
        }
    }
    return false;
}

void CEnumManager::AddEnum(const std::string& name)
{
    m_enums[name].clear();
}

void CEnumManager::AddItem(const std::string& name, EnumItemDef item)
{
    // Creates the enumeration when the name is new.
    m_enums[name].push_back(std::move(item));
}
