// The logging library of the kit: CLog writes one text file with a time stamp,
// level and thread id on each line, filtered by a priority; CLogAble gives a
// class a logger.
//
// A line is written only when its level is at or above the priority:
//   priority 0 (Debug) lets everything through, 4 (Always) only `always`.
// Line layout: "YYYY-MM-DD HH:MM:SS.mmm LEVEL  [thread id] text".
//
// Thread safety: every operation of CLog may be called from any thread; a line
// is written whole, never interleaved with another thread's line.
// The file is opened (created, or appended to) when the first line is written.
// Only a regular file with no other name is appended to: a FIFO, device,
// folder, symbolic link or hard link at the log's name is refused without
// waiting on it or writing through it. A file that cannot be opened loses its
// lines, which the standard error stream says once per log with the file and
// the reason; it is tried again at most once a second. A line the file took
// only part of (a full disk, a crash while writing, in this run or an
// earlier one) is ended with a line break before the next line is written,
// so every line starts on a line of its own. No operation reports a failure.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#define FPD_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))

/// Priorities and line levels, the values of the configured log level.
enum class LogLevel : int { Debug = 0, Info = 1, Warn = 2, Alarm = 3, Always = 4 };

class CLog {
public:
    /// `path` is the full path of the log file (UTF-8).
    explicit CLog(std::string path);
    ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    /// Lines below `level` are dropped; values outside 0..4 are clamped.
    void SetPriority(int level);
    int GetPriority() const;
    bool IsEnabled(LogLevel level) const;

    void always(const char* fmt, ...) FPD_PRINTF_FORMAT(2, 3);
    void alarm(const char* fmt, ...) FPD_PRINTF_FORMAT(2, 3);
    void warn(const char* fmt, ...) FPD_PRINTF_FORMAT(2, 3);
    void info(const char* fmt, ...) FPD_PRINTF_FORMAT(2, 3);
    void debug(const char* fmt, ...) FPD_PRINTF_FORMAT(2, 3);

    /// Writes one line at `level` with an already formatted text.
    void Write(LogLevel level, const std::string& text);
    void VWrite(LogLevel level, const char* fmt, va_list args);

    const std::string& Path() const { return m_path; }

private:
    bool OpenLocked();
    /// "stamp LEVEL [tid] " into `out` (kHeadMax bytes at least); its length.
    static size_t Head(LogLevel level, char* out, size_t count);
    /// Writes the whole line (with its line break) to the file.
    void Emit(const char* line, size_t size);

    const std::string m_path;
    std::atomic<int> m_priority{0};
    std::mutex m_mutex;
    int m_fd = -1;
    bool m_lineOpen = false; // the file ends inside a line: the next write ends it first
    bool m_failed = false;
    bool m_reported = false; // the loss was written to stderr
    bool m_writeLost = false; // a line failed to be written and was reported; cleared by one written again
    uint32_t m_lastAttempt = 0;
};

/// Base of a class that logs: CreateLogger makes the logger it owns.
class CLogAble {
public:
    virtual ~CLogAble();

    /// The logger, or null before CreateLogger.
    CLog* Logger() const { return m_logger.get(); }

protected:
    /// Makes (or replaces) the owned logger on `path`; returns it.
    CLog* CreateLogger(const std::string& path);
    /// Deletes the owned logger, closing its file.
    void DestroyLogger();

private:
    std::unique_ptr<CLog> m_logger;
};
