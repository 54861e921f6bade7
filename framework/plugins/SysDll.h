// A plug-in library loaded at run time. Only a bare file name is accepted
// ("SimConnection.so"): the library is looked for in the folder of the module
// that loads it (the driver library, or the program that the framework is
// built into), never along a search path, so that a configured name cannot
// reach a library elsewhere.
//
// Not thread-safe: the owner serialises Load and Free (the detector's
// command lock). Ownership: the handle is released by Free or the destructor.
#pragma once

#include <string>

namespace sysutil {

/// What a plug-in's base name gets appended to name its library file.
constexpr const char* kLibrarySuffix = ".so";

class sysdll {
public:
    sysdll() = default;
    virtual ~sysdll();
    sysdll(const sysdll&) = delete;
    sysdll& operator=(const sysdll&) = delete;

    /// Loads `fileName` from the loading module's folder (RTLD_NOW |
    /// RTLD_LOCAL), releasing a library held before. A name that holds '/',
    /// '\' or "..", or that is empty, is refused. On failure nothing is held
    /// and std::runtime_error is thrown with the text "Load library failed,
    /// error code:%ld" (an errno value: 2 for a missing file, 22 for a refused
    /// name) followed by the reason in parentheses.
    void Load(const std::string& fileName);
    /// Releases the library when one is held.
    void Free();

    bool IsLoaded() const { return m_module != nullptr; }
    /// The dlopen handle, or null.
    void* Handle() const { return m_module; }
    /// The address of an exported symbol, or null (also when nothing is held).
    void* Symbol(const char* name) const;

    /// The folder of the module that this code is linked into, with a
    /// trailing '/'; "" when it cannot be found.
    static std::string LoadingModuleFolder();
    /// True for a name that Load accepts.
    static bool IsBareName(const std::string& fileName);

private:
    void* m_module = nullptr;
};

} // namespace sysutil
