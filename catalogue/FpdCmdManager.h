// CFpdCmdManager: the command manager of a detector object, filled from the
// built-in commands and their parameters.
//
// Each detector object holds its own copy, because the range overrides of
// "ParamRange.ini" change parameter ranges per object.
// Lifetime and threads: created by the detector's initialisation, which calls
// BuildTable once and then applies the range overrides on the same thread;
// read-only afterwards, from any thread.
#pragma once

#include "framework/attributes/CmdManager.h"

class CFpdCmdManager : public CCmdManager {
public:
    /// Copies every command with its parameters in call order. Commands are
    /// keyed by id, so a repeated build leaves the same table (and undoes
    /// range overrides).
    void BuildTable() override;
};
