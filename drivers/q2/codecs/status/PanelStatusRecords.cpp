/*
 * Decodes the panel's status bytes (power, battery, living time, shock log) into records and
 * formats battery and shock data as text. The decoders test the length first and return false with
 * the output untouched when it is too short. Decoded power and link values go into a shared link
 * status, word by word. Shock log entries pass through the date checks and the local time
 * conversion before they are printed, and finished text can be written to a file as UTF-16LE.
 */
#include "drivers/q2/codecs/status/PanelStatusRecords.h"

#include <atomic>
#include <cstdio>

#include <algorithm>
#include <chrono>

#include "framework/util/ByteOrder.h"
#include "framework/util/Format.h"
#include "framework/util/ReplacingFile.h"
#include "platform/clock/WallClock.h"
#include "framework/util/UnicodeText.h"

namespace q2 {

namespace {

/// The characters of raw bytes first..last taken from the last down to the
/// first, ending at the first zero met; a text that is not UTF-8 is empty.
std::string ReversedText(std::span<const uint8_t> raw, size_t first, size_t last)
{
    std::string text;
    // Starting one past the last byte and decrementing inside the test lets the unsigned index
    // reach 0 without wrapping. The bytes 0, 'C', 'B', 'A' give "ABC"; a zero in the last byte
    // gives an empty text.
    for (size_t i = last + 1; i-- > first;) {
        if (raw[i] == 0) break;
        text.push_back(static_cast<char>(raw[i]));
    }
    // Repair leaves well-formed UTF-8 as it is, so a difference means that the bytes were not
    // valid.
    return RepairUtf8(text) == text ? text : std::string();
}

// Gives two lowercase digits per byte, high half first: 0x0A 0xF3 becomes "0af3". The caller must
// make sure that the range lies inside the bytes.
std::string HexDigits(std::span<const uint8_t> raw, size_t first, size_t count)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = first; i < first + count; ++i) {
        text.push_back(kDigits[raw[i] >> 4]);
        text.push_back(kDigits[raw[i] & 0x0F]);
    }
    return text;
}

/// `tm` of a valid panel date-time.
std::tm ToTm(const PanelDateTime& t)
{
    std::tm out{};
    // std::tm counts years from 1900 and months from 0.
    out.tm_year = t.year - 1900;
    out.tm_mon = t.month - 1;
    out.tm_mday = t.day;
    out.tm_hour = t.hour;
    out.tm_min = t.minute;
    out.tm_sec = t.second;
    // A negative value makes mktime work out for itself whether daylight saving time applies on
    // that date.
    out.tm_isdst = -1;
    return out;
}

/// A UTC entry time as the computer's local calendar time: the fields read
/// as a local time, moved by the offset, broken down again. False when the
/// platform cannot convert it.
bool ShownLocal(const PanelDateTime& utc, int64_t offset, PanelDateTime& shown)
{
    std::tm fields = ToTm(utc);
    // mktime takes the UTC fields for local ones, which puts the result off by the zone's offset;
    // adding the offset corrects it. In a zone one hour ahead, 12:00 UTC is read as the instant
    // 11:00 UTC, plus 3600 is 12:00 UTC, and is shown as 13:00.
    const std::time_t t = std::mktime(&fields);
    if (t == static_cast<std::time_t>(-1)) return false;
    const std::time_t moved = static_cast<std::time_t>(static_cast<int64_t>(t) + offset);
    std::tm local{};
    if (localtime_r(&moved, &local) == nullptr) return false;
    // Assigned only after every conversion has succeeded, so on failure the caller keeps the value
    // it had put there.
    shown = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    return true;
}

} // namespace

