#include "framework/util/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string.h>

#include <vector>

namespace {

std::string ReplacingErrnoText(int error)
{
    char buffer[128];
    // The GNU strerror_r: thread-safe, and it returns the text.
    return ::strerror_r(error, buffer, sizeof buffer);
}

/// Largest old content AppendFileReplacing keeps.
constexpr uint64_t kMaxAppendBase = 64ull << 20;

/// The content of the regular file at `path` into `out`: true also when
/// nothing is there (`out` empty); a link is not followed and a FIFO not
/// waited on.
bool ReadOwnFile(const std::string& path, std::vector<char>& out, std::string& error)
{
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        error = (errno == ELOOP ? path + " is a symbolic link" : "cannot open " + path + ": " + ReplacingErrnoText(errno));
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok)
        error = "cannot read " + path + ": " + ReplacingErrnoText(errno);
    else if (!S_ISREG(info.st_mode)) {
        error = path + " is not a regular file";
        ok = false;
    } else if (static_cast<uint64_t>(info.st_size) > kMaxAppendBase) {
        error = path + " is too large to append to";
        ok = false;
    }
    if (ok) {
        out.resize(static_cast<size_t>(info.st_size));
        size_t have = 0;
        while (have < out.size()) {
            const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = "cannot read " + path + ": " + ReplacingErrnoText(errno);
                ok = false;
                break;
            }
            if (n == 0) break; // shrank meanwhile
            have += static_cast<size_t>(n);
        }
        out.resize(have);
    }
    ::close(fd);
    return ok;
}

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
    // The rename would replace a link or a FIFO without writing through it,
    // but a name the kit writes that holds something else was planted there
    // or is someone else's: it is left alone and the write refused.
    if (std::string refusal = WriteRefusalOf(m_target); !refusal.empty()) {
        m_error = "refused to write " + std::move(refusal);
        m_failed = true;
        m_temporary.clear(); // nothing of ours to remove
        return;
    }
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
    if (!m_failed) m_error = step + ": " + ReplacingErrnoText(error);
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

std::string WriteRefusalOf(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // Nothing there (or a missing folder, which the creation reports).
        if (errno == ENOENT || errno == ENOTDIR) return std::string();
        return path + " cannot be examined: " + ReplacingErrnoText(errno);
    }
    if (S_ISLNK(info.st_mode)) return path + " is a symbolic link";
    if (!S_ISREG(info.st_mode)) return path + (S_ISDIR(info.st_mode) ? " is a folder" : " is not a regular file");
    return std::string();
}

bool WriteFileReplacing(const std::string& target, const void* data, size_t length, std::string& error,
                        const char* temporarySuffix)
{
    CReplacingFile file(target, target + temporarySuffix, 0666, false);
    if (file.IsOpen() && (length == 0 || file.Write(data, length)) && file.Commit()) return true;
    error = file.Error();
    return false;
}

bool AppendFileReplacing(const std::string& target, const void* data, size_t length, std::string& error,
                         const char* temporarySuffix)
{
    CReplacingFile file(target, target + temporarySuffix, 0666, false);
    if (!file.IsOpen()) {
        error = file.Error();
        return false;
    }
    std::vector<char> old;
    if (!ReadOwnFile(target, old, error)) {
        error = "refused to append to " + error;
        return false; // the temporary file goes with `file`
    }
    if ((old.empty() || file.Write(old.data(), old.size())) && (length == 0 || file.Write(data, length)) &&
        file.Commit())
        return true;
    error = file.Error();
    return false;
}

std::FILE* CreateFileAnew(const std::string& path, std::string& error, mode_t mode)
{
    if (std::string refusal = WriteRefusalOf(path); !refusal.empty()) {
        error = "refused to write " + std::move(refusal);
        return nullptr;
    }
    // The regular file of an earlier run goes; one planted in its place
    // after the check makes the exclusive creation fail.
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
    if (fd < 0) {
        error = "cannot create " + path + ": " + ReplacingErrnoText(errno);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        error = "cannot open " + path + ": " + ReplacingErrnoText(errno);
        ::close(fd);
        ::unlink(path.c_str());
    }
    return file;
}
