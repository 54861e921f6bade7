/*
 * Reads a whole regular file into a string or a byte vector and puts the outcome into words. Both
 * overloads run one template, which opens first and then checks type and size through the
 * descriptor, so the checks concern the very file that is read. The size fstat gives only sets the
 * first buffer; the loop reads on until end of file or until the limit is passed.
 */
#include "framework/util/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

template <class Bytes>
FileReadResult ReadInto(const std::string& path, uint64_t maxBytes, Bytes& out)
{
    out.clear();
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for
    // one; the type is checked only once the file is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno; // for the caller, whatever clear() did to it
        out.clear();
        errno = error;
        return FileReadResult::CannotOpen;
    }
    struct stat info {};
    FileReadResult result = FileReadResult::Ok;
    if (::fstat(fd, &info) != 0)
        result = FileReadResult::ReadFailed;
    else if (!S_ISREG(info.st_mode))
        result = FileReadResult::NotRegular;
    else if (static_cast<uint64_t>(info.st_size) > maxBytes)
        result = FileReadResult::TooLarge;
    if (result == FileReadResult::Ok) {
        out.resize(static_cast<size_t>(info.st_size));
        size_t have = 0;
        for (;;) {
            // One byte beyond the limit tells a file that grew too large.
            if (have == out.size()) {
                if (have > maxBytes) {
                    result = FileReadResult::TooLarge;
                    break;
                }
                // At least doubles the buffer, capped at one byte past the limit. With a reported
                // size of 0 and maxBytes 100, grown is 65536 and the buffer becomes 101 bytes: a
                // 101st byte read means TooLarge.
                const uint64_t grown = have + std::max<uint64_t>(have, 65536);
                out.resize(static_cast<size_t>(std::min<uint64_t>(grown, maxBytes + 1)));
            }
            const size_t want = out.size() - have;
            const ssize_t n = ::read(fd, out.data() + have, want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result = FileReadResult::ReadFailed;
                break;
            }
            // The buffer was grown above when full, so want is not 0 here and a return of 0 means
            // end of file. A file that shrank since fstat ends here too, as Ok with fewer bytes.
            if (n == 0) break;
            have += static_cast<size_t>(n);
            if (have > maxBytes) {
                result = FileReadResult::TooLarge;
                break;
            }
        }
        // Cuts off the unread tail of the buffer; after a failure no partial content stays.
        out.resize(result == FileReadResult::Ok ? have : 0);
    }
    ::close(fd);
    return result;
}

} // namespace

FileReadResult ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string& out)
{
    return ReadInto(path, maxBytes, out);
}

FileReadResult ReadRegularFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out)
{
    return ReadInto(path, maxBytes, out);
}

const char* FileReadResultText(FileReadResult result)
{
    switch (result) {
    case FileReadResult::Ok: return "read";
    case FileReadResult::CannotOpen: return "cannot be opened";
    case FileReadResult::NotRegular: return "not a regular file";
    case FileReadResult::TooLarge: return "too large";
    case FileReadResult::ReadFailed: return "read error";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}