namespace {

// Writes one field atomically, so that an atomic reader gets the old or the new value and not a
// mix. Relaxed order ties no two fields together: a reader may see a new battery level beside an
// old charging status.
template <class T>
void StoreWord(T& field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

} // namespace

// Leaves the link fields alone, as StoreLinkFields leaves these, so either group can be refreshed
// without undoing the other.
void StorePowerStatus(WifiLinkStatus& status, const PowerStatusRecord& power)
{
    StoreWord(status.batteryExist, power.batteryExist);
    StoreWord(status.batteryRemaining, power.batteryRemaining);
    StoreWord(status.chargingStatus, power.chargingStatus);
    StoreWord(status.sleepIndicator, power.sleepIndicator);
    StoreWord(status.powerWarnStatus, power.powerWarnStatus);
    StoreWord(status.externalPower, power.externalPower);
}

void StoreLinkFields(WifiLinkStatus& status, const WifiLinkStatus& link)
{
    status.linkedAp = link.linkedAp;
    StoreWord(status.networkInterface, link.networkInterface);
    StoreWord(status.workingBand, link.workingBand);
    StoreWord(status.signalIntensity, link.signalIntensity);
    StoreWord(status.linkQuality, link.linkQuality);
    StoreWord(status.txPower, link.txPower);
}

bool DecodePowerStatus(std::span<const uint8_t> b, PowerStatusRecord& out)
{
    if (b.size() < kPowerStatusRecordSize) return false;
    // 0xFF in the first byte means no battery; any other value is the remaining charge itself.
    const bool noBattery = b[0] == 0xFF;
    out.batteryExist = noBattery ? 0 : 1;
    out.batteryRemaining = noBattery ? 0 : b[0];
    out.chargingStatus = b[1];
    // Byte 3 outranks byte 2: with both set the result is 2, with byte 2 alone 1.
    out.powerWarnStatus = b[3] != 0 ? 2 : b[2] != 0 ? 1 : 0;
    out.sleepIndicator = b[4];
    out.externalPower = b[5];
    return true;
}

bool DecodeBatteryInfo(std::span<const uint8_t> raw, BatteryInfoRecord& r)
{
    if (raw.size() < kBatteryInfoRecordSize) return false;
    r.serialNumber = ReversedText(raw, 0, 31);
    const uint16_t kelvin = ReadLe16(raw.data() + 32);
    // The raw value is in tenths of a kelvin: 2981 gives 298.1 - 273.15 = 24.95 degrees. A raw 0
    // is kept as 0 instead of becoming -273.15.
    r.temperature = kelvin == 0 ? 0.0f : static_cast<float>(kelvin / 10.0 - 273.15);
    r.voltage = ReadLe16(raw.data() + 34);
    // The cast restores the sign before widening: 0xFF38 is -200 mA, not 65336.
    r.current = static_cast<int16_t>(ReadLe16(raw.data() + 36));
    r.avgCurrent = static_cast<int16_t>(ReadLe16(raw.data() + 38));
    r.relativeStateOfCharge = raw[40];
    r.absoluteStateOfCharge = raw[41];
    r.remainingCapacity = ReadLe16(raw.data() + 42);
    r.fullChargeCapacity = ReadLe16(raw.data() + 44);
    r.runTimeToEmpty = ReadLe16(raw.data() + 46);
    r.avgTimeToEmpty = ReadLe16(raw.data() + 48);
    r.avgTimeToFull = ReadLe16(raw.data() + 50);
    r.chargingCurrent = ReadLe16(raw.data() + 52);
    r.chargingVoltage = ReadLe16(raw.data() + 54);
    r.cycleCount = ReadLe16(raw.data() + 56);
    r.designCapacity = ReadLe16(raw.data() + 58);
    r.designVoltage = ReadLe16(raw.data() + 60);
    r.manufacturerCode = raw[62];
    // The single byte at 62 puts this and the later words on odd offsets, so they must be read
    // bytewise and not through a cast pointer.
    r.manufactureDate = ReadLe16(raw.data() + 63);
    r.deviceName = ReversedText(raw, 65, 80);
    r.cellVoltage4 = ReadLe16(raw.data() + 81);
    r.cellVoltage3 = ReadLe16(raw.data() + 83);
    r.cellVoltage2 = ReadLe16(raw.data() + 85);
    r.cellVoltage1 = ReadLe16(raw.data() + 87);
    r.chargingStatus = HexDigits(raw, 89, 4);
    r.stateOfHealth = ReadLe16(raw.data() + 93);
    // Bytes 95 to 127, the rest of the 128-byte record.
    r.reserved = HexDigits(raw, 95, 33);
    return true;
}

// Prints the whole record as name=value lines with CR LF between them and none after the last. The
// arguments are matched to the formats by position only, so a new field must be added at the same
// place in both.
std::string FormatBatteryReport(const BatteryInfoRecord& r)
{
    std::string text = FormatWide("[BatteryInfo]\r\nSN=%s\r\nTemperature(degC)=%1.2f\r\nVoltage(mV)=%d\r\nCurrent(mA)=%d\r\n"
                                  "AvgCurrent(mA)=%d\r\nRelatStateCharge(percent)=%d\r\nAbsolStateCharge(percent)=%d\r\n",
                                  r.serialNumber.c_str(), static_cast<double>(r.temperature), r.voltage, r.current,
                                  r.avgCurrent, r.relativeStateOfCharge, r.absoluteStateOfCharge);
    text += FormatWide("RemainCap(mAh)=%d\r\nFullChargeCap(mAh)=%d\r\nRunTimeEmpty(minutes)=%d\r\nAvgTimeEmpty(minutes)=%d\r\n"
                       "AvgTimeFull(minutes)=%d\r\nChargingCur(mA)=%d\r\nChargingVol(mV)=%d\r\nCycleCount(cycles)=%d\r\n"
                       "DesignCap(mAh)=%d\r\nDesignVol(mV)=%d\r\nManufacCode=%d\r\nManufacDate=%d\r\n",
                       r.remainingCapacity, r.fullChargeCapacity, r.runTimeToEmpty, r.avgTimeToEmpty, r.avgTimeToFull,
                       r.chargingCurrent, r.chargingVoltage, r.cycleCount, r.designCapacity, r.designVoltage,
                       r.manufacturerCode, r.manufactureDate);
    text += FormatWide("DeviceName=%s\r\nCellVoltage4(mV)=%d\r\nCellVoltage3(mV)=%d\r\nCellVoltage2(mV)=%d\r\n"
                       "CellVoltage1(mV)=%d\r\nChargingStatus=0x%s\r\nStateOfHealth=%d\r\nReserved=0x%s",
                       r.deviceName.c_str(), r.cellVoltage4, r.cellVoltage3, r.cellVoltage2, r.cellVoltage1,
                       r.chargingStatus.c_str(), r.stateOfHealth, r.reserved.c_str());
    return text;
}

bool DecodeLivingTime(std::span<const uint8_t> record, LivingTimeRecord& out)
{
    if (record.size() < 4) return false;
    out.secondsThisRun = ReadLe32(record.data());
    // A record of 4 to 15 bytes gives only the current run. The totals in `out` then keep their
    // earlier values, so test hasTotals before using them.
    out.hasTotals = record.size() >= 16;
    if (out.hasTotals) {
        out.totalSeconds = ReadLe32(record.data() + 4);
        out.powerOnCount = ReadLe32(record.data() + 8);
        out.powerOffCount = ReadLe32(record.data() + 12);
    }
    return true;
}

// Reads seven bytes without a length test, so the caller must supply them. The year is big-endian,
// unlike the words of the battery record: 0x07 0xE8 is 2024.
PanelDateTime PanelDateTime::From(std::span<const uint8_t> b)
{
    return {ReadBe16(b.data()), b[2], b[3], b[4], b[5], b[6]};
}

bool PanelDateTime::Valid() const
{
    // The ranges are tested before the chrono types are built, because those hold only small
    // values and could turn a wrong number into a plausible one. The calendar test at the end then
    // rejects dates such as 30 February.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31) return false;
    if (hour > 23 || minute > 59 || second > 60) return false;
    return std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                       std::chrono::day{static_cast<unsigned>(day)}}
        .ok();
}

