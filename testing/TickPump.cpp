#include "testing/TickPump.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/clock/TickClock.h"

namespace {
// How much processor time the other threads may use without coming to rest
// before a tick step goes on without them: a bound for a spinning thread,
// not a pace. A thread that is ready to run but not given a processor on a
// loaded machine uses none, and is waited for, up to kHangBoundMs of real
// time (a hang).
constexpr uint32_t kParkBoundMs = 250;
constexpr uint32_t kHangBoundMs = 10000;

bool OthersAsleepNow(std::string* running);

// Says once on the standard error stream which thread kept a tick step
// waiting past its bound (a thread that spins instead of waiting).
void WarnNotParked()
{
    static std::atomic<bool> warned{false};
    std::string running;
    if (OthersAsleepNow(&running) || warned.exchange(true)) return;
    std::fprintf(stderr, "tick pump: thread %s did not come to rest within %u ms of processor time; the tick moves on\n",
                 running.c_str(), kParkBoundMs);
}

// The processor time the whole process has used, in ms.
uint64_t ProcessCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// The end of a wait for the other threads to park: `boundMs` of real time
// have passed and the process has used as much processor time meanwhile
// (some thread keeps running), or the larger of `boundMs` and kHangBoundMs
// of real time have passed.
class ParkBound {
public:
    explicit ParkBound(uint32_t boundMs) : m_boundMs(boundMs) {}
    bool Passed() const
    {
        const auto waited = std::chrono::steady_clock::now() - m_start;
        if (waited < std::chrono::milliseconds(m_boundMs)) return false;
        return waited >= std::chrono::milliseconds(std::max(m_boundMs, kHangBoundMs)) ||
               ProcessCpuMs() - m_cpuStart >= m_boundMs;
    }

private:
    uint32_t m_boundMs;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    uint64_t m_cpuStart = ProcessCpuMs();
};

// The looks at the threads come quickly at first and then less often, so
// that a long wait for a busy thread does not take its processor.
constexpr uint32_t kFirstPauseUs = 20;
constexpr uint32_t kLongestPauseUs = 2000;
uint32_t NextPause(uint32_t pauseUs) { return pauseUs * 2 < kLongestPauseUs ? pauseUs * 2 : kLongestPauseUs; }

// Waits until every other thread has parked, `done` is set or the bound has
// passed; false when `done` was set.
bool AwaitParkedUnlessDone(const std::atomic<bool>& done)
{
    const ParkBound bound(kParkBoundMs);
    bool passed = false;
    for (uint32_t pauseUs = kFirstPauseUs; !done.load() && !OtherThreadsParked() && !(passed = bound.Passed());
         pauseUs = NextPause(pauseUs))
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    if (!done.load() && passed) WarnNotParked();
    return !done.load();
}
} // namespace

void MoveTickDuring(const std::function<void()>& work, uint32_t stepMs)
{
    std::atomic<bool> done{false};
    std::thread pump([&] {
        // While no thread waits on the tick the looks come less often (up to
        // every 2 ms), so that a long call that does not wait on the tick
        // (a plug-in's load or unload) does not wake the pump 5000 times a
        // second; a step brings them back to every 200 us.
        constexpr uint32_t kStepPauseUs = 200;
        uint32_t idlePauseUs = kStepPauseUs;
        while (!done.load()) {
            // A step waits until every thread has gone as far as it can
            // without the tick: on a slow machine the tick does not run
            // ahead of the work.
            if (platform::FakeClock::Waiters() > 0) {
                idlePauseUs = kStepPauseUs;
                if (AwaitParkedUnlessDone(done)) {
                    platform::FakeClock::Advance(stepMs);
                    // A thread the move released must leave its wait before
                    // the next move: under load it may not have run yet, and
                    // moving on would let its wait overshoot by several steps.
                    platform::FakeClock::AwaitDueWaiters(200);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(kStepPauseUs));
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(idlePauseUs));
                idlePauseUs = NextPause(idlePauseUs);
            }
        }
    });
    work();
    done = true;
    pump.join();
}

void OnMovingFakeTick(const std::function<void()>& work)
{
    if (!platform::FakeClock::IsEnabled()) platform::FakeClock::Enable(0x10000);
    MoveTickDuring(work);
    platform::FakeClock::Disable();
}

