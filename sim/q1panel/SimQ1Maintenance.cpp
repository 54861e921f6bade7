// The simulated Q1 panel's upkeep side: the restart that follows a reset or
// recover it executed, and the words its temperature and humidity sensors
// answer with. Called with the panel's lock held (handlers) or taking it
// (control calls).
#include "sim/q1panel/SimQ1Panel.h"
#include "sim/q1panel/SimQ1Wire.h"

namespace simq1 {

namespace {

int SensorIndex(uint8_t command) { return command == kCmdReadTemperature ? 0 : command == kCmdReadHumidity ? 1 : -1; }

} // namespace

void CSimQ1Panel::BeginRestart(uint32_t base)
{
    m_sequence.Expect(1);
    if (m_settings.restartMs == 0) return;
    m_restarting = true;
    m_restartUntil = base + m_settings.restartMs;
}

std::vector<uint8_t> CSimQ1Panel::SensorAnswer(uint8_t command) const
{
    std::vector<uint8_t> data;
    const int index = SensorIndex(command);
    if (index < 0) return data;
    for (uint16_t word : m_sensorWords[static_cast<size_t>(index)]) {
        const std::vector<uint8_t> bytes = WordBytes(word);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    return data;
}

bool CSimQ1Panel::SetSensorWords(uint8_t command, const std::array<uint16_t, 5>& words)
{
    const int index = SensorIndex(command);
    if (index < 0) return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_sensorWords[static_cast<size_t>(index)] = words;
    return true;
}

} // namespace simq1
