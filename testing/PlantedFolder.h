// A folder inside a work directory replaced by a symbolic link to a folder
// outside: a test plants one at each folder of the paths a driver writes
// (upload, upload/SN, update, update/SN, update/SN/corrections, ...), runs
// the task that writes there and checks that the link was refused and named
// and that nothing reached the folder outside. Header only; one thread.
#pragma once

#include <filesystem>
#include <string>

namespace fpdtest {

/// A folder of the work directory that is planted as a link; "SN" in
/// `folder` stands for the panel's serial number.
struct LinkedFolder {
    const char* name;
    const char* folder;
};

/// `folder` below `workDir` with "SN" replaced by `serial`: the path the
/// kit names in its refusal ("<it> is a symbolic link").
inline std::string LinkedFolderPath(const std::string& workDir, const std::string& folder, const std::string& serial)
{
    std::filesystem::path path(workDir);
    for (const auto& part : std::filesystem::path(folder)) path /= part == "SN" ? std::filesystem::path(serial) : part;
    return path.string();
}

/// Replaces `link` (and whatever it held) by a symbolic link to `outside`,
/// an empty folder made anew; the folders above `link` are made. "" or why
/// not.
inline std::string PlantFolderLink(const std::string& link, const std::string& outside)
{
    std::error_code error;
    std::filesystem::remove_all(outside, error);
    std::filesystem::create_directories(outside, error);
    if (error) return "cannot make " + outside;
    std::filesystem::remove_all(link, error);
    std::filesystem::create_directories(std::filesystem::path(link).parent_path(), error);
    std::filesystem::create_directory_symlink(outside, link, error);
    return error ? "cannot plant a link at " + link : std::string();
}

/// "" when `outside` is still an empty folder; otherwise the first thing
/// found in it.
inline std::string NothingWrittenIn(const std::string& outside)
{
    std::error_code error;
    if (!std::filesystem::is_directory(outside, error)) return outside + " is gone";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(outside, error))
        return entry.path().string() + " was written outside";
    return {};
}

} // namespace fpdtest
