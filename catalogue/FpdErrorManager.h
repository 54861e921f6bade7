// CFpdErrorManager: the error manager of a detector object, filled from the
// built-in result codes.
//
// Lifetime and threads: created by the detector's initialisation, which calls
// BuildTable once; read-only afterwards, from any thread.
#pragma once

#include "framework/attributes/ErrorManager.h"

class CFpdErrorManager : public CErrorManager {
public:
    /// Copies every result code into this manager with its message and hint
    /// in quotes. The rows are keyed by code, so a repeated build leaves the
    /// same table.
    void BuildTable() override;
};
