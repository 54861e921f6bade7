/*
 * Gives a log's size and parses its tail, from a byte offset, back into level and text; a size
 * taken before some work can serve as the offset for what was logged since.
 */
#include "platform/log/LogEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace {

/// The most of a log that is read back.
constexpr uint64_t kMaxReadBytes = 64 * 1024;

} // namespace

uint64_t LogFileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

std::vector<LogEntryText> ReadLogEntriesSince(const std::string& path, uint64_t fromByte)
{
    std::vector<LogEntryText> entries;
    // Opened without waiting on a FIFO, and read only when a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return entries;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return entries;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    // An offset past the end, as after a truncation, gives no entries; unclamped, the subtractions
    // below would wrap.
    if (fromByte > size) fromByte = size;
    // With 100000 bytes and offset 10000, reading starts at 34464, possibly inside a line.
    if (size - fromByte > kMaxReadBytes) fromByte = size - kMaxReadBytes;
    std::string text(static_cast<size_t>(size - fromByte), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(fromByte + got));
        // An error or a file that shrank ends the loop; the bytes already read are still parsed.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);

    // "<date> <time> <LEVEL> [<thread>] <text>"
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string date, time, level, thread;
        // Extraction skips runs of spaces, so a padded "INFO  " gives "INFO".
        if (!(fields >> date >> time >> level >> thread) || thread.empty() || thread.front() != '[' ||
            thread.back() != ']')
            continue;
        std::string rest;
        std::getline(fields, rest);
        // Only the separator goes; further leading spaces belong to the text.
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        entries.push_back({level, rest});
    }
    return entries;
}
