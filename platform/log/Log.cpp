#include "platform/log/Log.h"

#include "platform/locale/ScopedCLocale.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/clock/TickClock.h"
#include "platform/log/StderrLine.h"

namespace {

const char* LevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "DEBUG ";
    case LogLevel::Info: return "INFO  ";
    case LogLevel::Warn: return "WARN  ";
    case LogLevel::Alarm: return "ALARM ";
    case LogLevel::Always: return "ALWAYS";
    }
    return "?     ";
}

std::string VFormat(const char* fmt, va_list args)
{
    if (fmt == nullptr) return {};
    const ScopedCLocale cLocale;
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

constexpr uint32_t kReopenIntervalMs = 1000;

std::string ErrnoText(int error)
{
    char buffer[128];
    // The GNU strerror_r: thread-safe, and it returns the text.
    return ::strerror_r(error, buffer, sizeof buffer);
}

// Opens the log file for appending, or creates it (mode 0644 minus the
// umask). Whoever can write the log's folder may have put something else at
// the name: a FIFO or a device would hold the first line (and with it the
// caller) for ever, a symbolic or hard link would append the log to, or
// create, a file elsewhere. So the name is opened without following a link
// and without blocking, and only a regular file with this one name is kept;
// blocking is switched back on for the writes. It is opened for reading too,
// so that a line an earlier run left partial can be found; a log the process
// may write but not read is opened for writing only. -1 with the reason
// otherwise.
int OpenLogFile(const std::string& path, std::string& reason)
{
    constexpr int kFlags = O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | kFlags, 0644);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags, 0644);
    if (fd < 0) {
        const int error = errno;
        switch (error) {
        case ELOOP: reason = "a symbolic link, not followed"; break;
        case ENXIO: reason = "not a regular file (a FIFO or device)"; break;
        case EISDIR: reason = "a folder"; break;
        default: reason = ErrnoText(error); break;
        }
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        reason = ErrnoText(errno);
    else if (!S_ISREG(info.st_mode))
        reason = "not a regular file (a FIFO or device)";
    else if (info.st_nlink != 1)
        reason = "a file with more than one name (a hard link), not written through";
    else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
        reason = ErrnoText(errno);
    }
    ::close(fd);
    return -1;
}

// Whether the log open at `fd` ends inside a line: an earlier run, or
// another writer, stopped in the middle of one (a full disk, a crash). A
// log opened write-only cannot tell and is taken as ending a line.
bool EndsInsideALine(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0) return false;
    char last = '\n';
    return ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

// Writes the `count` parts whole, going on after a short write; the bytes
// written, and in `error` the errno of the write that stopped short (0 when
// all went).
size_t WriteParts(int fd, iovec* parts, int count, int& error)
{
    size_t written = 0;
    error = 0;
    while (count > 0) {
        const ssize_t n = ::writev(fd, parts, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<size_t>(n);
        auto left = static_cast<size_t>(n);
        for (; count > 0 && left >= parts->iov_len; ++parts, --count) left -= parts->iov_len;
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return written;
}

} // namespace

CLog::CLog(std::string path) : m_path(std::move(path)) {}

CLog::~CLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void CLog::SetPriority(int level) { m_priority.store(std::clamp(level, 0, 4), std::memory_order_relaxed); }

int CLog::GetPriority() const { return m_priority.load(std::memory_order_relaxed); }

bool CLog::IsEnabled(LogLevel level) const { return static_cast<int>(level) >= GetPriority(); }

#define FPD_LOG_LEVEL_FN(name, level)                                                              \
    void CLog::name(const char* fmt, ...)                                                          \
    {                                                                                              \
        if (!IsEnabled(level)) return;                                                             \
        va_list args;                                                                              \
        va_start(args, fmt);                                                                       \
        VWrite(level, fmt, args);                                                                  \
        va_end(args);                                                                              \
    }

FPD_LOG_LEVEL_FN(always, LogLevel::Always)
FPD_LOG_LEVEL_FN(alarm, LogLevel::Alarm)
FPD_LOG_LEVEL_FN(warn, LogLevel::Warn)
FPD_LOG_LEVEL_FN(info, LogLevel::Info)
FPD_LOG_LEVEL_FN(debug, LogLevel::Debug)
#undef FPD_LOG_LEVEL_FN

void CLog::VWrite(LogLevel level, const char* fmt, va_list args)
{
    if (!IsEnabled(level)) return;
    // An ordinary line is put together in place, without allocating: some
    // lines are written for every frame of a stream. A longer one takes the
    // general path.
    char line[1024];
    const size_t head = Head(level, line, sizeof line);
    if (fmt != nullptr) {
        va_list copy;
        va_copy(copy, args);
        int n = 0;
        {
            const ScopedCLocale cLocale;
            n = std::vsnprintf(line + head, sizeof line - head - 1, fmt, copy);
        }
        va_end(copy);
        if (n < 0) n = 0;
        if (head + static_cast<size_t>(n) + 1 >= sizeof line) {
            Write(level, VFormat(fmt, args));
            return;
        }
        char* const end = line + head + n;
        // A line break inside the text would start a line without stamp;
        // keep the line whole instead.
        std::replace(line + head, end, '\n', ' ');
        *end = '\n';
        Emit(line, head + static_cast<size_t>(n) + 1);
        return;
    }
    line[head] = '\n';
    Emit(line, head + 1);
}

size_t CLog::Head(LogLevel level, char* out, size_t count)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    const int n = std::snprintf(out, count, "%04d-%02d-%02d %02d:%02d:%02d.%03ld %s [%ld] ", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                static_cast<long>(ts.tv_nsec / 1000000), LevelName(level),
                                static_cast<long>(::syscall(SYS_gettid)));
    return n < 0 ? 0 : std::min(static_cast<size_t>(n), count - 1);
}

