// Whether a library of the build's bin/ folder is loaded in this process.
#pragma once

#include <dlfcn.h>

#include <string>

#include "framework/plugins/SysDll.h"

/// True while `fileName` (in the folder of the loading module) is loaded;
/// the probe itself neither loads nor keeps it.
inline bool IsInProcess(const std::string& fileName)
{
    void* probe = ::dlopen((sysutil::sysdll::LoadingModuleFolder() + fileName).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr) return false;
    ::dlclose(probe);
    return true;
}