// Counts seconds from 1970-01-01 with no time zone applied: 1970-01-02 00:00:01 gives 86401. Meant
// for a date that passes Valid().
int64_t PanelDateTime::CalendarSeconds() const
{
    const std::chrono::sys_days days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                                     std::chrono::day{static_cast<unsigned>(day)}};
    return int64_t{days.time_since_epoch().count()} * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
}

// Both layouts start with the seven date-time bytes and have the height in their last byte, which
// is what DecodeShockLog relies on.
size_t ShockLogEntrySize(ShockLogLayout layout) { return layout == ShockLogLayout::Plain ? 14 : 8; }

bool DecodeShockLog(std::span<const uint8_t> payload, ShockLogLayout layout, ShockLog& out)
{
    if (payload.empty()) return false;
    const size_t size = ShockLogEntrySize(layout);
    // Keeps the panel's own count, even when fewer entries arrived; the formatters use it to tell
    // an empty log from a cut one.
    out.announced = payload[0];
    out.entries.clear();
    // The first byte is the count, hence the - 1. A 20-byte plain payload announcing 3 entries
    // yields 19 / 14 = 1.
    const size_t whole = std::min<size_t>(payload[0], (payload.size() - 1) / size);
    out.entries.reserve(whole);
    for (size_t i = 0; i < whole; ++i) {
        const std::span<const uint8_t> entry = payload.subspan(1 + i * size, size);
        out.entries.push_back({PanelDateTime::From(entry), entry[size - 1]});
    }
    return true;
}

