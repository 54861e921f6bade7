/*
 * Tells drivers from other libraries by trying them: a file of the program's folder with the
 * library suffix is loaded and listed, without that suffix, only if it exports both factory
 * functions. A folder that is unknown or cannot be opened gives an empty list.
 */
#include "tools/detctl/DriverList.h"

#include <dirent.h>

#include <algorithm>
#include <exception>

#include "framework/plugins/SysDll.h"

std::string DriverFolder() { return sysutil::sysdll::LoadingModuleFolder(); }

std::vector<std::string> DriversFound()
{
    std::vector<std::string> names;
    const std::string folder = DriverFolder();
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    const std::string suffix = sysutil::kLibrarySuffix;
    std::vector<std::string> files;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        // The strict size test keeps the subtraction from wrapping and leaves out a file named by
        // the suffix alone.
        if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            sysutil::sysdll::IsBareName(file))
            files.push_back(file);
    }
    ::closedir(dir);
    for (const std::string& file : files) {
        sysutil::sysdll library;
        try {
            library.Load(file);
        } catch (const std::exception&) {
            // One library that cannot be loaded must not end the search for the others.
            continue;
        }
        if (library.Symbol("CreateDetectorObj") != nullptr && library.Symbol("DestroyDetectorObj") != nullptr)
            names.push_back(file.substr(0, file.size() - suffix.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string NameList(const std::vector<std::string>& names)
{
    if (names.empty()) return "none";
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return list;
}

std::string DriverName(const std::string& name)
{
    const std::string suffix = sysutil::kLibrarySuffix;
    // "abc.so" becomes "abc"; a name that is only the suffix comes back unchanged.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return name.substr(0, name.size() - suffix.size());
    return name;
}
