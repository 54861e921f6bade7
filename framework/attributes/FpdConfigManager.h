// CFpdConfigManager: the configuration manager of a detector object, which
// keeps "config.ini" in a CIniParser.
//
// Load reads the whole file into the parser and the items it names into the
// configuration attributes, marking each for saving. Save writes every marked
// item into the parser and the parser to the file, so entries that no
// attribute owns and the file's comments survive (comments move to the head
// of their section). Items neither in the file nor ever changed are never
// written. A text holding a line break is never written (ConfigTextCheck.h).
//
// Ownership and threads: as CConfigManager. The parser is used by one thread
// at a time: Load on the initialising thread, Save on the job's thread and
// finally on the destroying thread after the job has ended.
#pragma once

#include "framework/attributes/ConfigManager.h"
#include "framework/attributes/IniParser.h"

class CFpdConfigManager : public CConfigManager {
public:
    CFpdConfigManager() = default;
    /// Stops the job, saves pending changes when the job was running, and
    /// removes the change handler, before the parser goes.
    ~CFpdConfigManager() override;

    /// 0, or -1 when no attribute manager is set or the file cannot be
    /// loaded (missing, unreadable, or without any section).
    int32_t Load() override;
    /// 0 when the file was written, -1 otherwise (the file then keeps its
    /// previous content).
    int32_t Save() override;

private:
    CIniParser m_parser;
};
