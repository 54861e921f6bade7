/*
 * Opens a plug-in library by bare name from the folder of the module this code is linked into.
 * Load first gives up the old handle, then checks the name, the folder and the file in turn, and
 * stores the new handle as its last step, so a throw at any point leaves nothing held. Symbol and
 * Free work on that one handle and accept that it is null.
 */
#include "framework/plugins/SysDll.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "framework/util/Format.h"
#include "framework/util/PathText.h"

namespace sysutil {

namespace {

[[noreturn]] void ThrowLoadFailed(long code, const std::string& reason)
{
    throw std::runtime_error(FormatWide("Load library failed, error code:%ld", code) + " (" + reason + ")");
}

std::string ExecutablePath()
{
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink does not report truncation, so a result that fills the whole buffer may be cut
    // short and counts as unknown.
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
    path.resize(static_cast<size_t>(n));
    return path;
}

} // namespace

sysdll::~sysdll() { Free(); }

bool sysdll::IsBareName(const std::string& fileName)
{
    return !fileName.empty() && fileName.find_first_of("/\\") == std::string::npos &&
           fileName.find("..") == std::string::npos;
}

std::string sysdll::LoadingModuleFolder()
{
    // An address inside this module: the function itself.
    Dl_info info{};
    link_map* map = nullptr;
    void* extra = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&sysdll::LoadingModuleFolder), &info, &extra, RTLD_DL_LINKMAP) == 0)
        return {};
    map = static_cast<link_map*>(extra);
    // The main program has an empty name in the link map (dladdr then reports
    // argv[0], which may be relative); ask the kernel for its path instead.
    std::string path = (map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0')
                           ? std::string(map->l_name)
                           : ExecutablePath();
    return DirectoryOf(path);
}

void sysdll::Load(const std::string& fileName)
{
    Free();
    if (!IsBareName(fileName)) ThrowLoadFailed(EINVAL, "a library name must not hold a path");
    const std::string folder = LoadingModuleFolder();
    if (folder.empty()) ThrowLoadFailed(ENOENT, "the folder of the loading module is unknown");
    const std::string path = folder + fileName;
    // Checked ahead of dlopen, whose errno is not specified, so that a missing file reliably gives
    // code 2 (ENOENT).
    if (::access(path.c_str(), F_OK) != 0) ThrowLoadFailed(ENOENT, path + ": no such file");

    ::dlerror(); // clear a stale message
    errno = 0;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Saved at once, because dlerror and building the message may change errno.
    const int error = errno;
    if (module == nullptr) {
        const char* reason = ::dlerror();
        ThrowLoadFailed(error != 0 ? error : ELIBBAD, reason != nullptr ? reason : path);
    }
    m_module = module;
}

void sysdll::Free()
{
    if (m_module == nullptr) return;
    ::dlclose(m_module);
    // Cleared so that a second Free, or the destructor after it, does not close the handle twice.
    m_module = nullptr;
}

void* sysdll::Symbol(const char* name) const
{
    if (m_module == nullptr || name == nullptr) return nullptr;
    return ::dlsym(m_module, name);
}

} // namespace sysutil
