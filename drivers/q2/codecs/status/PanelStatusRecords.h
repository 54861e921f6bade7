// The panel's small status records as they arrive in device-information
// answers, heartbeat items and shock-log answers, decoded into plain values,
// and the texts the driver makes of them: the battery report and the
// "ShockLog.txt" sections. Multi-byte numbers are little-endian except the
// years of date-times (big-endian); the battery's serial number and device
// name are stored last character first.
//
// Every decoder checks the record against the bytes it is given and refuses
// (false, output untouched) a record that is too short.
//
// Stateless; any thread. The local-time conversions use the process's time
// zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "drivers/q2/codecs/wifi/WifiRecords.h"
#include "drivers/q2/codecs/status/BatteryInfoRecord.h"

namespace q2 {

/// The panel's status items: the kind byte of a device-information answer
/// (payload byte 1, the kind its request asked for) and the item byte that
/// starts a heartbeat push. A code names its record whichever carries it.
inline constexpr uint8_t kStatusItemHallSensor = 0x0C;  ///< one byte
inline constexpr uint8_t kStatusItemClock = 0x0D;       ///< real-time clock record
inline constexpr uint8_t kStatusItemGcuState = 0x27;    ///< heartbeat: the GCU's online state, one byte
inline constexpr uint8_t kStatusItemWifiStatus = 0x61;  ///< Wi-Fi status record (kWifiStatusRecordSize)
inline constexpr uint8_t kStatusItemWifiConfig = 0x62;  ///< Wi-Fi configuration record (WifiRecordCodec.h)
inline constexpr uint8_t kStatusItemPower = 0x63;       ///< power status record
inline constexpr uint8_t kStatusItemLivingTime = 0x65;  ///< living-time record
inline constexpr uint8_t kStatusItemBattery = 0x70;     ///< battery information record
inline constexpr uint8_t kStatusItemTemperature = 0x78; ///< heartbeat: a big-endian 16-bit temperature
/// Where a device-information answer's record starts in its payload: after
/// the group byte and the item byte (StatusItemRequests.h).
inline constexpr size_t kStatusItemRecordOffset = 2;

inline constexpr size_t kPowerStatusRecordSize = 6;
inline constexpr size_t kBatteryInfoRecordSize = 128;
inline constexpr size_t kPanelDateTimeSize = 7;

/// The power status record (6 bytes) as the link status keeps it.
struct PowerStatusRecord {
    int32_t batteryExist = 0;
    int32_t batteryRemaining = 0;
    int32_t chargingStatus = 0;
    int32_t powerWarnStatus = 0; ///< 2 second flag, 1 first flag only, 0 none
    int32_t sleepIndicator = 0;
    int32_t externalPower = 0;
};

bool DecodePowerStatus(std::span<const uint8_t> record, PowerStatusRecord& out);

/// Stores the power fields into the link status the driver keeps, each
/// word atomically: the attributes bound to them are read without a lock,
/// and another thread may store them too.
void StorePowerStatus(WifiLinkStatus& status, const PowerStatusRecord& power);
/// Stores the panel's link fields (network name, band, signal, quality,
/// transmit power, interface) of `link` into `status`, the words
/// atomically; the caller holds the lock the name is read under.
void StoreLinkFields(WifiLinkStatus& status, const WifiLinkStatus& link);

/// The 128-byte battery information record, every field of `record`.
bool DecodeBatteryInfo(std::span<const uint8_t> raw, BatteryInfoRecord& record);

/// The "[BatteryInfo]" text of a record, CR LF between the lines.
std::string FormatBatteryReport(const BatteryInfoRecord& record);

/// The living-time record of a device-information answer.
struct LivingTimeRecord {
    uint32_t secondsThisRun = 0;
    bool hasTotals = false; ///< the answer held the three totals
    uint32_t totalSeconds = 0;
    uint32_t powerOnCount = 0;
    uint32_t powerOffCount = 0;
};

/// `record`: the record bytes (answer payload from byte 2). Needs the first
/// 4 bytes; the totals are read only from 16 record bytes (18 payload bytes).
bool DecodeLivingTime(std::span<const uint8_t> record, LivingTimeRecord& out);

/// A date-time of the panel: year (big-endian), month, day, hour, minute,
/// second.
struct PanelDateTime {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;

