#include "framework/util/FileSystem.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>

#include <boost/filesystem.hpp>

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

bool CopyFileOverwrite(const std::string& source, const std::string& target)
{
    boost::system::error_code ec;
    // Opening the target for writing would truncate the source when both are
    // the same file.
    if (fs::exists(target, ec) && fs::equivalent(source, target, ec) && !ec) return true;
    ec.clear();
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    return !ec;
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
    // MemAvailable counts the page cache that can be given back, as the
    // original platform's "available physical memory" does.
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
