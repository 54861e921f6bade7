// Reading back the entries that a log file got, so that a program can tell
// its user on the standard error stream what its log says about a failure.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// One entry of a log file: its level's name ("DEBUG", "INFO", "WARN",
/// "ALARM", "ALWAYS") and its text.
struct LogEntryText {
    std::string level;
    std::string text;
};

/// The size in bytes of the regular file at `path`; 0 when there is none.
uint64_t LogFileSize(const std::string& path);

/// The entries of the log file `path` after its first `fromByte` bytes (of
/// them, at most the last 64 KiB), in order; lines that are not entries are
/// left out. Empty when the file cannot be read (or is no regular file).
std::vector<LogEntryText> ReadLogEntriesSince(const std::string& path, uint64_t fromByte);
