// Something planted at a name the kit writes: a symbolic link to a file
// outside, a dangling link, a FIFO or a folder. A test plants one, runs the
// write and checks that it was refused and left as it was: the planted thing
// is still there, the file outside kept its bytes, the dangling link's
// target was not created, the folder is still empty. Header only; one thread.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fpdtest {

enum class Planted { LinkToFile, DanglingLink, Fifo, Folder };

struct PlantedKind {
    const char* name;
    Planted planted;
};

inline constexpr PlantedKind kPlantedKinds[] = {{"LinkToFile", Planted::LinkToFile},
                                                {"DanglingLink", Planted::DanglingLink},
                                                {"Fifo", Planted::Fifo},
                                                {"Folder", Planted::Folder}};

/// The bytes of the file a planted link points to.
inline constexpr const char* kPlantedOutsideBytes = "outside, not the kit's";

/// Plants `kind` at `path` (its folder made, whatever stood there removed);
/// a link points to `outside`, which holds kPlantedOutsideBytes for
/// LinkToFile and does not exist for DanglingLink. "" or why not.
inline std::string Plant(const std::string& path, Planted kind, const std::string& outside)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::filesystem::remove_all(path, error);
    std::filesystem::remove(outside, error);
    switch (kind) {
    case Planted::LinkToFile:
        std::ofstream(outside, std::ios::binary) << kPlantedOutsideBytes;
        return ::symlink(outside.c_str(), path.c_str()) == 0 ? "" : "cannot plant a link at " + path;
    case Planted::DanglingLink:
        return ::symlink(outside.c_str(), path.c_str()) == 0 ? "" : "cannot plant a link at " + path;
    case Planted::Fifo: return ::mkfifo(path.c_str(), 0600) == 0 ? "" : "cannot plant a FIFO at " + path;
    case Planted::Folder: return ::mkdir(path.c_str(), 0700) == 0 ? "" : "cannot plant a folder at " + path;
    }
    return "unknown kind";
}

/// "" when what Plant put at `path` is still there as it was and nothing was
/// written through it; otherwise what changed.
inline std::string PlantedIntact(const std::string& path, Planted kind, const std::string& outside)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return path + " was removed";
    switch (kind) {
    case Planted::LinkToFile: {
        if (!S_ISLNK(info.st_mode)) return path + " is no longer a link";
        std::ifstream in(outside, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        return bytes == kPlantedOutsideBytes ? "" : "the file outside was written: " + outside;
    }
    case Planted::DanglingLink:
        if (!S_ISLNK(info.st_mode)) return path + " is no longer a link";
        return ::access(outside.c_str(), F_OK) != 0 ? "" : "the dangling link's target was created: " + outside;
    case Planted::Fifo: return S_ISFIFO(info.st_mode) ? "" : path + " is no longer a FIFO";
    case Planted::Folder: {
        if (!S_ISDIR(info.st_mode)) return path + " is no longer a folder";
        std::error_code error;
        return std::filesystem::is_empty(path, error) ? "" : "something was written into the folder " + path;
    }
    }
    return "unknown kind";
}

} // namespace fpdtest
