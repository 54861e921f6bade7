#include "platform/log/Log.h"

#include "platform/locale/ScopedCLocale.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "platform/clock/TickClock.h"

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

// "YYYY-MM-DD HH:MM:SS.mmm" in local time.
std::string TimeStamp()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(ts.tv_nsec / 1000000));
    return buf;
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

} // namespace

CLog::CLog(std::string path) : m_path(std::move(path)) {}

CLog::~CLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file != nullptr) std::fclose(m_file);
    m_file = nullptr;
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
    Write(level, VFormat(fmt, args));
}

void CLog::Write(LogLevel level, const std::string& text)
{
    if (!IsEnabled(level)) return;
    std::string line = TimeStamp();
    line += ' ';
    line += LevelName(level);
    line += " [";
    line += std::to_string(static_cast<long>(::syscall(SYS_gettid)));
    line += "] ";
    line += text;
    // A line break inside the text would start a line without stamp; keep the
    // line whole instead.
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';

    std::lock_guard<std::mutex> lock(m_mutex);
    if (!OpenLocked()) return;
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
}

bool CLog::OpenLocked()
{
    if (m_file != nullptr) return true;
    const uint32_t now = platform::GetTickCount();
    if (m_failed && now - m_lastAttempt < kReopenIntervalMs) return false;
    m_lastAttempt = now;
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) m_file = ::fdopen(fd, "a");
    if (fd >= 0 && m_file == nullptr) ::close(fd);
    m_failed = (m_file == nullptr);
    return m_file != nullptr;
}

CLogAble::~CLogAble() = default;

CLog* CLogAble::CreateLogger(const std::string& path)
{
    m_logger = std::make_unique<CLog>(path);
    return m_logger.get();
}

void CLogAble::DestroyLogger() { m_logger.reset(); }
