// Simple questions to the file system. Every function answers false (or
// leaves its out value untouched) on failure and raises nothing, except
// FileSizeOf, whose caller checks first that the file exists. Any thread.
#pragma once

#include <cstdint>
#include <string>

/// True when the path names an existing file, directory or other object.
bool PathExists(const std::string& path);
/// Creates the directory with every missing parent; true when it exists
/// afterwards as a directory. False for null and for a path under a file.
bool CreateDirectories(const char* path);
/// Copies the file over an existing target. Copying a file onto itself (the
/// same file under two spellings) leaves it untouched and answers true.
bool CopyFileOverwrite(const std::string& source, const std::string& target);
/// The size of an existing file in bytes; sizes of 2 GiB and more give
/// INT32_MAX. Raises boost::filesystem::filesystem_error for anything else.
int32_t FileSizeOf(const char* path);
/// Space available to the caller on the volume of `path`, in whole MiB.
bool GetFreeDiskSpaceMB(uint32_t& megabytes, const std::string& path);
/// Available physical memory in whole MiB.
uint64_t GetFreeMemoryMB();
