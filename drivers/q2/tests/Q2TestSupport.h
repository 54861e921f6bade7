// What the Q2 driver's tests share: a "config.ini" for the driver on the
// simulated plug-ins, waiting in real time for a condition, and the number of
// threads of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "testing/Polling.h"
#include "testing/TextChecks.h"
#include "testing/TickPump.h"

namespace q2 {

/// A "config.ini" for the Q2 driver on SimConnection and SimCalibration with
/// log level Debug and product `product`. Each `...Lines` text (key=value
/// lines ending in "\r\n") is added to its section; `otherSections` ends the
/// file.
struct Q2Config {
    int32_t product = 12;
    std::string systemLines;
    std::string connectionLines;
    std::string sdkLines;
    std::string otherSections;

    std::string Text() const;
};

using ::WaitUntil;

class CDetectorQ2;

/// CreateDetectorT<CDetectorQ2> on `workDir` with the EventRecorder's
/// callback and detector ID 3, its start-up pause passed on a fake tick that
/// is moved along for it (the real tick is back when it returns); null when
/// the creation failed.
CDetectorQ2* CreateQ2Quickly(const std::string& workDir);

/// DestroyDetectorT<CDetectorQ2>, its pauses on the way down passed on the
/// fake tick (moved along from where it stands, or started when the real
/// tick runs); the real tick is back when it returns.
void DestroyQ2Quickly(CDetectorQ2* detector);

using ::ThreadCount;

} // namespace q2
