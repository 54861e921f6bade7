// The panel's status records as the driver takes them in: the device-
// information answer by kind (hall sensor, clock, Wi-Fi status and
// configuration, power, living time, battery), and the shock-log answers,
// which become "ShockLog.txt" in the work directory.
//
// Threads: the waiting action's machine thread (GetAck decodes the parked
// answer). The records bound to attributes are replaced under the attribute
// lock, and the power fields of the link status are stored atomically (the
// heartbeat writes them on the receive thread), so a client's attribute read
// never meets a half-written value.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"
#include "drivers/q2/codecs/status/PanelStatusRecords.h"
#include "drivers/q2/codecs/wifi/WifiRecordCodec.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Answers.h"
#include "framework/util/Base64.h"
#include "platform/clock/WallClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

// Turns the panel's status and shock-log answers into driver state, events, log lines and a text
// file. DecodeDeviceInfo takes the record kind from byte 1 of the payload, checks the length where
// a kind needs it, and passes the whole payload to a CQ2StatusRecords method. That method decodes
// into a local record first and publishes it only when decoding succeeded, so a rejected record
// leaves the earlier values in place. The shock-log answers take a second path: decode, format as
// text, write the file. Their result reports a failed file write and nothing else.
constexpr uint8_t kClockValid = 0xFF;
constexpr const char* kShockLogFile = "ShockLog.txt";

