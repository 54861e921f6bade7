// What the whole-image-path programs share: CPU clocks, the memcpy of one
// frame they are judged against (as CPU time), waiting for the driver's
// threads, a scratch work directory, and the split of a measured stretch's
// CPU time into the whole process's and the driver's own.
//
// The driver's own CPU time is the process's less that of the simulated
// panel's thread, the benchmark's thread, the background load and whatever
// the client's callback spent on checks of its own: what is left is the
// driver's and the plug-ins' threads (receive, machines, calibration,
// output).
//
// StageSplit splits the driver's CPU time further by stage, clocked at the
// stand-ins' boundaries and on the threads that call the client.
//
// Threads: CpuSplit's and StageSplit's Start and Stop on the benchmark's
// thread; NoteDeliveryThread from the client's callback; the rest from any
// thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>

#include <benchmark/benchmark.h>

#include "benchmarks/BackgroundLoad.h"
#include "benchmarks/MemcpyBaseline.h"

namespace imagepath {

inline double ClockSeconds(clockid_t clock)
{
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double ProcessCpuSeconds() { return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }
using ::ThreadCpuSeconds;
using ::MemcpySeconds;

/// Polls `done` every 2 ms of real time; false when `limit` passed first.
template <typename Condition> bool WaitUntil(Condition done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/// A scratch work directory holding `configIni` as config.ini; removed on
/// destruction unless `keep` (then its path is printed).
class ScratchWorkDir {
public:
    ScratchWorkDir(const char* prefix, const std::string& configIni, bool keep) : m_keep(keep)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder");
        m_path = pattern;
        std::ofstream(m_path / "config.ini", std::ios::binary) << configIni;
    }
    ~ScratchWorkDir()
    {
        if (m_keep) {
            std::cerr << "work directory kept: " << m_path.string() << "\n";
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchWorkDir(const ScratchWorkDir&) = delete;
    ScratchWorkDir& operator=(const ScratchWorkDir&) = delete;
    std::string Path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
    bool m_keep;
};

/// The CPU time of one measured stretch, from Start to Stop.
class CpuSplit {
public:
    /// `panelCpu`: the simulated panel's thread's CPU seconds so far;
    /// `load`: the background load, or null.
    CpuSplit(std::function<double()> panelCpu, BackgroundLoad* load) : m_panelCpu(std::move(panelCpu)), m_load(load)
    {
    }

    void Start()
    {
        m_process = -ProcessCpuSeconds();
        m_own = -ThreadCpuSeconds();
        m_panel = -m_panelCpu();
        m_loadCpu = m_load != nullptr ? -m_load->CpuSeconds() : 0.0;
    }
    void Stop()
    {
        m_process += ProcessCpuSeconds();
        m_own += ThreadCpuSeconds();
        m_panel += m_panelCpu();
        if (m_load != nullptr) m_loadCpu += m_load->CpuSeconds();
    }

    /// The process's CPU seconds, the background load left out.
    double ProcessSeconds() const { return m_process - m_loadCpu; }
    /// The driver's and plug-ins' CPU seconds: also without the panel's
    /// thread, the benchmark's thread and `clientSeconds` the client's
    /// callback spent on its own checks.
    double DriverSeconds(double clientSeconds = 0.0) const
    {
        return std::max(0.0, ProcessSeconds() - m_panel - m_own - clientSeconds);
    }

private:
    std::function<double()> m_panelCpu;
    BackgroundLoad* m_load;
    double m_process = 0.0;
    double m_own = 0.0;
    double m_panel = 0.0;
    double m_loadCpu = 0.0;
};

/// `seconds` per frame over `frames`, in memcpys of one frame (0 without frames).
inline double PerFrameOverMemcpy(double seconds, int64_t frames, double memcpySeconds)
{
    return frames > 0 && memcpySeconds > 0.0 ? seconds / static_cast<double>(frames) / memcpySeconds : 0.0;
}

/// The driver's CPU milliseconds per second of real time while it is
/// connected and no frame comes: its timers, polls and status reads. At a
/// slow frame rate these are charged to the frames, so a per-frame figure
/// is read beside it. Measured over `seconds` of real time.
inline double IdleDriverCpuMsPerSecond(CpuSplit& cpu, double seconds)
{
    cpu.Start();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    cpu.Stop();
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return real > 0.0 ? cpu.DriverSeconds() * 1e3 / real : 0.0;
}

/// The threads that handed an image to the client's callback. The callback
/// marks its thread (NoteDeliveryThread, cheap after the first time); the
/// stage split reads their CPU clocks.
class DeliveryThreads {
public:
    static DeliveryThreads& Instance()
    {
        static DeliveryThreads threads;
        return threads;
    }
    /// From the client's callback; any thread.
    void Note()
    {
        thread_local bool noted = false;
        if (noted) return;
        noted = true;
        clockid_t clock{};
        if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clocks.push_back({clock, ClockSeconds(clock)});
    }
    /// Marks the start of a measure: each thread's CPU seconds so far.
    void Start()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Thread& thread : m_clocks) thread.start = ClockSeconds(thread.clock);
    }
    /// The CPU seconds the marked threads used since Start (a thread marked
    /// in between counts from its first image; one that ended counts 0).
    double SinceStart() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        double seconds = 0.0;
        for (const Thread& thread : m_clocks) {
            timespec t{};
            if (clock_gettime(thread.clock, &t) != 0) continue;
            seconds += std::max(0.0, static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9 - thread.start);
        }
        return seconds;
    }

private:
    struct Thread {
        clockid_t clock;
        double start;
    };
    mutable std::mutex m_mutex;
    std::vector<Thread> m_clocks;
};

inline void NoteDeliveryThread() { DeliveryThreads::Instance().Note(); }

/// Where the driver's CPU time of one measured stretch went, by stage. Each
/// stage is clocked where a frame crosses into or out of code that is not
/// the driver's, with no clock read per packet:
///   receive      the connection's receive thread (or the grabber's frame
///                callback): the packets or frames taken into the driver
///   plug-in      the calibration plug-in's own work (its CorrectImage and
///                its thread outside the driver's sink): not the driver's
///   output       the driver in the plug-in's sink (CorrectFinished): the
///                corrected frame made into the client's image
///   delivery     the threads that call the client with images, less the
///                client's own checks
///   other        the rest of the driver's time: its machines, timers and
///                answers
/// A source that a path lacks is left empty and counts 0.
struct StageSources {
    std::function<double()> receive;
    std::function<double()> plugIn;
    std::function<double()> output;
};

class StageSplit {
public:
    explicit StageSplit(StageSources sources) : m_sources(std::move(sources)) {}