std::string ShockLogHeader(const std::tm& now)
{
    return FormatWide("Shock Log read out time:%.4d-%.2d-%.2d %.2d:%.2d:%.2d\r\n", now.tm_year + 1900, now.tm_mon + 1,
                      now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
}

std::string FormatPlainShockLog(const ShockLog& log, const std::tm& now, ShockLineStyle style)
{
    std::string text = "\r\n" + ShockLogHeader(now);
    for (size_t i = 0; i < log.entries.size(); ++i) {
        const ShockLogEntry& e = log.entries[i];
        const int index = static_cast<int>(i);
        const PanelDateTime& t = e.time;
        text += style == ShockLineStyle::PaddedHeight
                    ? FormatWide("Shock Log:%2d | %04d-%02d-%02d %02d:%02d:%02d | Height(cm):%3d \r\n", index, t.year,
                                 t.month, t.day, t.hour, t.minute, t.second, e.heightCm)
                    : FormatWide("Shock Log:%2d | %04d-%02d-%02d %02d:%02d:%02d | Height(cm):%d\r\n", index, t.year,
                                 t.month, t.day, t.hour, t.minute, t.second, e.heightCm);
    }
    // Depends on the announced count: a log that announced entries but delivered none shows just
    // the header.
    if (log.announced == 0) text += "<Empty Log>";
    return text;
}

const char* ShockLogLevelTag(uint8_t level)
{
    switch (level) {
    case kShockLevelSafe: return "<SAFE>";
    case kShockLevelHigh: return "<HIGH>";
    case kShockLevelMiddle: return "<MIDDLE>";
    case kShockLevelLow: return "<LOW>";
    default: return "<NODEFINE>";
    }
}

std::string FormatShockLogSection(uint8_t level, const ShockLog& log, int64_t utcOffsetSeconds)
{
    std::string text;
    if (level == kShockLevelHigh) text = "\r\n" + std::string(65, '-') + "\r\nHigh Risk Shock Log\r\n";
    text += ShockLogLevelTag(level);
    text += "\r\n";
    for (size_t i = 0; i < log.entries.size(); ++i) {
        const ShockLogEntry& e = log.entries[i];
        // A date the calendar does not know is shown as stored.
        PanelDateTime shown = e.time;
        // The result can be ignored because a failed conversion leaves the stored time in `shown`.
        if (e.time.Valid()) ShownLocal(e.time, utcOffsetSeconds, shown);
        text += FormatWide("Shock Log:%3d | %04d-%02d-%02d %02d:%02d:%02d | Height(cm):%3d \r\n", static_cast<int>(i),
                           shown.year, shown.month, shown.day, shown.hour, shown.minute, shown.second, e.heightCm);
    }
    if (log.announced == 0) text += "\tEmpty Log\r\n";
    return text;
}

// For a given mode at most one of the low, middle and high levels answers true: mode 1 picks
// middle, and a mode outside 0 to 2 picks none of them.
bool ShockSectionStartsFile(uint8_t level, int32_t showMode)
{
    switch (level) {
    case kShockLevelLow: return showMode == 2;
    case kShockLevelMiddle: return showMode == 1;
    case kShockLevelHigh: return showMode == 0;
    default: return true; // safe, and levels without a meaning
    }
}

std::tm LocalTimeNow()
{
    const std::time_t now = platform::WallClockNow();
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

int64_t UtcOffsetSeconds(std::time_t now)
{
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    // timegm reads the local fields as if they were UTC, so the difference is the offset, daylight
    // saving included: one hour ahead gives 3600.
    return static_cast<int64_t>(timegm(&local)) - static_cast<int64_t>(now);
}

// Puts the low byte of each unit first, so "A" becomes 41 00, and adds no byte order mark or
// terminating zero of its own.
std::vector<uint8_t> ToUtf16LeBytes(const std::string& text)
{
    const std::u16string wide = Utf8ToUtf16(text);
    std::vector<uint8_t> bytes;
    bytes.reserve(wide.size() * 2);
    for (const char16_t c : wide) {
        AppendLe16(bytes, c);
    }
    return bytes;
}

// Replaces the file or appends to it, and sets `why` only on failure. The kind of failure is read
// from the start of the error text, so rewording those messages in the file helpers would change
// the result returned here.
TextFileWrite WriteUtf16LeFile(const std::string& path, const std::string& text, bool truncate, std::string* why)
{
    const std::vector<uint8_t> bytes = ToUtf16LeBytes(text);
    std::string error;
    const bool written = truncate ? WriteFileReplacing(path, bytes.data(), bytes.size(), error)
                                  : AppendFileReplacing(path, bytes.data(), bytes.size(), error);
    if (written) return TextFileWrite::Written;
    if (why != nullptr) *why = error;
    // A refusal or a file that could not be made is one that was not opened.
    const bool opened = error.rfind("refused", 0) != 0 && error.rfind("cannot create", 0) != 0;
    return opened ? TextFileWrite::WriteFailed : TextFileWrite::CannotOpen;
}

} // namespace q2
