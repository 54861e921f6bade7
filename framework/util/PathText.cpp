/*
 * Splits paths at their last separator or dot by text alone, without asking the file system.
 * Doubled separators are not merged, and only LeadsOutOfFolder looks at every component.
 */
#include "framework/util/PathText.h"

namespace {

constexpr const char* kSeparators = "\\/";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

} // namespace

std::string EnsureTrailingSlash(const std::string& path)
{
    if (path.empty() || IsSeparator(path.back())) return path;
    return path + '/';
}

std::string StripTrailingSeparator(const std::string& path)
{
    if (path.empty() || !IsSeparator(path.back())) return path;
    return path.substr(0, path.size() - 1);
}

std::string LastPathComponent(const std::string& path)
{
    // Without this a trailing separator would give an empty name: "/a/b/" becomes "/a/b" and gives
    // "b", while "a/" becomes "a" and gives "".
    const std::string stripped = StripTrailingSeparator(path);
    const size_t pos = stripped.find_last_of(kSeparators);
    return pos == std::string::npos ? std::string() : stripped.substr(pos + 1);
}

std::string DirectoryOf(const std::string& path)
{
    const size_t pos = path.find_last_of(kSeparators);
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string FileNameOf(const std::string& path)
{
    const size_t pos = path.find_last_of(kSeparators);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string StripExtension(const std::string& path)
{
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return path;
    const size_t sep = path.find_last_of(kSeparators);
    // A dot before the last separator belongs to a folder: "a.b/c" stays whole.
    if (sep != std::string::npos && dot < sep) return path;
    return path.substr(0, dot);
}

bool LeadsOutOfFolder(std::string_view path)
{
    if (!path.empty() && IsSeparator(path.front())) return true;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        // Only a whole component counts, so "a/..b" stays inside while "a/.." leads out, even
        // though it ends at the folder itself.
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}
