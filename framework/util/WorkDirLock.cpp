#include "framework/util/WorkDirLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace {

std::string WorkDirLockReason(const char* call, int error)
{
    return std::string(call) + ": " + std::generic_category().message(error);
}

} // namespace

CWorkDirLock::~CWorkDirLock() { Release(); }

int CWorkDirLock::Take(const std::string& workDir) { return TakeAs(workDir, LOCK_EX); }

int CWorkDirLock::TakeShared(const std::string& workDir) { return TakeAs(workDir, LOCK_SH); }

int CWorkDirLock::TakeAs(const std::string& workDir, int operation)
{
    Release();
    m_error.clear();
    m_heldSharedOnly = false;
    const int fd = ::open(workDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        m_error = WorkDirLockReason("open", error);
        return error;
    }
    if (::flock(fd, operation | LOCK_NB) != 0) {
        const int error = errno;
        m_error = WorkDirLockReason("flock", error);
        // A shared take succeeds unless a host holds the folder: so the
        // holders of a refused exclusive take are told apart. Once this one
        // holds it shared no host can: an exclusive take that still fails
        // meets shared holders; one that succeeds found the folder left.
        if (error == EWOULDBLOCK && operation == LOCK_EX && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                m_error.clear();
                m_fd = fd;
                return 0;
            }
            m_heldSharedOnly = true;
        }
        ::close(fd);
        return error;
    }
    m_fd = fd;
    return 0;
}

void CWorkDirLock::Release()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

std::string ResolvedFolder(const std::string& path)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved != nullptr ? std::string(resolved.get()) : path;
}
