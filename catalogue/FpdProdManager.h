// CFpdProdManager: the product manager of a detector object, filled from the
// built-in product table.
//
// Lifetime and threads: created by the detector's initialisation, which calls
// BuildTable once; read-only afterwards, from any thread.
#pragma once

#include "framework/attributes/ProdManager.h"

class CFpdProdManager : public CProdManager {
public:
    /// Copies every product with its binning and zoom sets. Products are
    /// keyed by number, so a repeated build leaves the same table.
    void BuildTable() override;
};
