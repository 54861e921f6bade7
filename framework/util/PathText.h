// Taking paths apart as text. Both '\' and '/' separate components when a
// path is read; '/' is the separator this platform writes. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

/// The path with a '/' appended unless it ends in '\' or '/'; "" stays "".
std::string EnsureTrailingSlash(const std::string& path);
/// The path without its last character when that is '\' or '/' (one only).
std::string StripTrailingSeparator(const std::string& path);
/// StripTrailingSeparator, then everything after the last separator; "" when
/// the stripped path holds no separator.
std::string LastPathComponent(const std::string& path);
/// Everything up to and including the last separator; "" when there is none.
std::string DirectoryOf(const std::string& path);
/// Everything after the last separator; the whole path when there is none.
std::string FileNameOf(const std::string& path);
/// The path without everything from its last '.' on, when that '.' lies in the
/// last component; otherwise the path unchanged.
std::string StripExtension(const std::string& path);
/// True when `path`, read as a name below some folder, leads out of that
/// folder: it begins with a separator (an absolute path), or one of its
/// components between separators is "..". "" and "sub/dir" stay inside.
bool LeadsOutOfFolder(std::string_view path);
