// Site overrides of attribute and command-parameter ranges, read from the
// work directory's optional "ParamRange.ini":
//
//   [Attribute]
//   Cfg_HostPort=1024~2048
//   [CmdParameter]
//   Cmd_SetLogLevel.eLogLevel=0~2
//
// A value is split at every '~' into its non-empty pieces; only a value of
// exactly two pieces, each a decimal number as a whole, replaces the minimum
// and the maximum. Anything else leaves that range as it was; so does a
// minimum above the maximum (no value would pass it), which is named in a
// warning. Each detector object applies the file to its own managers once,
// during its initialisation.
//
// Threads: the initialising thread, before any other thread of the detector
// exists; no lock is taken.
#pragma once

#include <string>

class CAttrManager;
class CCmdManager;
class CLog;

/// Replaces the ranges of the attributes named in section "Attribute". False
/// only when the file cannot be loaded (missing, unreadable, or without any
/// section). A key whose pieces are not numbers, or whose minimum is above
/// its maximum, is skipped with a warning on `log` (not owned; may be null).
bool LoadAttributeRanges(CAttrManager& attrManager, const std::string& path, CLog* log = nullptr);

/// Replaces the ranges of the command parameters named in section
/// "CmdParameter" as command key "." parameter name; text parameters keep
/// their length ranges. The numbers must fit a float. Results and warnings as
/// LoadAttributeRanges.
bool LoadCmdParameterRanges(CCmdManager& cmdManager, const std::string& path, CLog* log = nullptr);
