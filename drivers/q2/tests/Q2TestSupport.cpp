/*
 * Builds the driver's configuration text, and makes and destroys a detector inside
 * OnMovingFakeTick, so that its pauses pass on the fake tick.
 */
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
    // Each added text sits directly before the next section's header, so one without its final
    // line break would swallow that header.
    return "[System]\r\nCfg_ProductNo=" + std::to_string(product) +
           "\r\nCfg_ConnImp=SimConnection\r\nCfg_CaliImp=SimCalibration\r\nCfg_LogLevel=0\r\n" + systemLines +
           "[Connection]\r\nCfg_HostIP=192.168.8.100\r\nCfg_HostPort=4000\r\n" + connectionLines +
           "[SDK]\r\nCfg_TimingOutput=0\r\n" + sdkLines + otherSections;
}

CDetectorQ2* CreateQ2Quickly(const std::string& workDir)
{
    IDetector* made = nullptr;
    OnMovingFakeTick([&] { made = CreateDetectorT<CDetectorQ2>(workDir.c_str(), &EventRecorder::Callback, 3); });
    // A null result stays null through the cast.
    return static_cast<CDetectorQ2*>(made);
}

void DestroyQ2Quickly(CDetectorQ2* detector)
{
    OnMovingFakeTick([&] { DestroyDetectorT<CDetectorQ2>(detector); });
}

} // namespace q2
