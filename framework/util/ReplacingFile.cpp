#include "framework/util/ReplacingFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string.h>

#include <filesystem>
#include <functional>
#include <system_error>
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
bool ReadOwnFile(int dir, const std::string& name, const std::string& path, std::vector<char>& out,
                 std::string& error)
{
    out.clear();
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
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

/// Why a file may not be written at `name` in `dir` (shown as `path`): as
/// WriteRefusalOf says, its mode aside. `found` tells whether a regular file stands there,
/// and `info` holds what was found.
std::string RefusalAt(int dir, const std::string& name, const std::string& path, struct stat& info, bool& found)
{
    found = false;
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Nothing there (or a missing folder, which the creation reports).
        if (errno == ENOENT || errno == ENOTDIR) return std::string();
        return path + " cannot be examined: " + ReplacingErrnoText(errno);
    }
    if (S_ISLNK(info.st_mode)) return path + " is a symbolic link";
    if (!S_ISREG(info.st_mode)) return path + (S_ISDIR(info.st_mode) ? " is a folder" : " is not a regular file");
    found = true;
    return std::string();
}

std::string RefusalAt(int dir, const std::string& name, const std::string& path)
{
    struct stat info {};
    bool found = false;
    return RefusalAt(dir, name, path, info, found);
}

/// Why the regular file `info` at `name` in `dir` (shown as `path`) may not
/// be replaced by this process; "" when it may.
std::string UnwritableReason(int dir, const std::string& name, const std::string& path, const struct stat& info)
{
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    // A file without any write permission was made read-only by its user:
    // it stays, also for root, whom access() lets write anything.
    if ((info.st_mode & 0222) == 0) return path + " is read-only (mode " + mode + ")";
    // The effective ids decide, as they do for an open.
    if (::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return path + " is not writable by this process (mode " + std::string(mode) + "): " +
               ReplacingErrnoText(errno);
    return std::string();
}

/// Six characters of [A-Za-z0-9] that no other writer is likely to pick.
std::string UniqueEnding()
{
    static constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet (early boot): the process, a count and the clock
        // differ between writers; the exclusive creation settles the rest.
        static std::atomic<uint64_t> count{0};
        uint64_t mix = (static_cast<uint64_t>(::getpid()) << 40) ^ count.fetch_add(1) ^
                       static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        mix *= 0x9E3779B97F4A7C15ull;
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix >> 56);
            mix <<= 8;
        }
    }
    std::string ending;
    for (const unsigned char b : bytes) ending += kCharacters[b % (sizeof kCharacters - 1)];
    return ending;
}

/// Attempts at a name of its own before the creation gives up: a name taken
/// by someone else is met about once in 10^10 attempts.
constexpr int kTemporaryNameAttempts = 16;

/// `path` without its trailing separators ("/" stays "/").
std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

/// The names of the folders of `path` below `root`, or false (with the
/// reason) when `path` does not begin with `root` or climbs out of it.
bool NamesBelow(const std::string& root, const std::string& path, std::vector<std::string>& names,
                std::string& error)
{
    names.clear();
    const std::string base = WithoutTrailingSlashes(root);
    const bool prefixed = !base.empty() && path.compare(0, base.size(), base) == 0 &&
                          (path.size() == base.size() || path[base.size()] == '/' || base == "/");
    bool ok = prefixed;
    if (prefixed) {
        size_t at = base.size();
        while (at < path.size()) {
            const size_t end = std::min(path.find('/', at), path.size());
            std::string name = path.substr(at, end - at);
            at = end + 1;
            if (name.empty() || name == ".") continue;
            if (name == "..") {
                ok = false;
                break;
            }
            names.push_back(std::move(name));
        }
    }
    if (!ok) error = path + " is not under the work directory " + root;
    return ok;
}

/// OpenFolderBelow, with the work directory `root` and the folders below it
/// created when missing as `createRoot` and `createBelow` say (defined with
/// the walk, below).
int OpenFolderUnder(const std::string& root, const std::string& folder, bool createRoot, bool createBelow,
                    std::string& error);

