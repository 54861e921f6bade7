#include "framework/util/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

#include <boost/filesystem.hpp>

#include "framework/util/ReplacingFile.h"

namespace fs = boost::filesystem;

bool PathExists(const std::string& path)
{
    boost::system::error_code ec;
    return fs::exists(fs::path(path), ec) && !ec;
}

bool CreateDirectories(const char* path)
{
    if (path == nullptr || *path == '\0') return false;
    boost::system::error_code ec;
    const fs::path p(path);
    if (fs::is_directory(p, ec)) return true;
    fs::create_directories(p, ec);
    return !ec && fs::is_directory(p, ec);
}

bool CreateDirectoriesBelow(const std::string& root, const std::string& path, std::string& error)
{
    const int dir = OpenFolderBelow(root, path, true, error);
    if (dir < 0) return false;
    ::close(dir);
    return true;
}

namespace {

std::string ErrnoText(int error)
{
    char buffer[128];
    // The GNU strerror_r: thread-safe, and it returns the text.
    return ::strerror_r(error, buffer, sizeof buffer);
}

/// Where a copy's target is reached from: the work directory by its path, a
/// folder held open, or (both null) the target's own name only.
struct CopyBase {
    const std::string* root = nullptr;
    const COpenFolder* folder = nullptr;
};

// The copy proper: `source` is open and regular, of `size` bytes at the start.
bool CopyOpenFile(int source, const std::string& sourcePath, uint64_t size, mode_t mode, const CopyBase& base,
                  const std::string& target, std::string& error)
{
    std::optional<CReplacingFile> writer;
    if (base.folder != nullptr)
        writer.emplace(*base.folder, target, target + ".part", mode, true);
    else if (base.root != nullptr)
        writer.emplace(*base.root, target, target + ".part", mode, true);
    else
        writer.emplace(target, target + ".part", mode, true);
    CReplacingFile& out = *writer;
    if (!out.IsOpen()) {
        error = out.Error();
        return false;
    }
    std::vector<char> buffer(1u << 16);
    uint64_t left = size;
    while (left > 0) {
        const ssize_t n = ::read(source, buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, buffer.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + sourcePath + ": " + ErrnoText(errno);
            return false; // the temporary file goes with `out`
        }
        if (n == 0) break; // the file shrank meanwhile
        if (!out.Write(buffer.data(), static_cast<size_t>(n))) break;
        left -= static_cast<uint64_t>(n);
    }
    if (out.Commit()) return true;
    error = out.Error();
    return false;
}

bool CopyFileTo(const CopyBase& base, const std::string& source, const std::string& target, std::string* error)
{
    std::string why;
    boost::system::error_code ec;
    // A copy onto the same file leaves it as it is. Below a work directory
    // the check would look through a linked folder; the copy there goes
    // through a temporary file, which leaves the source whole anyway.
    const bool plain = base.root == nullptr && base.folder == nullptr;
    if (plain && fs::exists(target, ec) && fs::equivalent(source, target, ec) && !ec) return true;

    // O_NONBLOCK: a FIFO without a writer would hold the open for ever; the
    // type is checked on the open file.
    const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in < 0) {
        why = "cannot open " + source + ": " + ErrnoText(errno);
    } else {
        struct stat info {};
        if (::fstat(in, &info) != 0)
            why = "cannot read " + source + ": " + ErrnoText(errno);
        else if (!S_ISREG(info.st_mode))
            why = source + " is not a regular file";
        else if (::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK) != 0)
            why = "cannot read " + source + ": " + ErrnoText(errno);
        else
            CopyOpenFile(in, source, static_cast<uint64_t>(info.st_size), info.st_mode & 0777, base, target, why);
        ::close(in);
    }
    if (error != nullptr) *error = why;
    return why.empty();
}

} // namespace

bool CopyFileOverwrite(const std::string& source, const std::string& target, std::string* error)
{
    return CopyFileTo(CopyBase{}, source, target, error);
}

bool CopyFileOverwriteBelow(const std::string& root, const std::string& source, const std::string& target,
                            std::string* error)
{
    return CopyFileTo(CopyBase{&root, nullptr}, source, target, error);
}

bool CopyFileOverwriteBelow(const COpenFolder& base, const std::string& source, const std::string& target,
                            std::string* error)
{
    return CopyFileTo(CopyBase{nullptr, &base}, source, target, error);
}

namespace {

/// The real path of `path`, or nothing when it cannot be resolved.
std::optional<std::string> RealPathOf(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string out(real);
    std::free(real);
    return out;
}

bool IsAtOrBelow(const std::string& path, const std::string& folder)
{
    if (folder == "/") return true;
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

} // namespace

bool LinkLeadsOutOf(const std::string& root, std::string_view name)
{
    const std::optional<std::string> boundary = RealPathOf(root.empty() ? std::string(".") : root);
    // Nothing stands below a folder that is not there.
    if (!boundary) return false;
    std::string prefix = *boundary;
    size_t start = 0;
    while (start < name.size()) {
        size_t end = start;
        while (end < name.size() && name[end] != '/' && name[end] != '\\') ++end;
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == "." || part == "..") continue;
        prefix += (prefix.back() == '/' ? "" : "/") + std::string(part);
        struct stat info {};
        if (::lstat(prefix.c_str(), &info) != 0) return false; // missing: judged by what exists
        if (!S_ISLNK(info.st_mode)) continue;
        const std::optional<std::string> real = RealPathOf(prefix);
        if (!real || !IsAtOrBelow(*real, *boundary)) return true;
        // Later parts are looked up where the link leads, inside.
        prefix = *real;
    }
    return false;
}

int32_t FileSizeOf(const char* path)
{
    const uintmax_t size = fs::file_size(fs::path(path == nullptr ? "" : path));
    return static_cast<int32_t>(std::min<uintmax_t>(size, std::numeric_limits<int32_t>::max()));
}

bool GetFreeDiskSpaceMB(uint32_t& megabytes, const std::string& path)
{
    boost::system::error_code ec;
    const fs::space_info info = fs::space(fs::path(path), ec);
    if (ec) return false;
    megabytes = static_cast<uint32_t>(std::min<uintmax_t>(info.available / 1048576u, UINT32_MAX));
    return true;
}

uint64_t GetFreeMemoryMB()
{
    // MemAvailable: the memory a new allocation can have without swapping,
    // the page cache that can be given back included.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
        if (key == "MemAvailable:") return kib / 1024u;
    }
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 1048576u;
}