void CLog::Write(LogLevel level, const std::string& text)
{
    if (!IsEnabled(level)) return;
    char head[128];
    std::string line(head, Head(level, head, sizeof head));
    line += text;
    // A line break inside the text would start a line without stamp; keep the
    // line whole instead.
    std::replace(line.begin() + static_cast<std::ptrdiff_t>(line.size() - text.size()), line.end(), '\n', ' ');
    line += '\n';
    Emit(line.data(), line.size());
}

void CLog::Emit(const char* line, size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!OpenLocked()) return;
    // A line the file took only part of is ended first, so that this one
    // starts on a line of its own; both go in one write.
    char lineBreak = '\n';
    iovec parts[2] = {{&lineBreak, 1}, {const_cast<char*>(line), size}};
    const size_t prefix = m_lineOpen ? 1 : 0;
    int error = 0;
    const size_t written = WriteParts(m_fd, parts + (1 - prefix), static_cast<int>(1 + prefix), error);
    if (written > 0) m_lineOpen = (written <= prefix ? '\n' : line[written - prefix - 1]) != '\n';
    if (written == prefix + size) {
        m_writeLost = false;
        return;
    }
    // A full disk or a failing device: the first line lost in a row is said
    // on the standard error stream (the log cannot say it itself); the next
    // lines are tried again, and a line written again ends the row.
    if (m_writeLost) return;
    m_writeLost = true;
    platform::WriteStderrLine("Log file '" + m_path + "': a line could not be written, lines are lost: " +
                              (error != 0 ? ErrnoText(error) : std::string("write error")));
}

bool CLog::OpenLocked()
{
    if (m_fd >= 0) return true;
    const uint32_t now = platform::GetTickCount();
    if (m_failed && now - m_lastAttempt < kReopenIntervalMs) return false;
    m_lastAttempt = now;
    std::string reason;
    m_fd = OpenLogFile(m_path, reason);
    if (m_fd >= 0) m_lineOpen = EndsInsideALine(m_fd);
    m_failed = (m_fd < 0);
    if (m_failed && !m_reported) {
        // The log cannot say it itself; once per log, so a retry each second
        // does not flood the stream.
        m_reported = true;
        platform::WriteStderrLine("Log file '" + m_path + "' is not written, its lines are lost: " + reason);
    }
    return m_fd >= 0;
}

CLogAble::~CLogAble() = default;

CLog* CLogAble::CreateLogger(const std::string& path)
{
    m_logger = std::make_unique<CLog>(path);
    return m_logger.get();
}

void CLogAble::DestroyLogger() { m_logger.reset(); }