/// The target's folder and last name: ("/w/a", "b") for "/w/a/b".
void SplitLast(const std::string& path, std::string& folder, std::string& name)
{
    const size_t slash = path.find_last_of('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

CReplacingFile::CReplacingFile(std::string targetPath, std::string temporaryStem, mode_t mode, bool enforceMode)
    : m_target(std::move(targetPath)), m_dir(AT_FDCWD)
{
    m_targetName = m_target;
    Open(temporaryStem, mode, enforceMode);
}

CReplacingFile::CReplacingFile(const std::string& root, std::string targetPath, std::string temporaryStem,
                               mode_t mode, bool enforceMode)
    : m_target(std::move(targetPath)), m_dir(-1)
{
    // The work directory itself must be there: one that is gone (removed
    // while a detector still runs on it) is not made again by a write.
    OpenBelow([&](const std::string& folder, std::string& why) { return OpenFolderUnder(root, folder, false, true, why); },
              temporaryStem, mode, enforceMode);
}

CReplacingFile::CReplacingFile(const COpenFolder& base, std::string targetPath, std::string temporaryStem,
                               mode_t mode, bool enforceMode)
    : m_target(std::move(targetPath)), m_dir(-1)
{
    OpenBelow([&](const std::string& folder, std::string& why) { return OpenFolderBelow(base, folder, true, why); },
              temporaryStem, mode, enforceMode);
}

void CReplacingFile::OpenBelow(const std::function<int(const std::string& folder, std::string& why)>& reach,
                               const std::string& temporaryStem, mode_t mode, bool enforceMode)
{
    std::string folder;
    std::string temporaryFolder;
    std::string stemName;
    SplitLast(m_target, folder, m_targetName);
    SplitLast(temporaryStem, temporaryFolder, stemName);
    std::string why;
    if (m_targetName.empty())
        why = m_target + " names a folder";
    else if (temporaryFolder != folder)
        why = temporaryStem + " is not beside " + m_target;
    else
        m_dir = reach(folder, why);
    if (m_dir < 0) {
        Refuse(why);
        return;
    }
    Open(stemName, mode, enforceMode);
}

void CReplacingFile::Refuse(const std::string& why)
{
    m_error = "refused to write " + m_target + ": " + why;
    m_failed = true;
}

void CReplacingFile::Open(const std::string& stemName, mode_t mode, bool enforceMode)
{
    // The rename would replace a link or a FIFO without writing through it,
    // but a name the kit writes that holds something else was planted there
    // or is someone else's: it is left alone and the write refused.
    struct stat info {};
    bool replaces = false;
    std::string refusal = RefusalAt(m_dir, m_targetName, m_target, info, replaces);
    if (refusal.empty() && replaces) refusal = UnwritableReason(m_dir, m_targetName, m_target, info);
    if (!refusal.empty()) {
        Refuse(refusal);
        return;
    }
    // A name of this write's own, created exclusively: nothing that stands
    // at a name (a link planted there, another writer's file) is written
    // through or removed. A file that replaces one stays owner-only until
    // Commit gives it the replaced file's mode. The plain form's names are
    // whole paths; the rooted one's are shown with the target's folder.
    const std::string shownFolder =
        m_dir == AT_FDCWD ? std::string() : m_target.substr(0, m_target.size() - m_targetName.size());
    for (int attempt = 0; attempt < kTemporaryNameAttempts && m_fd < 0; ++attempt) {
        m_temporaryName = stemName + "." + UniqueEnding();
        m_fd = ::openat(m_dir, m_temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        replaces ? 0600 : mode);
        if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) {
        Failed("cannot create " + shownFolder + m_temporaryName);
        return;
    }
    m_temporary = shownFolder + m_temporaryName;
    if (!replaces && enforceMode && ::fchmod(m_fd, mode) != 0) Failed("cannot set the mode of " + m_temporary);
}

void CReplacingFile::TakeTargetsAttributes()
{
    // As the target stands now: another writer may have replaced it, or the
    // user changed it, since the write began.
    struct stat target {};
    bool found = false;
    const std::string refusal = RefusalAt(m_dir, m_targetName, m_target, target, found);
    if (!refusal.empty() || !found) return; // nothing to keep; the rename says what it finds
    if (std::string why = UnwritableReason(m_dir, m_targetName, m_target, target); !why.empty()) {
        Refuse(why);
        return;
    }
    struct stat own {};
    if (::fstat(m_fd, &own) != 0) {
        Failed("cannot read the mode of " + m_temporary);
        return;
    }
    mode_t bits = target.st_mode & 0777;
    if ((own.st_uid != target.st_uid || own.st_gid != target.st_gid) &&
        ::fchown(m_fd, target.st_uid, target.st_gid) != 0) {
        // Only root gives a file away; the saver's own groups it may give.
        // Without the group its permissions go too: they were the group's,
        // not those of whatever group the file has now.
        if (own.st_gid != target.st_gid && ::fchown(m_fd, static_cast<uid_t>(-1), target.st_gid) != 0) bits &= ~070;
    }
    // Set after the owner: a change of owner may clear bits.
    if (::fchmod(m_fd, bits) != 0) Failed("cannot set the mode of " + m_temporary);
}

CReplacingFile::~CReplacingFile()
{
    Discard();
    if (m_dir >= 0) ::close(m_dir);
}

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
    if (!m_failed) TakeTargetsAttributes();
    if (!m_failed && ::fsync(m_fd) != 0) Failed("cannot flush " + m_temporary);
    // A failed close can be a write that failed late.
    if (::close(m_fd) != 0) Failed("cannot close " + m_temporary);
    m_fd = -1;
    if (!m_failed && ::renameat(m_dir, m_temporaryName.c_str(), m_dir, m_targetName.c_str()) != 0)
        Failed("cannot rename " + m_temporary + " to " + m_target);
    if (m_failed) {
        Discard();
        return false;
    }
    m_temporary.clear();
    if (m_dir >= 0)
        ::fsync(m_dir);
    else
        SyncFolderOf(m_target);
    return true;
}

void CReplacingFile::Failed(const std::string& step)
{
    const int error = errno;
    if (!m_failed) {
        m_error = step + ": " + ReplacingErrnoText(error);
        m_errorNumber = error;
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
        ::unlinkat(m_dir, m_temporaryName.c_str(), 0);
        m_temporary.clear();
    }
}

std::string WriteRefusalOf(const std::string& path)
{
    struct stat info {};
    bool found = false;
    std::string refusal = RefusalAt(AT_FDCWD, path, path, info, found);
    if (refusal.empty() && found) refusal = UnwritableReason(AT_FDCWD, path, path, info);
    return refusal;
}

namespace {

/// The work directory `root` opened, a link to it followed (the user chose
/// it), created first when it is missing and `create` says so; -1 with the
/// reason in `error`.
int OpenWorkDirectory(const std::string& root, bool create, std::string& error)
{
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 && errno == ENOENT && create) {
        std::error_code ignored;
        std::filesystem::create_directories(root, ignored);
        dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (dir < 0) error = "cannot open " + root + ": " + ReplacingErrnoText(errno);
    return dir;
}

/// The deepest folder tree can hold (PATH_MAX / 2 one-letter names): a walk
/// up from a folder ends within it.
constexpr int kMostFolderDepth = 2048;

bool SameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

/// True when the open folder `dir` is the folder `top` or lies below it:
/// its parents are walked up by "..", from the folder that was opened and
/// never from a name looked up again, until `top` or the root of the tree.
bool FolderLiesWithin(int dir, const struct stat& top)
{
    struct stat at {};
    if (::fstat(dir, &at) != 0) return false;
    int current = -1; // owned once the walk has left `dir`
    bool within = false;
    for (int depth = 0; depth < kMostFolderDepth; ++depth) {
        if (SameObject(at, top)) {
            within = true;
            break;
        }
        // O_PATH: a parent the process may search but not read is walked all the same.
        const int parent = ::openat(current >= 0 ? current : dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat up {};
        const bool climbed = parent >= 0 && ::fstat(parent, &up) == 0 && !SameObject(up, at);
        if (current >= 0) ::close(current);
        current = parent;
        if (!climbed) break; // the root of the tree, or a parent that cannot be reached
        at = up;
    }
    if (current >= 0) ::close(current);
    return within;
}

/// Where a walk down from an open folder may go: with `inside` null, through
/// no symbolic link; otherwise through links whose folder, as opened, lies
/// at or below the folder `*inside` (the work directory `root`'s).
struct FolderWalk {
    const std::string& root;
    const struct stat* inside;
    bool create;
};

/// Walks from the open folder `dir` (taken over), shown as `shown`, down the
/// folders `names`, creating missing ones as `walk` says, without following
/// a link into a folder it creates. The last folder, or -1 with the reason.
int WalkDown(int dir, std::string shown, const std::vector<std::string>& names, const FolderWalk& walk,
             std::string& error)
{
    constexpr int kOpenNoLink = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int openFlags = walk.inside != nullptr ? (kOpenNoLink & ~O_NOFOLLOW) : kOpenNoLink;
    for (const std::string& name : names) {
        shown += (shown.back() == '/' ? "" : "/") + name;
        int next = ::openat(dir, name.c_str(), openFlags);
        if (next < 0 && errno == ENOENT && walk.create) {
            // One made by someone else meanwhile is opened as found, never
            // through a link put in its place.
            if (::mkdirat(dir, name.c_str(), 0777) == 0 || errno == EEXIST) next = ::openat(dir, name.c_str(), kOpenNoLink);
        }
        if (next < 0) {
            const int why = errno;
            struct stat info {};
            const bool link = ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
            if (link)
                error = shown + (walk.inside != nullptr ? " is a symbolic link that leads to no folder" : " is a symbolic link");
            else if (why == ENOTDIR || why == ELOOP)
                error = shown + " is not a folder";
            else
                error = "cannot open " + shown + ": " + ReplacingErrnoText(why);
            ::close(dir);
            return -1;
        }
        ::close(dir);
        dir = next;
        // Judged by the folder just opened: a link swapped in at the name
        // after this open changes nothing below.
        if (walk.inside != nullptr && !FolderLiesWithin(dir, *walk.inside)) {
            error = shown + " leads out of the work directory " + walk.root;
            ::close(dir);
            return -1;
        }
    }
    return dir;
}

int OpenFolderUnder(const std::string& root, const std::string& folder, bool createRoot, bool createBelow,
                    std::string& error)
{
    std::vector<std::string> names;
    if (!NamesBelow(root, folder, names, error)) return -1;
    const int dir = OpenWorkDirectory(root, createRoot, error);
    if (dir < 0) return -1;
    return WalkDown(dir, WithoutTrailingSlashes(root), names, FolderWalk{root, nullptr, createBelow}, error);
}

} // namespace

int OpenFolderBelow(const std::string& root, const std::string& folder, bool create, std::string& error)
{
    return OpenFolderUnder(root, folder, create, create, error);
}

int OpenFolderBelow(const COpenFolder& base, const std::string& folder, bool create, std::string& error)
{
    std::vector<std::string> names;
    if (!NamesBelow(base.Path(), folder, names, error)) return -1;
    // The walk closes the folders it leaves: it starts from a descriptor of its own.
    const int dir = base.IsOpen() ? ::fcntl(base.Fd(), F_DUPFD_CLOEXEC, 0) : -1;
    if (dir < 0) {
        error = "cannot open " + base.Path() + ": " + (base.IsOpen() ? ReplacingErrnoText(errno) : "not open");
        return -1;
    }
    return WalkDown(dir, WithoutTrailingSlashes(base.Path()), names, FolderWalk{base.Path(), nullptr, create}, error);
}

COpenFolder OpenFolderInside(const std::string& root, const std::string& folder, bool create, std::string& error)
{
    std::vector<std::string> names;
    if (!NamesBelow(root, folder, names, error)) return COpenFolder();
    const int top = OpenWorkDirectory(root, create, error);
    if (top < 0) return COpenFolder();
    struct stat inside {};
    if (::fstat(top, &inside) != 0) {
        error = "cannot open " + root + ": " + ReplacingErrnoText(errno);
        ::close(top);
        return COpenFolder();
    }
    const int dir = WalkDown(top, WithoutTrailingSlashes(root), names, FolderWalk{root, &inside, create}, error);
    return dir >= 0 ? COpenFolder(dir, folder) : COpenFolder();
}

namespace {

bool WriteWhole(CReplacingFile& file, const void* data, size_t length, std::string& error)
{
    if (file.IsOpen() && (length == 0 || file.Write(data, length)) && file.Commit()) return true;
    error = file.Error();
    return false;
}

bool AppendTo(CReplacingFile& file, const std::string& target, const void* data, size_t length, std::string& error)
{
    if (!file.IsOpen()) {
        error = file.Error();
        return false;
    }
    std::vector<char> old;
    if (!ReadOwnFile(file.Folder(), file.TargetName(), target, old, error)) {
        error = "refused to append to " + error;
        return false; // the temporary file goes with `file`
    }
    if ((old.empty() || file.Write(old.data(), old.size())) && (length == 0 || file.Write(data, length)) &&
        file.Commit())
        return true;
    error = file.Error();
    return false;
}

/// CreateFileAnew's steps for `name` in the open folder `dir`.
std::FILE* CreateAnewAt(int dir, const std::string& name, const std::string& path, std::string& error, mode_t mode)
{
    if (std::string refusal = RefusalAt(dir, name, path); !refusal.empty()) {
        error = "refused to write " + path + ": " + refusal;
        return nullptr;
    }
    // The regular file of an earlier run goes; one planted in its place
    // after the check makes the exclusive creation fail.
    ::unlinkat(dir, name.c_str(), 0);
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
    if (fd < 0) {
        error = "cannot create " + path + ": " + ReplacingErrnoText(errno);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        error = "cannot open " + path + ": " + ReplacingErrnoText(errno);
        ::close(fd);
        ::unlinkat(dir, name.c_str(), 0);
    }
    return file;
}

} // namespace

bool WriteFileReplacing(const std::string& target, const void* data, size_t length, std::string& error,
                        const char* temporarySuffix)
{
    CReplacingFile file(target, target + temporarySuffix, 0666, false);
    return WriteWhole(file, data, length, error);
}

bool WriteFileReplacingBelow(const std::string& root, const std::string& target, const void* data, size_t length,
                             std::string& error, const char* temporarySuffix)
{
    CReplacingFile file(root, target, target + temporarySuffix, 0666, false);
    return WriteWhole(file, data, length, error);
}

bool AppendFileReplacing(const std::string& target, const void* data, size_t length, std::string& error,
                         const char* temporarySuffix)
{
    CReplacingFile file(target, target + temporarySuffix, 0666, false);
    return AppendTo(file, target, data, length, error);
}

bool AppendFileReplacingBelow(const std::string& root, const std::string& target, const void* data, size_t length,
                              std::string& error, const char* temporarySuffix)
{
    CReplacingFile file(root, target, target + temporarySuffix, 0666, false);
    return AppendTo(file, target, data, length, error);
}

std::FILE* CreateFileAnew(const std::string& path, std::string& error, mode_t mode)
{
    return CreateAnewAt(AT_FDCWD, path, path, error, mode);
}

std::FILE* CreateFileAnewBelow(const std::string& root, const std::string& path, std::string& error, mode_t mode)
{
    std::string folder;
    std::string name;
    SplitLast(path, folder, name);
    std::string why;
    const int dir = OpenFolderBelow(root, folder, true, why);
    if (dir < 0) {
        error = "refused to write " + path + ": " + why;
        return nullptr;
    }
    std::FILE* file = CreateAnewAt(dir, name, path, error, mode);
    ::close(dir);
    return file;
}

bool RemoveFileBelow(const std::string& root, const std::string& path, std::string& error)
{
    std::string folder;
    std::string name;
    SplitLast(path, folder, name);
    std::string why;
    const int dir = OpenFolderBelow(root, folder, false, why);
    if (dir < 0) {
        // A link on the way is never looked through: nothing outside the
        // work directory can be removed.
        error = "refused to remove " + path + ": " + why;
        return false;
    }
    bool removed = false;
    if (std::string refusal = RefusalAt(dir, name, path); !refusal.empty())
        error = "refused to remove " + refusal;
    else if (::unlinkat(dir, name.c_str(), 0) == 0)
        removed = true;
    else if (errno != ENOENT)
        error = "cannot remove " + path + ": " + ReplacingErrnoText(errno);
    ::close(dir);
    return removed;
}
