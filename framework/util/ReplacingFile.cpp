#include "framework/util/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string.h>

namespace {

// Makes the rename itself durable. The new file is complete whether or not
// this succeeds, so its failure is not a failure of the write.
void SyncFolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

} // namespace

CReplacingFile::CReplacingFile(std::string targetPath, std::string temporaryPath, mode_t mode, bool enforceMode)
    : m_target(std::move(targetPath)), m_temporary(std::move(temporaryPath))
{
    // Whatever stands at the temporary path (a file left by an earlier run,
    // or a symbolic or hard link planted there) is removed first: unlink
    // removes a link itself, never its target. The file is then created
    // exclusively, so no byte is ever written through a link; one planted
    // again in between makes the creation fail.
    ::unlink(m_temporary.c_str());
    m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (m_fd < 0) {
        Failed("cannot create " + m_temporary);
        m_temporary.clear(); // not ours to remove
        return;
    }
    if (enforceMode && ::fchmod(m_fd, mode) != 0) Failed("cannot set the mode of " + m_temporary);
}

CReplacingFile::~CReplacingFile() { Discard(); }

bool CReplacingFile::Write(const void* data, size_t length)
{
    if (m_fd < 0 || m_failed) return false;
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(m_fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            Failed("cannot write " + m_temporary);
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool CReplacingFile::Commit()
{
    if (m_fd < 0) return false;
    if (!m_failed && ::fsync(m_fd) != 0) Failed("cannot flush " + m_temporary);
    // A failed close can be a write that failed late.
    if (::close(m_fd) != 0) Failed("cannot close " + m_temporary);
    m_fd = -1;
    if (!m_failed && ::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        Failed("cannot rename " + m_temporary + " to " + m_target);
    if (m_failed) {
        Discard();
        return false;
    }
    m_temporary.clear();
    SyncFolderOf(m_target);
    return true;
}

void CReplacingFile::Failed(const std::string& step)
{
    const int error = errno;
    if (!m_failed) {
        char buffer[128];
        // The GNU strerror_r: thread-safe, and it returns the text.
        m_error = step + ": " + ::strerror_r(error, buffer, sizeof buffer);
    }
    m_failed = true;
}

void CReplacingFile::Discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}
