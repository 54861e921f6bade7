// Simple questions to the file system. Every function answers false (or
// leaves its out value untouched) on failure and raises nothing, except
// FileSizeOf, whose caller checks first that the file exists. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/util/OpenFolder.h"

/// True when the path names an existing file, directory or other object.
bool PathExists(const std::string& path);
/// Creates the directory with every missing parent; true when it exists
/// afterwards as a directory. False for null and for a path under a file.
bool CreateDirectories(const char* path);
/// CreateDirectories for a folder under the work directory `root` (`path`
/// begins with it): every folder below `root` is opened, or created and
/// opened, without following a symbolic link; a link or a file on the way is
/// refused, named in `error` ("/w/update is a symbolic link"), and nothing
/// is created past it. The work directory itself may be a link.
bool CreateDirectoriesBelow(const std::string& root, const std::string& path, std::string& error);
/// True when the name `name` below the folder `root` (either separator) is
/// or passes through a symbolic link that leads out of `root`: each of its
/// existing prefixes that is a link is resolved, and one whose real path is
/// neither `root`'s real path nor below it leads out, as does a link that
/// cannot be resolved (dangling, a loop). Links that stay inside are
/// taken; the name's parts from the first missing one on are not looked
/// at. `root` itself may be reached through links: its real path is the
/// boundary. The text of the name is not judged here (see
/// LeadsOutOfFolder): ".." and "." components are skipped.
bool LinkLeadsOutOf(const std::string& root, std::string_view name);
/// Copies the regular file `source` over `target`, also from or to another
/// file system. The bytes go to a file of the copy's own beside the target
/// (target + ".part." and six random characters, never through a link),
/// which is flushed and renamed over the target: the target is the old file
/// or the whole copy. A target that is there keeps its mode, owner and
/// group; a new one gets the source's permission bits. A link, FIFO or
/// folder at the target's name, or a file the process may not write, is
/// refused and left as it is (CReplacingFile). A source that is no regular
/// file (a FIFO, a device, a folder) is refused without waiting on it; one
/// that grows while it is copied is copied up to its size at the start.
/// False when the copy fails, with the file, the step and the system's reason
/// in `error` when given. Copying a file onto itself (the same file under two
/// spellings) leaves it untouched and answers true.
bool CopyFileOverwrite(const std::string& source, const std::string& target, std::string* error = nullptr);
/// CopyFileOverwrite to a target under the work directory `root`: the
/// target's folder is reached as CreateDirectoriesBelow says (missing
/// folders created), so no byte goes through a link below `root`.
bool CopyFileOverwriteBelow(const std::string& root, const std::string& source, const std::string& target,
                            std::string* error = nullptr);
/// CopyFileOverwriteBelow below the open folder `base` (a subset's folder
/// that OpenFolderInside resolved): `target` begins with base.Path(), and no
/// link is followed from the open folder down.
bool CopyFileOverwriteBelow(const COpenFolder& base, const std::string& source, const std::string& target,
                            std::string* error = nullptr);
/// The size of an existing file in bytes; sizes of 2 GiB and more give
/// INT32_MAX. Raises boost::filesystem::filesystem_error for anything else.
int32_t FileSizeOf(const char* path);
/// Space available to the caller on the volume of `path`, in whole MiB.
bool GetFreeDiskSpaceMB(uint32_t& megabytes, const std::string& path);
/// Available physical memory in whole MiB.
uint64_t GetFreeMemoryMB();
