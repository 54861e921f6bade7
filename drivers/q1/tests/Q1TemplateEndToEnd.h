// Q1.so's calibration template flows on the simulated Q1 panel
// (Q1ConnectedPanel.h) and SimCalibration: the plug-in's control, the calls
// the driver made, and the correction option set through config.ini.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "drivers/q1/tests/Q1ConnectedPanel.h"
#include "testing/SimCalibrationLookup.h"

namespace q1::q1test {

// Enm_CorrectOption's software steps.
constexpr int32_t kPreOffset = 0x10000;
constexpr int32_t kPostOffset = 0x20000;
constexpr int32_t kGain = 0x40000;

/// config.ini lines of the [SDK] section that end it with a [Calibration]
/// section selecting `option` as the correction option after the connect.
inline std::string WithCorrectOption(int32_t option, const std::string& sdkLines = "")
{
    return sdkLines + "[Calibration]\r\nCfg_DefaultCorrectOption=" + std::to_string(option) + "\r\n";
}

class Q1TemplateEndToEndTest : public Q1ConnectedPanelTest {
protected:
    /// Connected as Q1ConnectedPanelTest::Connect does, the plug-in's
    /// control taken.
    void ConnectWithPlugin(uint8_t trigger, const std::string& sdkLines = "",
                           const std::vector<std::pair<size_t, uint8_t>>& extra = {})
    {
        ASSERT_NO_FATAL_FAILURE(Connect(trigger, sdkLines, extra));
        m_cali = fpdtest::SimCalibrationControlOf(m_caliLibrary);
        ASSERT_NE(m_cali, nullptr);
    }

    /// The plug-in calls whose text starts with `prefix`.
    int32_t CountCalls(const std::string& prefix)
    {
        const std::vector<std::string> calls = m_cali->Calls();
        return static_cast<int32_t>(
            std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }

    /// The position of the first call `call` made after position `from`, or -1.
    int32_t CallIndex(const std::string& call, int32_t from = 0)
    {
        const std::vector<std::string> calls = m_cali->Calls();
        for (size_t i = static_cast<size_t>(std::max(from, 0)); i < calls.size(); ++i)
            if (calls[i] == call) return static_cast<int32_t>(i);
        return -1;
    }

    int32_t CountEvents(int32_t eventId) { return static_cast<int32_t>(m_client.CountOf(eventId)); }

    sysutil::sysdll m_caliLibrary;
    ISimCalibrationControl* m_cali = nullptr;
};

} // namespace q1::q1test
