/*
 * Turns each catalogue definition into a CAttr handed over to the base table, and keeps change
 * callbacks installed from the end of construction until destruction begins.
 */
#include "catalogue/FpdAttrManager.h"

#include <memory>

#include "catalogue/AttrCatalogue.h"

CFpdAttrManager::CFpdAttrManager()
{
    // A virtual call made in a constructor cannot reach a further derived override; the qualified
    // name spells that out.
    CFpdAttrManager::BuildTable();
    RebuildKeyMap();
    InstallChangeCallbacks();
}

CFpdAttrManager::~CFpdAttrManager()
{
    RemoveChangeCallbacks();
}

void CFpdAttrManager::BuildTable()
{
    for (const catalogue::AttrDefinition& row : catalogue::AttrCatalogue()) {
        auto attr = std::make_unique<CAttr>();
        attr->Init(row.id, row.kind, row.dataType, row.access, row.scale, row.precision, row.editorKind, row.minimum,
                   row.maximum, row.defaultValue, row.category, row.key, row.displayName, row.description, row.unit,
                   row.enumName);
        AddAttr(std::move(attr));
    }
}