// Takes a non-const reference because std::atomic_ref is built here on the plain field itself.
// Each load is whole by itself, but several loads in a row do not form one snapshot.
template <class T>
T LoadField(T& field)
{
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

// The log prints the clock difference with %d, so it has to fit 32 bits. That covers about 68
// years either way; a panel clock further ahead is logged as 2147483647 instead of wrapping to a
// misleading number.
int32_t ClampSeconds(int64_t seconds)
{
    if (seconds > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (seconds < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(seconds);
}

/// The computer's local (or UTC) calendar time now, as PanelDateTime
/// seconds of that calendar.
int64_t ComputerSeconds(bool utc)
{
    // Both calendars go through PanelDateTime::CalendarSeconds, so that panel and computer times
    // are subtracted on the same scale. std::tm counts years from 1900 and months from 0: tm_year
    // 124 with tm_mon 2 becomes 2024 and 3. If the conversion fails the result is 0, and the
    // logged difference is then the panel's whole calendar time.
    const std::time_t now = platform::WallClockNow();
    std::tm t{};
    if ((utc ? gmtime_r(&now, &t) : localtime_r(&now, &t)) == nullptr) return 0;
    return PanelDateTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}.CalendarSeconds();
}

} // namespace

/// The status records' decoding and the shock-log file, on the detector's
/// public surface.
class CQ2StatusRecords {
public:
    explicit CQ2StatusRecords(CDetectorQ2& detector) : d(detector) {}

    // `need` counts from the start of the payload, header bytes included, not from the start of
    // the record. On false the caller drops the answer; the log line is the only trace of it.
    bool Holds(std::span<const uint8_t> p, size_t need, uint8_t kind)
    {
        if (p.size() >= need) return true;
        if (CLog* log = d.Log.Get())
            log->info("CDetectorQ2::Device information 0x%x of %d bytes is shorter than its %d bytes, ignored.", kind,
                      static_cast<int32_t>(p.size()), static_cast<int32_t>(need));
        return false;
    }

    // Reports only: the panel's times are compared with the computer's and logged, and no
    // attribute or record is changed.
    void Clock(std::span<const uint8_t> p)
    {
        CLog* log = d.Log.Get();
        // The first record byte is a flag: 0xFF means a time follows, and another value is logged
        // as the error. The caller has checked that this one byte exists, no more.
        if (p[kStatusItemRecordOffset] != kClockValid) {
            if (log != nullptr) log->info("CDetectorQ2::Read panel time failed. Error %x", p[kStatusItemRecordOffset]);
            return;
        }
        // The local time starts at byte 3 and the GMT time at byte 10, seven bytes apart. So 10
        // bytes are enough for the first and 17 for both.
        if (p.size() < 10) {
            if (log != nullptr) log->info("CDetectorQ2::Read panel time failed. Length error.");
            return;
        }
        // Everything below serves the log, so without one there is nothing left to do.
        if (log == nullptr) return;
        const PanelDateTime local = PanelDateTime::From(p.subspan(3, kPanelDateTimeSize));
        if (local.Valid())
            log->info("CDetectorQ2::Read Local time succeed. DateTime: %04d-%02d-%02d %02d:%02d:%02d, differ with "
                      "computer time: %d",
                      local.year, local.month, local.day, local.hour, local.minute, local.second,
                      ClampSeconds(local.CalendarSeconds() - ComputerSeconds(false)));
        else
            log->warn("CDetectorQ2::RTC time:%04d-%02d-%02d %02d:%02d:%02d  Out of range.", local.year, local.month,
                      local.day, local.hour, local.minute, local.second);
        // An answer with the local time alone is complete and ends here without a message. The GMT
        // time is compared with the computer's UTC calendar, so the computer's time zone does not
        // enter that difference.
        if (p.size() < 17) return;
        const PanelDateTime gmt = PanelDateTime::From(p.subspan(10, kPanelDateTimeSize));
        if (gmt.Valid())
            log->info("CDetectorQ2::GMT differ with computer time: %d",
                      ClampSeconds(gmt.CalendarSeconds() - ComputerSeconds(true)));
        else
            log->warn("CDetectorQ2::GMT time:%04d-%02d-%02d %02d:%02d:%02d  Out of range.", gmt.year, gmt.month,
                      gmt.day, gmt.hour, gmt.minute, gmt.second);
    }

    void WifiStatus(std::span<const uint8_t> p)
    {
        // A short record is zero-filled.
        std::array<uint8_t, kWifiStatusRecordSize> record{};
        // Relies on DecodeDeviceInfo having checked that the payload reaches the record offset;
        // subspan must not start past the end. An empty record is allowed and gives all zeros, and
        // bytes beyond the record size are cut off.
        const std::span<const uint8_t> r = p.subspan(kStatusItemRecordOffset);
        std::copy_n(r.begin(), std::min(r.size(), record.size()), record.begin());
        d.UpdateWifiLinkStatus(record);
        // The line reads the values back from the shared link status rather than from the local
        // record, each with its own atomic load, so it shows what is stored there at that moment.
        if (CLog* log = d.Log.Get())
            log->info("CDetectorQ2::Get detector wifi working status. Interface: %d | Band: %d | LinkQuality: %d | "
                      "SignalIntensity: %d",
                      LoadField(d.Records().linkStatus.networkInterface), LoadField(d.Records().linkStatus.workingBand),
                      LoadField(d.Records().linkStatus.linkQuality), LoadField(d.Records().linkStatus.signalIntensity));
    }

    // Accepts two lengths of answer: the Wi-Fi block followed by the network block, or the Wi-Fi
    // block alone. The second form leaves the network settings as they were.
    void WifiConfig(std::span<const uint8_t> p)
    {
        const std::span<const uint8_t> r = p.subspan(kStatusItemRecordOffset);
        const CountryChannelDb& db = CountryChannelDb::Process();
        WifiConfigRecord wifi;
        NetworkSettingsRecord net;
        if (r.size() >= kWifiConfigBlockSize + kWifiNetBlockSize) {
            if (!DecodeWifiNetConfig(r.data(), kWifiConfigBlockSize, r.data() + kWifiConfigBlockSize,
                                     kWifiNetBlockSize, wifi, net, db))
                return;
            // The lock is taken only after decoding, so attribute readers wait just for the
            // copies. All four records change under one lock, which keeps the Wi-Fi and network
            // parts of one answer together.
            CAutoLock lock(d.AttrLock());
            d.Records().wifiConfig = wifi;
            d.Records().netSettings = net;
            // The W records are the ones WriteNetworkConfig encodes. Refreshing them makes the
            // next write start from what the panel reported, but it also replaces values placed in
            // them and not yet written.
            d.Records().wifiConfigW = wifi;
            d.Records().netSettingsW = net;
        } else {
            // The decoder gets the real record length, which may exceed one Wi-Fi block while
            // falling short of both blocks.
            if (!DecodeWifiConfig(r.data(), r.size(), wifi, db)) return;
            CAutoLock lock(d.AttrLock());
            d.Records().wifiConfig = wifi;
            d.Records().wifiConfigW = wifi;
        }
        if (CLog* log = d.Log.Get()) log->info("CDetectorQ2::Get detector wifi work mode configuration.");
    }

    void Power(std::span<const uint8_t> p)
    {
        PowerStatusRecord power;
        if (!DecodePowerStatus(p.subspan(kStatusItemRecordOffset), power)) return;
        // Reached only with a fully decoded record. The log line below prints that local record,
        // not the shared fields, so a later heartbeat cannot change what is reported for this
        // answer.
        StorePowerStatus(d.Records().linkStatus, power);
        if (CLog* log = d.Log.Get())
            log->info("CDetectorQ2::Get detector power working status. (Adapter:%d | Exist: %d | Remaining:%d)",
                      power.externalPower, power.batteryExist, power.batteryRemaining);
    }

    void LivingTime(std::span<const uint8_t> p)
    {
        LivingTimeRecord living;
        if (!DecodeLivingTime(p.subspan(kStatusItemRecordOffset), living)) return;
        CLog* log = d.Log.Get();
        // The totals are an optional part: the dispatcher asks for only four record bytes. Without
        // them the three attributes keep their previous values.
        if (living.hasTotals) {
            // Whole hours, rounded down: 7199 seconds give 1, 7200 give 2.
            d.WriteAttrInt(ids::Attr_FD_LifeTime, static_cast<int32_t>(living.totalSeconds / 3600));
            d.WriteAttrInt(ids::Attr_FD_PowerOnCount, static_cast<int32_t>(living.powerOnCount));
            d.WriteAttrInt(ids::Attr_FD_PowerOffCount, static_cast<int32_t>(living.powerOffCount));
            if (log != nullptr)
                log->info("CDetectorQ2::FPD total run %d hours, power on count: %d, power off count: %d.",
                          d.ReadAttrInt(ids::Attr_FD_LifeTime), d.ReadAttrInt(ids::Attr_FD_PowerOnCount),
                          d.ReadAttrInt(ids::Attr_FD_PowerOffCount));
        }
        // Fired with or without totals, and after the attributes are written, so that a client
        // handling the event reads the new totals. The seconds of this run are not stored here;
        // the event and the log carry them. KeepAlive sends the same request, so the event can
        // also come without a client's query.
        d.FireEvent(ids::Evt_LivingTime, static_cast<int32_t>(living.secondsThisRun));
        if (log != nullptr)
            log->info("CDetectorQ2::FPD already run %d seconds this time.", static_cast<int32_t>(living.secondsThisRun));
    }

    void Battery(std::span<const uint8_t> p)
    {
        BatteryInfoRecord battery;
        if (!DecodeBatteryInfo(p.subspan(kStatusItemRecordOffset), battery)) return;
        {
            // The record holds strings, so a reader without the lock could meet one while it is
            // being replaced. The scope ends before the logging, which then runs on the local copy
            // without holding up readers.
            CAutoLock lock(d.AttrLock());
            d.Records().batteryInfo = battery;
        }
        if (CLog* log = d.Log.Get()) {
            log->info("CDetectorQ2::Battery Serial No: %s ", battery.serialNumber.c_str());
            log->info("CDetectorQ2::Battery Temperature: %.2f degC\r\n\tRelative State Of Charge: %d%%\r\n\tAbsolute "
                      "State Of Charge: %d%%\r\n\tRemaining Capacity: %d mAh\r\n\tFull Charge Capacity: %d mAh\r\n\t"
                      "Cycle Count: %d\r\n\tDesign Capacity: %d mAh\r\n\tManufacturer Code: %d\r\n\tDevice Name: %s",
                      static_cast<double>(battery.temperature), battery.relativeStateOfCharge,
                      battery.absoluteStateOfCharge, battery.remainingCapacity, battery.fullChargeCapacity,
                      battery.cycleCount, battery.designCapacity, battery.manufacturerCode, battery.deviceName.c_str());
        }
        LogBatteryInfo(battery);
    }

    /// The battery report, Base64 in the debug log only.
    void LogBatteryInfo(BatteryInfoRecord record)
    {
        CLog* log = d.Log.Get();
        if (log == nullptr) return;
        const std::string text = FormatBatteryReport(record);
        std::string encoded(Base64EncodedLength(text.size()), '\0');
        // Base64Encode is not told how large its target is, so the string must already have its
        // full encoded length.
        Base64Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), encoded.data());
        log->debug("CDetectorQ2::BSC:\r\n\t\t\t\t\t[%s]", encoded.c_str());
    }

    /// Writes `text` as UTF-16LE into "ShockLog.txt", truncating or
    /// appending; false, logged with why, when the file cannot be written
    /// (the task then fails: the client's file is what the task delivers).
    bool WriteShockLogFile(const std::string& text, bool truncate)
    {
        // The file name is appended without a separator, so Attr_WorkDir has to end in one:
        // "/data/" gives "/data/ShockLog.txt".
        const std::string path = d.ReadAttrText(ids::Attr_WorkDir) + kShockLogFile;
        std::string why;
        const TextFileWrite outcome = WriteUtf16LeFile(path, text, truncate, &why);
        CLog* log = d.Log.Get();
        if (outcome == TextFileWrite::CannotOpen) {
            if (log != nullptr)
                log->warn("CDetectorQ2::Cannot open %s, shock log not written: %s", path.c_str(), why.c_str());
            return false;
        }
        if (outcome == TextFileWrite::WriteFailed) {
            if (log != nullptr) log->warn("CDetectorQ2::Writing %s failed: %s", path.c_str(), why.c_str());
            return false;
        }
        return true;
    }

    // False means the payload could not be decoded. Fewer entries than announced is not an error:
    // with 10 announced and 8 present, the mismatch is logged and the 8 are used.
    bool Decode(std::span<const uint8_t> payload, ShockLogLayout layout, ShockLog& out)
    {
        if (!q2::DecodeShockLog(payload, layout, out)) return false;
        if (static_cast<size_t>(out.announced) > out.entries.size())
            if (CLog* log = d.Log.Get())
                log->info("CDetectorQ2::Shock log announces %d items, the answer holds %d.", out.announced,
                          static_cast<int32_t>(out.entries.size()));
        return true;
    }
