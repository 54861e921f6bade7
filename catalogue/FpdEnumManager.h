// CFpdEnumManager: the enumeration manager of a detector object, filled from
// the built-in enumerations (`Enm_ProdType` included, from the product table).
//
// Lifetime and threads: created by the detector's initialisation, which calls
// BuildTable once; read-only afterwards, from any thread.
#pragma once

#include "framework/attributes/EnumManager.h"

class CFpdEnumManager : public CEnumManager {
public:
    /// Copies every enumeration with its items in catalogue order. Item names
    /// are kept as they are; descriptions are stored in quotes. A second
    /// build replaces every list with the same items.
    void BuildTable() override;
};
