// What detctl checks of the work directory before it makes the detector:
// its name, whether a host serves it, and the driver its config.ini names.
// detctl holds the folder's lock shared while it runs: other detctl runs
// share the folder, a Tarnhost is refused it (and says so), and a folder a
// Tarnhost serves is refused to detctl. Main thread.
#pragma once

#include <string>

#include "framework/util/WorkDirLock.h"

/// Takes `lock` shared on `workDir` for the run. "" when taken, or when the
/// folder is there but cannot be locked (`warning` then says why, and that a
/// host is not noticed); otherwise why no detector is made there: a name
/// that is not UTF-8, no such folder, or a host that serves it.
std::string HoldWorkDir(const std::string& workDir, CWorkDirLock& lock, std::string& warning);

/// Why no detector is made on `workDir` for want of its config.ini (there is
/// none: what to copy there), or "" when there is something at that name
/// (the driver reads it and names what is wrong with it).
std::string MissingConfig(const std::string& workDir);

/// The driver that the work directory's config.ini names (Cfg_DetectorImp,
/// in the section its catalogue row gives), or "" when it names none or
/// cannot be read.
std::string ConfiguredDriver(const std::string& workDir);