    void Start()
    {
        DeliveryThreads::Instance().Start();
        m_receive = -Read(m_sources.receive);
        m_plugIn = -Read(m_sources.plugIn);
        m_output = -Read(m_sources.output);
    }
    void Stop()
    {
        m_delivery = DeliveryThreads::Instance().SinceStart();
        m_receive += Read(m_sources.receive);
        m_plugIn += Read(m_sources.plugIn);
        m_output += Read(m_sources.output);
    }

    /// The per-frame counters, in memcpys of one frame: stage_receive,
    /// stage_calibration_plugin, stage_output, stage_delivery, stage_other,
    /// and driver_cpu_without_plugin_per_frame_over_memcpy (the driver's CPU
    /// time less the plug-in's own work); and each stage once more in cold
    /// memcpys of the same run (`coldMemcpySeconds`), as
    /// stage_receive_over_cold and so on, with memcpy_cold_ms. `driverSeconds`
    /// is CpuSplit's DriverSeconds (the plug-in included), `clientSeconds`
    /// the client's own checks in its callback.
    void Report(benchmark::State& state, double driverSeconds, double clientSeconds, int64_t frames,
                double memcpySeconds, double coldMemcpySeconds) const
    {
        const double delivery = std::max(0.0, m_delivery - clientSeconds);
        const double withoutPlugIn = std::max(0.0, driverSeconds - m_plugIn);
        const std::pair<const char*, double> stages[] = {
            {"stage_receive", m_receive},
            {"stage_calibration_plugin", m_plugIn},
            {"stage_output", m_output},
            {"stage_delivery", delivery},
            {"stage_other", std::max(0.0, withoutPlugIn - m_receive - m_output - delivery)},
        };
        for (const auto& [name, seconds] : stages) {
            state.counters[name] = PerFrameOverMemcpy(seconds, frames, memcpySeconds);
            state.counters[std::string(name) + "_over_cold"] = PerFrameOverMemcpy(seconds, frames, coldMemcpySeconds);
        }
        state.counters["driver_cpu_without_plugin_per_frame_over_memcpy"] =
            PerFrameOverMemcpy(withoutPlugIn, frames, memcpySeconds);
        state.counters["memcpy_cold_ms"] = coldMemcpySeconds * 1e3;
    }

private:
    static double Read(const std::function<double()>& source) { return source ? source() : 0.0; }

    StageSources m_sources;
    double m_receive = 0.0;
    double m_plugIn = 0.0;
    double m_output = 0.0;
    double m_delivery = 0.0;
};

} // namespace imagepath
