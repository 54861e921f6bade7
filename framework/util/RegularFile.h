// Reading a whole file that comes from outside (configuration files, data
// blocks) without being led into a read that never ends: the file is opened
// without blocking, so a FIFO or a device never holds the caller up; only a
// regular file is read; and no more than the caller's limit is read, however
// the file grows meanwhile. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class FileReadResult {
    Ok,
    CannotOpen,  ///< missing, or no permission
    NotRegular,  ///< a folder, FIFO, socket or device
    TooLarge,    ///< more bytes than the limit
    ReadFailed,  ///< a read error part-way
};

/// Reads the regular file at `path` into `out` (emptied first): Ok, or why
/// not; `out` then holds nothing usable. A link is followed. After
/// CannotOpen, errno holds the system's reason (ENOENT for a missing file).
FileReadResult ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string& out);
FileReadResult ReadRegularFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out);

/// A short English reason for a log line ("not a regular file", ...).
const char* FileReadResultText(FileReadResult result);
