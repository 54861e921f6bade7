// A simulated panel's records of the traffic: the log (one entry per frame,
// at most a set number, the oldest dropped first) and the rules the driver
// broke. Shared by the panel families, with the small texts their entries use.
//
// Not thread-safe (the panel's lock guards it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/common/SimLog.h"

namespace simcore {

class CSimPanelLog {
public:
    /// Adds `entry`, keeping the newest `maxEntries` (at least one).
    void Append(SimLogEntry entry, size_t maxEntries);
    /// Drops the oldest entries beyond `maxEntries`.
    void Trim(size_t maxEntries);
    /// Records a broken rule (up to a bound, beyond which they are dropped).
    void AddViolation(const std::string& text);
    std::vector<SimLogEntry> Entries() const { return std::vector<SimLogEntry>(m_entries.begin(), m_entries.end()); }
    const std::vector<std::string>& Violations() const { return m_violations; }
    size_t Size() const { return m_entries.size(); }
    void Clear();

private:
    std::deque<SimLogEntry> m_entries;
    std::vector<std::string> m_violations;
};

/// "0x%02X" of `value`.
std::string HexText(uint32_t value);
/// The parts, "; "-separated.
std::string JoinNotes(const std::vector<std::string>& parts);
/// The first 64 bytes, as a log entry keeps a frame's bytes.
std::vector<uint8_t> LoggedHead(const std::vector<uint8_t>& bytes);

} // namespace simcore