private:
    // The helper keeps nothing but this reference, so it is made afresh for each answer and must
    // not outlive the detector.
    CDetectorQ2& d;
};

void CDetectorQ2::DecodeDeviceInfo(std::span<const uint8_t> p)
{
    // Covers the read of the kind in byte 1 and each later subspan at the record offset, including
    // that of WifiStatus, which has no length check of its own.
    if (p.size() < kStatusItemRecordOffset) return;
    const uint8_t kind = p[1];
    CQ2StatusRecords r{*this};
    switch (kind) {
    case kStatusItemHallSensor:
        if (!r.Holds(p, kStatusItemRecordOffset + 1, kind)) return;
        WriteAttrInt(ids::Attr_HallSensorValue, p[kStatusItemRecordOffset]);
        if (CLog* log = Log.Get()) log->info("CDetectorQ2::Get detector hall sensor status. (0x%x)", p[kStatusItemRecordOffset]);
        break;
    case kStatusItemClock:
        // Only the flag byte is required here, since a failed clock reading need not carry a time.
        // Clock checks the remaining length itself.
        if (r.Holds(p, kStatusItemRecordOffset + 1, kind)) r.Clock(p);
        break;
    case kStatusItemWifiStatus:
        // No Holds call: short records are valid for this kind and are filled with zeros.
        r.WifiStatus(p);
        break;
    case kStatusItemWifiConfig:
        // Requires the Wi-Fi block only; WifiConfig finds out from the length whether the network
        // block follows.
        if (r.Holds(p, kStatusItemRecordOffset + kWifiConfigBlockSize, kind)) r.WifiConfig(p);
        break;
    case kStatusItemPower:
        if (r.Holds(p, kStatusItemRecordOffset + kPowerStatusRecordSize, kind)) r.Power(p);
        break;
    case kStatusItemLivingTime:
        if (r.Holds(p, kStatusItemRecordOffset + 4, kind)) r.LivingTime(p);
        break;
    case kStatusItemBattery:
        if (r.Holds(p, kStatusItemRecordOffset + kBatteryInfoRecordSize, kind)) r.Battery(p);
        break;
    // An unknown kind is ignored without a log line, and nothing is changed.
    default:
        break;
    }
}

