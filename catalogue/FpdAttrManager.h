// CFpdAttrManager: the attribute manager of a detector object, holding one
// CAttr per definition of the built-in attribute catalogue at the slot of its
// id.
//
// Each detector object holds its own attributes: values and, through the
// range overrides, ranges change per object.
// Lifetime and threads: created and destroyed on the thread that initialises
// and tears down the detector; the table is complete when the constructor
// returns and read-only afterwards, apart from values and ranges.
#pragma once

#include "framework/attributes/AttrManager.h"

class CFpdAttrManager : public CAttrManager {
public:
    /// Builds the table, then the key map, then gives every keyed attribute
    /// the change callback.
    CFpdAttrManager();
    /// Removes the change callbacks before the base deletes the attributes,
    /// so the teardown raises no change event.
    ~CFpdAttrManager() override;

    /// Creates the attributes of the catalogue in the slots of their ids.
    /// Called once, by the constructor.
    void BuildTable() override;
};
