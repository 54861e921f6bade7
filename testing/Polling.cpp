#include "testing/Polling.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

bool WaitUntil(const std::function<bool()>& condition, uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool WaitWhileGrowing(const std::function<size_t()>& count, size_t target, uint32_t stallMs)
{
    for (size_t seen = count(); seen < target;) {
        const size_t before = seen;
        if (!WaitUntil(
                [&] {
                    seen = count();
                    return seen >= target || seen > before;
                },
                stallMs))
            return false;
    }
    return true;
}

namespace {

// The kernel's flag of a task inside its exit (the "flags" field of
// /proc/<pid>/task/<tid>/stat).
constexpr unsigned long kTaskExiting = 0x4;

// Whether the thread `tid` of this process still runs code of its own: it
// is listed and has not begun its exit. A joined thread has: its join
// returns once the kernel has cleared its id, while the kernel may still
// list it for a moment until it is released, the longer the busier the
// machine.
bool ThreadLives(const std::string& tid)
{
    std::ifstream stat("/proc/self/task/" + tid + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // "tid (comm) state ppid pgrp session tty tpgid flags ...": the comm may
    // hold spaces and parentheses.
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) return true;
    std::istringstream fields(text.substr(paren + 1));
    std::string field;
    for (int i = 0; i < 6; ++i) fields >> field;
    unsigned long flags = 0;
    if (!(fields >> flags)) return true;
    return (flags & kTaskExiting) == 0;
}

} // namespace

int ThreadCount()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        if (ThreadLives(entry.path().filename().string())) ++count;
    return count;
}