bool CQ2AnswerRecords::ShockLogAnswer(std::span<const uint8_t> payload)
{
    ShockLog shockLog;
    // An answer that cannot be decoded still returns true and leaves an existing file untouched,
    // because false is kept for a file that could not be written.
    if (!CQ2StatusRecords{d}.Decode(payload, ShockLogLayout::Plain, shockLog)) return true;
    const std::string text = FormatPlainShockLog(shockLog, LocalTimeNow());
    if (CLog* log = d.Log.Get()) log->info("CDetectorQ2::Read out user shock sensor log total:%d", shockLog.announced);
    // This layout brings the whole log in one answer, so each reading replaces the file.
    return CQ2StatusRecords{d}.WriteShockLogFile(text, true);
}

// Handles one level of a reading that spans several answers, each adding its section to the same
// file.
bool CQ2AnswerRecords::ShockLogAnswerByLevel(std::span<const uint8_t> payload)
{
    ShockLog shockLog;
    if (!CQ2StatusRecords{d}.Decode(payload, ShockLogLayout::ByLevel, shockLog)) return true;
    // The level comes from the shared state, not from the payload. It must therefore still be the
    // level of the request now being answered, or the section gets the wrong heading.
    const uint8_t level = d.Shared().shockLogLevel.load(std::memory_order_relaxed);
    if (CLog* log = d.Log.Get())
        log->info("CDetectorQ2::Read out user shock sensor log[%s] total:%d", ShockLogLevelTag(level),
                  shockLog.announced);
    // One UTC offset, that of the present moment, is passed for the whole section, whatever the
    // dates of its entries.
    const std::time_t now = platform::WallClockNow();
    std::string text = FormatShockLogSection(level, shockLog, UtcOffsetSeconds(now));
    // This one flag decides both the header and the truncation, which have to agree: the starting
    // section replaces the old file and carries the header, and the others are appended below it.
    // Separating the two could put a header in the middle or leave an older reading above.
    const bool starts = ShockSectionStartsFile(level, d.ReadAttrInt(ids::Cfg_ShockLog_ShowMode));
    if (starts) text = ShockLogHeader(LocalTimeNow()) + text;
    return CQ2StatusRecords{d}.WriteShockLogFile(text, starts);
}

} // namespace q2
