// CFpdConfigManager: the configuration manager of a detector object, which
// keeps "config.ini" in a CIniParser.
//
// Load reads the whole file into the parser and the items it names into the
// configuration attributes, marking each for saving. Save writes every marked
// item into the parser and the parser to the file, so entries that no
// attribute owns, the file's comments and its malformed lines survive
// (comments move to the head of their section). Items neither in the file
// nor ever changed are never written. An item whose value is still the one
// read from the file keeps the file's text byte for byte (a value that is
// not valid UTF-8, a number written " 4001x"), so a save never rewrites what
// nobody changed. A text holding a line break is never written
// (ConfigTextCheck.h). A save that fails is logged at alarm level with its
// reason; the change count then stays ahead, so the next autosave tries
// again. A work directory that is gone is not made again: its saves, the
// last one at destruction too, fail.
//
// Ownership and threads: as CConfigManager. The parser is used by one thread
// at a time: Load on the initialising thread, Save on the job's thread and
// finally on the destroying thread after the job has ended.
#pragma once

#include <map>
#include <string>

#include "framework/attributes/ConfigManager.h"
#include "framework/attributes/IniParser.h"

class CAttr;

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
    /// A form of the attribute's value that is equal exactly when the
    /// values are.
    static std::string ValueKey(const CAttr& attr);

    CIniParser m_parser;
    /// For each item whose text the parser holds: its value then.
    std::map<const CAttr*, std::string> m_written;
};
