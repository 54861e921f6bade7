/*
 * Decides whether a work directory can be used, and reads which driver it names, before a detector
 * is made. The lock check and the config.ini check answer with the message for the user, or with
 * an empty text to go on. The lock check belongs first, because a missing folder would otherwise
 * be reported as a missing config.ini.
 */
#include "tools/detctl/WorkDirCheck.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "catalogue/AttrCatalogue.h"
#include "catalogue/CatalogueIds.h"
#include "framework/attributes/IniParser.h"
#include "framework/util/TextConvert.h"
#include "framework/util/UnicodeText.h"

std::string HoldWorkDir(const std::string& workDir, CWorkDirLock& lock, std::string& warning)
{
    warning.clear();
    // What a shell variable that is not set gives (`"$q2"` in a new shell).
    if (workDir.empty())
        return "the work directory's name is empty (a shell variable that is not set, such as $wd in a new shell, "
               "gives ''): give the folder that holds its config.ini";
    // The drivers take text as UTF-8: a path that is not has no name there.
    if (!IsValidUtf8(workDir))
        return "the work directory's name '" + RepairUtf8(workDir) +
               "' is not UTF-8 text, which the drivers take (rename the folder)";
    switch (const int taken = lock.TakeShared(workDir); taken) {
    case 0: return {};
    case ENOENT:
    case ENOTDIR: return "the work directory '" + workDir + "' cannot be reached: " + std::strerror(taken);
    case EWOULDBLOCK:
        return "work directory '" + ResolvedFolder(workDir) + "' is locked: another host serves this work directory";
    default:
        // Other lock failures do not stop the run: the answer stays empty and only the warning is
        // set, so a caller has to look at both.
        warning = "the work directory '" + workDir + "' cannot be locked (" + lock.Error() +
                  "): a Tarnhost that serves it is not noticed";
        return {};
    }
}

std::string MissingConfig(const std::string& workDir)
{
    struct stat st {};
    // lstat does not follow a link, so a dangling config.ini link counts as present and is left to
    // the driver. Errors other than ENOENT, such as a folder that may not be searched, give no
    // message here either.
    if (::lstat((workDir + "/config.ini").c_str(), &st) == 0 || errno != ENOENT) return {};
    return "the work directory '" + workDir +
           "' has no config.ini: copy into it the config.ini of one of the sample work directories under samples/ "
           "(samples/README.md says which is whose; for Brisa: cp samples/q2-workdir/config.ini '" + workDir + "'/)";
}

std::string ConfiguredDriver(const std::string& workDir)
{
    for (const catalogue::AttrDefinition& row : catalogue::AttrCatalogue()) {
        if (row.id != ids::Cfg_DetectorImp) continue;
        CIniParser config;
        std::string name;
        // An unreadable file and a missing key give the same empty answer, so a caller cannot tell
        // them apart.
        if (!config.Load(workDir + "/config.ini") || !config.GetString(row.category, row.key, name)) return {};
        return name;
    }
    return {};
}
