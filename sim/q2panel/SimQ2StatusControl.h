// Test-only control of the simulated Q2 panel's status services, which
// SimConnection.so carries beside the panel itself (SimQ2PanelControl.h):
// the hall sensor, the real-time clock, the shock sensor log and thresholds,
// the Wi-Fi settings write and the Wi-Fi scan. The device-information
// records themselves (battery, power, living time, Wi-Fi) are set through
// ISimQ2PanelControl::SetDeviceInfo; the clock's kind 0x0D is computed here.
//
// Reaching it: the C export SimQ2StatusControl (kSimQ2StatusControlExport)
// of the loaded SimConnection.so gives that of the panel at "q2", and
// SimQ2StatusControlOf (kSimQ2StatusControlOfExport) that of the panel at an
// address. One per panel, living as long as it; call Reset() at the start
// of each test (ISimQ2PanelControl::Reset does not reset it).
//
// Threads: every operation may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace simq2 {

/// A date-time as the panel keeps it.
struct SimQ2DateTime {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    bool operator==(const SimQ2DateTime&) const = default;
};

/// One shock-log entry (UTC in the by-level layout, as stored in the plain one).
struct SimQ2ShockEntry {
    SimQ2DateTime time;
    uint8_t heightCm = 0;
};

/// How the panel answers one shock-log level read.
enum class SimQ2LevelAnswer : int32_t {
    Entries = 0, ///< the level's entries
    Error = 1,   ///< the result byte set with FailShockLevel
    Silent = 2,  ///< no answer
};

class ISimQ2StatusControl {
public:
    /// Back to a new panel: hall 0, clock valid at offset 0, empty logs in
    /// the by-level layout, thresholds zero with the long reply, no scan
    /// networks; the records of what the driver did emptied.
    virtual void Reset() = 0;

    virtual void SetHall(uint8_t value) = 0;
    /// The panel's clock: its local time is the host's local time (of the
    /// process's calendar clock and time zone) plus `offsetSec`; its UTC the
    /// host's UTC plus `offsetSec`. `status` 0xFF is a valid clock; another
    /// value (e.g. 0xB2) answers reads and sets as a failure.
    virtual void SetClock(int32_t offsetSec, uint8_t status) = 0;
    /// The times the driver set (clock set requests), in order.
    virtual std::vector<SimQ2DateTime> TimesSet() const = 0;

    /// Plain: level reads answer every entry of level 0 in 14-byte entries;
    /// by level: each level's own entries in 8-byte entries.
    virtual void SetShockLayout(bool plain) = 0;
    /// The entries of `level` (0, 4, 3, 2); `extraAnnounced` more entries
    /// are counted in the count byte than sent.
    virtual void SetShockLog(uint8_t level, const std::vector<SimQ2ShockEntry>& entries, uint8_t extraAnnounced = 0) = 0;
    /// How reads of `level` are answered; `result` for Error.
    virtual void SetShockLevelAnswer(uint8_t level, SimQ2LevelAnswer answer, uint8_t result = 0xC2) = 0;
    /// The levels the driver asked for, in order.
    virtual std::vector<uint8_t> ShockLevelsRead() const = 0;
    virtual int32_t ShockLogClears() const = 0;

    /// The six thresholds of the last threshold write (as the request
    /// carried them) and the heights of the short reply.
    virtual std::array<uint16_t, 6> Thresholds() const = 0;
    virtual void SetThresholdReply(bool longReply, uint16_t userHeight, uint16_t warrantyHeight) = 0;
    virtual void SetThresholds(const std::array<uint16_t, 6>& thresholds) = 0;

    /// The 900 bytes of each Wi-Fi settings write, in order.
    virtual std::vector<std::vector<uint8_t>> WifiWrites() const = 0;

    /// The requests of these services that broke a layout rule (answered 0xC2).
    virtual std::vector<std::string> Violations() const = 0;

protected:
    ~ISimQ2StatusControl() = default;
};

extern "C" {
typedef ISimQ2StatusControl* (*SimQ2StatusControlFn)();
typedef ISimQ2StatusControl* (*SimQ2StatusControlOfFn)(const char* address);
}

/// Names of the exports of SimConnection.so.
constexpr const char* kSimQ2StatusControlExport = "SimQ2StatusControl";
constexpr const char* kSimQ2StatusControlOfExport = "SimQ2StatusControlOf";

} // namespace simq2