    /// The 7 bytes at the start of `bytes` (which must hold them).
    static PanelDateTime From(std::span<const uint8_t> bytes);
    /// A calendar date with hour 0-23, minute 0-59 and second 0-60.
    bool Valid() const;
    /// Seconds since 1970-01-01 00:00:00 of the same calendar (valid ones).
    int64_t CalendarSeconds() const;
};

/// One entry of a shock log.
struct ShockLogEntry {
    PanelDateTime time;
    int32_t heightCm = 0;
};

/// The levels of a by-level shock log, which the read request names; 1 and
/// values above 4 are no level.
inline constexpr uint8_t kShockLevelSafe = 0;
inline constexpr uint8_t kShockLevelHigh = 2;
inline constexpr uint8_t kShockLevelMiddle = 3;
inline constexpr uint8_t kShockLevelLow = 4;

enum class ShockLogLayout {
    Plain,   ///< 14-byte entries, times as stored
    ByLevel, ///< 8-byte entries, times in UTC
};

struct ShockLog {
    int32_t announced = 0;              ///< the entry count byte
    std::vector<ShockLogEntry> entries; ///< the entries wholly in the payload
};

/// Entry bytes of a layout.
size_t ShockLogEntrySize(ShockLogLayout layout);

/// The entries of a shock-log payload that lie wholly inside it (never more
/// than announced). False for an empty payload.
bool DecodeShockLog(std::span<const uint8_t> payload, ShockLogLayout layout, ShockLog& out);

/// How the entries of a plain-layout log are written: Brisa pads the height
/// to three places and ends with a blank; Corvo writes it as it is.
enum class ShockLineStyle {
    PaddedHeight, ///< "... | Height(cm):%3d \r\n"
    PlainHeight,  ///< "... | Height(cm):%d\r\n"
};

/// The whole plain-layout file text; `now` is the computer's local time.
std::string FormatPlainShockLog(const ShockLog& log, const std::tm& now,
                                ShockLineStyle style = ShockLineStyle::PaddedHeight);

/// The section of one level of a by-level log: tag line, entries shown in
/// local time (`utcOffsetSeconds`: local minus UTC, taken once), or the
/// empty mark. Without the file header.
std::string FormatShockLogSection(uint8_t level, const ShockLog& log, int64_t utcOffsetSeconds);

/// The tag a level's section is logged with ("<SAFE>", "<LOW>", ...).
const char* ShockLogLevelTag(uint8_t level);

/// The header of a file that a section starts: "Shock Log read out
/// time:..." with `now` (the computer's local time) and CR LF.
std::string ShockLogHeader(const std::tm& now);

/// True when the section of `level` starts the file under `showMode`.
bool ShockSectionStartsFile(uint8_t level, int32_t showMode);

/// The process's calendar clock now (platform::WallClockNow) as local time.
std::tm LocalTimeNow();

/// Local time minus UTC at `now`, in whole seconds.
int64_t UtcOffsetSeconds(std::time_t now);

/// Text (ASCII or UTF-8) as UTF-16LE bytes without a terminator.
std::vector<uint8_t> ToUtf16LeBytes(const std::string& text);

/// How writing a text file went.
enum class TextFileWrite { Written, CannotOpen, WriteFailed };

/// `text` as UTF-16LE (no byte-order mark, line ends as they are) into the
/// file at `path`, created or truncated (`truncate`) or appended to, through
/// the kit's replacing writer: a link, FIFO or folder at `path` is refused
/// and left as it is. On failure `why` (when given) names the file and the
/// reason.
TextFileWrite WriteUtf16LeFile(const std::string& path, const std::string& text, bool truncate,
                               std::string* why = nullptr);

} // namespace q2
