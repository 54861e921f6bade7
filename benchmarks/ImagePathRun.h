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
// Threads: CpuSplit's Start and Stop on the benchmark's thread; the rest
// from any thread.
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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

} // namespace imagepath