uint32_t StepTickUntil(const std::function<int32_t()>& poll, uint32_t boundMs, uint32_t stepMs)
{
    uint32_t passed = 0;
    while (passed < boundMs) {
        // A panel's answer due at this tick comes from another thread: the
        // tick moves on only once that thread has had its turn, or a slow
        // machine would see the wait's limit pass first.
        AwaitOtherThreadsParked(kParkBoundMs);
        platform::FakeClock::Advance(stepMs);
        passed += stepMs;
        if (poll() != 0) return passed;
    }
    return passed;
}

namespace {

// Whether each thread of the process but the caller sleeps in the kernel
// (state S: on a lock, a condition, a wait on the tick, a socket); a running
// or runnable thread (R) or one in uninterruptible I/O (D) is not parked. A
// thread that ended between the listing and the read counts as parked.
bool OthersAsleepNow(std::string* running = nullptr)
{
    thread_local const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return true;
    bool asleep = true;
    char path[64];
    char text[512];
    while (asleep) {
        const dirent* entry = readdir(tasks);
        if (entry == nullptr) break;
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid == self) continue;
        // By the number read back: the path's length is then bounded.
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        if (got <= 0) continue;
        text[got] = '\0';
        // "tid (comm) S ...": the comm may hold spaces and parentheses.
        const char* paren = std::strrchr(text, ')');
        if (paren == nullptr || paren[1] == '\0' || paren[2] == '\0') continue;
        const char state = paren[2];
        asleep = state == 'S' || state == 'Z' || state == 'X' || state == 'T' || state == 't';
        if (!asleep && running != nullptr) {
            const char* name = std::strchr(text, '(');
            *running = std::string(entry->d_name) + " " + (name != nullptr ? std::string(name, paren + 1) : "");
        }
    }
    closedir(tasks);
    return asleep;
}

} // namespace

bool OtherThreadsParked()
{
    // A thread that another wakes is runnable from the wake on, so one look
    // at every thread finds a chain of hand-offs at the link that runs; the
    // count of waits on the tick, unchanged across the look, shows that no
    // wait began or ended meanwhile.
    const int waiters = platform::FakeClock::Waiters();
    return OthersAsleepNow() && platform::FakeClock::Waiters() == waiters;
}

bool AwaitOtherThreadsParked(uint32_t boundMs)
{
    const ParkBound bound(boundMs);
    for (uint32_t pauseUs = kFirstPauseUs; !OtherThreadsParked(); pauseUs = NextPause(pauseUs)) {
        if (bound.Passed()) {
            WarnNotParked();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    }
    return true;
}

uint32_t FakeMsTakenBy(const std::function<void()>& work, uint32_t maxMs, uint32_t stepMs,
                       const std::function<bool()>& beforeStep)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    uint32_t moved = 0;
    while (!done && moved < maxMs) {
        if (!AwaitParkedUnlessDone(done)) break;
        if (beforeStep && beforeStep() && !AwaitParkedUnlessDone(done)) break;
        platform::FakeClock::Advance(stepMs);
        moved += stepMs;
        platform::FakeClock::AwaitDueWaiters(200);
    }
    if (!done) MoveTickDuring([&] {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }, stepMs);
    worker.join();
    return moved;
}

int SettledTickWaiters(uint32_t quietMs, uint32_t maxMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    int highest = platform::FakeClock::Waiters();
    for (uint32_t quiet = 0; quiet < quietMs && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int now = platform::FakeClock::Waiters();
        if (now > highest) {
            highest = now;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return highest;
}

bool SettledTickSteps::Step() const
{
    platform::FakeClock::Advance(stepMs);
    platform::FakeClock::AwaitDueWaiters(200);
    platform::FakeClock::AwaitWaiters(idleWaiters, 20);
    return settle();
}

bool SettledTickSteps::Run(uint32_t ms) const
{
    for (uint32_t moved = 0; moved < ms; moved += stepMs) {
        // What the last step or the peers' answers set going (an image
        // composed, a message handled, a callback) runs to its next wait
        // before the tick moves again, however slow the machine.
        AwaitOtherThreadsParked(kParkBoundMs);
        if (!Step()) return false;
    }
    return true;
}

bool SettledTickSteps::RunUntil(const std::function<bool()>& done, uint32_t maxMs) const
{
    for (uint32_t moved = 0; moved <= maxMs; moved += stepMs) {
        // `done` is looked at once what the last step set going has parked
        // (the same wait that comes before the next step anyway): a state
        // that a thread still running is about to change does not decide.
        AwaitOtherThreadsParked(kParkBoundMs);
        if (done()) return true;
        if (!Step()) return false;
        if (pauseUs != 0) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    }
    AwaitOtherThreadsParked(kParkBoundMs);
    return done();
}
