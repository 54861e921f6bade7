/*
 * Registers each enumeration under its key first, then adds its items under that same key, quoting
 * the descriptions but not the names.
 */
#include "catalogue/FpdEnumManager.h"

#include "catalogue/EnumCatalogue.h"
#include "catalogue/QuotedText.h"

void CFpdEnumManager::BuildTable()
{
    for (const catalogue::EnumRow& row : catalogue::EnumRows()) {
        const std::string key = row.key;
        AddEnum(key);
        for (const catalogue::EnumItemRow& item : row.items)
            AddItem(key, {item.value, item.name, catalogue::QuotedText(item.description)});
    }
}
