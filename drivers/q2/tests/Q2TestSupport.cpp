#include "drivers/q2/tests/Q2TestSupport.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include "detector/DetectorExports.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "platform/clock/TickClock.h"
#include "testing/EventRecorder.h"
#include "testing/TickPump.h"

namespace q2 {

std::string Q2Config::Text() const
{
    return "[System]\r\nCfg_ProductNo=" + std::to_string(product) +
           "\r\nCfg_ConnImp=SimConnection\r\nCfg_CaliImp=SimCalibration\r\nCfg_LogLevel=0\r\n" + systemLines +
           "[Connection]\r\nCfg_HostIP=192.168.8.100\r\nCfg_HostPort=4000\r\n" + connectionLines +
           "[SDK]\r\nCfg_TimingOutput=0\r\n" + sdkLines + otherSections;
}

bool WaitUntil(const std::function<bool()>& condition, uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int ThreadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

CDetectorQ2* CreateQ2Quickly(const std::string& workDir)
{
    IDetector* made = nullptr;
    OnMovingFakeTick([&] { made = CreateDetectorT<CDetectorQ2>(workDir.c_str(), &EventRecorder::Callback, 3); });
    return static_cast<CDetectorQ2*>(made);
}

void DestroyQ2Quickly(CDetectorQ2* detector)
{
    OnMovingFakeTick([&] { DestroyDetectorT<CDetectorQ2>(detector); });
}

} // namespace q2
