// The longer records of successful answers: the panel's clock (command
// 0x0D), the shock sensor thresholds (0x15) and the hardware template
// answers (0xE6). A value the payload does not hold reads 0.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <span>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2Answers.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/q2/proto/Q2FrameKind.h"
#include "drivers/q2/proto/Q2Response.h"
#include "drivers/q2/proto/Q2ResponseReads.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/Attr.h"
#include "framework/util/ByteOrder.h"
#include "platform/clock/WallClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

// The same status byte marks failure in the two-byte answer to setting the clock and in the longer
// answer to reading it, so the length has to be checked first to tell which of the two failed.
constexpr uint8_t kClockReadFailed = kQ2DetailExecuteTimeout;
constexpr uint8_t kClockSetSucceeded = 0x80;
constexpr uint8_t kClockRecord = 0xFF;
constexpr size_t kSetAnswerLength = 2;
// One status byte and seven bytes of date-time: 1 + 7 = 8.
constexpr size_t kLocalClockLength = 8;
// The local record is followed by a second date-time of seven bytes: 8 + 7 = 15.
constexpr size_t kGmtClockLength = 15;

/// A date-time as the panel sends it: year, month and day must form a
/// date; hour, minute and second are taken as they come and carry over.
struct PanelClock {
    int32_t year, month, day, hour, minute, second;

    // Reads seven bytes from offset without a bounds check, so the caller must make sure that
    // offset + 7 does not exceed the payload. The year is big-endian: 0x07 0xE8 gives 2024.
    static PanelClock At(std::span<const uint8_t> p, size_t offset)
    {
        return {ReadBe16(p.data() + offset), p[offset + 2], p[offset + 3], p[offset + 4], p[offset + 5], p[offset + 6]};
    }

    bool Valid() const
    {
        // These limits come before the casts to unsigned below, so a month or day of 0 or one
        // beyond the calendar never reaches the chrono types.
        if (year < 1400 || year > 10000 || month < 1 || month > 12 || day < 1 || day > 31) return false;
        // Catches what the plain ranges let through, such as 31 April or 29 February 2023.
        return std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}}
            .ok();
    }

    /// Seconds since 1970-01-01 00:00:00 of the same calendar (a valid date).
    int64_t Seconds() const
    {
        const std::chrono::sys_days days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                                         std::chrono::day{static_cast<unsigned>(day)}};
        // The products are formed in 64 bits, so years far from 1970 do not overflow. The time
        // fields simply add up: hour 25 on 1970-01-01 gives 90000, which is 01:00 on the next day.
        return int64_t{days.time_since_epoch().count()} * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
    }
};

/// The computer's local calendar time now, as seconds since 1970-01-01
/// 00:00:00 of that calendar.
int64_t LocalSeconds()
{
    const std::time_t now = platform::WallClockNow();
    std::tm local{};
    // Writes into the caller's own buffer instead of the shared one of localtime, so other threads
    // cannot change the fields while they are read.
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections. The result is a
    // calendar count, not Unix time: two hours east of UTC it is 7200 more than UtcSeconds.
    return PanelClock{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                      local.tm_hour,        local.tm_min,     local.tm_sec}
        .Seconds();
}

/// The computer's UTC time now, in seconds since 1970-01-01 00:00:00 UTC.
int64_t UtcSeconds() { return static_cast<int64_t>(platform::WallClockNow()); }

/// A difference of seconds as the client event carries it.
int32_t EventSeconds(int64_t seconds)
{
    // The panel's year may be as low as 1400, some 19.7 billion seconds before the present, so an
    // unclamped cast would wrap and could even change the sign.
    if (seconds > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (seconds < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(seconds);
}

} // namespace

// The payload length tells a set answer from a read answer. Only a failure status writes result;
// in every other case, including a date out of range, it keeps the value the caller gave it.
void CQ2AnswerRecords::Clock(CQ2Response& answer, uint32_t& result)
{
    CLog* log = d.Log.Get();
    const std::span<const uint8_t> p = WholePayload(answer);
    if (p.size() == kSetAnswerLength) {
        if (p[0] == kClockReadFailed) {
            result = fpd::kDetGeneralError;
            if (log != nullptr) log->info("CDetectorQ2::Setting RTC time failed.");
        } else if (p[0] == kClockSetSucceeded && log != nullptr) {
            log->info("CDetectorQ2::Setting RTC time succeed.");
        }
        // A two-byte answer ends here whatever its status, so it is never read as a clock record.
        // An unknown status changes nothing.
        return;
    }
    // Guarantees bytes 0 to 7 for the status test and the first record. Empty and other short
    // payloads end here without an event.
    if (p.size() < kLocalClockLength) return;
    if (p[0] == kClockReadFailed) {
        result = fpd::kDetGeneralError;
        if (log != nullptr) log->info("CDetectorQ2::Read RTC time failed.");
        return;
    }
    if (p[0] != kClockRecord) return;

    // Offset 1 skips the status byte; the record takes bytes 1 to 7.
    const PanelClock local = PanelClock::At(p, 1);
    if (local.Valid()) {
        // Positive when the panel is ahead: 12:00:10 on the panel against 12:00:00 here fires 10.
        // Both sides are local calendar counts, so the time zone cancels out.
        const int32_t diff = EventSeconds(local.Seconds() - LocalSeconds());
        d.FireEvent(ids::Evt_TimeDifference, diff);
        if (log != nullptr)
            log->info("CDetectorQ2::Read RTC time succeed. DateTime: %04d-%02d-%02d %02d:%02d:%02d, differ with "
                      "computer time: %d",
                      local.year, local.month, local.day, local.hour, local.minute, local.second, diff);
    } else {
        // An invalid date counts as second 0, so the client still gets an event, with a large
        // negative difference instead of silence.
        d.FireEvent(ids::Evt_TimeDifference, EventSeconds(-LocalSeconds()));
        if (log != nullptr)
            log->warn("CDetectorQ2::RTC time:%04d-%02d-%02d %02d:%02d:%02d  Out of range.", local.year, local.month,
                      local.day, local.hour, local.minute, local.second);
    }
    // The GMT record is optional and only logged, so without a log there is nothing left to do.
    if (p.size() < kGmtClockLength || log == nullptr) return;
    const PanelClock gmt = PanelClock::At(p, 8);
    if (gmt.Valid())
        log->info("CDetectorQ2::GMT differ with computer time: %d", EventSeconds(gmt.Seconds() - UtcSeconds()));
    else
        log->warn("CDetectorQ2::GMT time:%04d-%02d-%02d %02d:%02d:%02d  Out of range.", gmt.year, gmt.month, gmt.day,
                  gmt.hour, gmt.minute, gmt.second);
}

// The fields are taken in wire order: eight words, two bytes, then six risk words, 18 + 12 = 30
// bytes in all. Moving or removing a read shifts the meaning of all that follow.
void CQ2AnswerRecords::ShockThresholds(CQ2Response& answer)
{
    // Three words that are not used; they are read only to reach the user height.
    for (int i = 0; i < 3; ++i) ReadU16Or0(answer);
    const uint16_t userHeight = ReadU16Or0(answer);
    const uint16_t warrantyHeight = ReadU16Or0(answer);
    for (int i = 0; i < 3; ++i) ReadU16Or0(answer);
    const uint8_t enable = ReadU8Or0(answer);
    const uint8_t state = ReadU8Or0(answer);
    // Written before the risk values are tried, so a shorter answer still updates this attribute.
    d.WriteAttrInt(ids::Attr_RdResult_Shock_Threshold, userHeight);

    // High risk, middle to high, middle risk, low to middle, low risk,
    // safe to low: all six, or none.
    static constexpr int32_t kRiskAttrs[6] = {
        ids::Attr_RdResult_RiskA_Shock_Threshold,   ids::Attr_RdResult_RiskB2A_Shock_Threshold,
        ids::Attr_RdResult_RiskB_Shock_Threshold,   ids::Attr_RdResult_RiskC2B_Shock_Threshold,
        ids::Attr_RdResult_RiskC_Shock_Threshold,   ids::Attr_RdResult_RiskD2C_Shock_Threshold,
    };
    uint16_t risk[6] = {};
    bool all = true;
    // Reading stops at the first value that is missing. With five of the six present, all ends
    // false and no risk attribute is written, so the set is never half new.
    for (uint16_t& value : risk) all = all && answer.ReadU16(value);
    CLog* log = d.Log.Get();
    if (!all) {
        if (log != nullptr)
            log->info("CDetectorQ2::Read shock sensor threshold value:User Height Threshold:%d, Warranty Height "
                      "Threshold:%d, G-Sensor Enable:%d",
                      userHeight, warrantyHeight, enable);
        return;
    }
    // Pairs by index, so the order of kRiskAttrs must stay that of the words in the answer.
    for (size_t i = 0; i < 6; ++i) d.WriteAttrInt(kRiskAttrs[i], risk[i]);
    if (log == nullptr) return;
    // Even indices hold the three risk levels, odd ones the steps between them, which go to the
    // second line.
    log->info("CDetectorQ2::Read shock sensor threshold value:HiRisk Threshold:%d, MiRisk Threshold:%d, LwRisk "
              "Threshold:%d, Sensor Enable:%d, Sensor State:%d",
              risk[0], risk[2], risk[4], enable, state);
    log->info("CDetectorQ2::Read shock sensor threshold value:Middle to High Threshold:%d, Low to Middle "
              "Threshold:%d, Safe to Low Threshold:%d",
              risk[1], risk[3], risk[5]);
}

void CQ2AnswerRecords::Templates(CQ2Response& answer, uint32_t& result)
{
    constexpr uint8_t kFileList = kManageFileList;
    constexpr uint8_t kSelect = kManageFileSelect;
    constexpr uint8_t kTurnOn = kManageFileTurnOn;
    constexpr uint8_t kSelectedIndex = 1;
    constexpr uint8_t kNoSuchFile = kQ2DetailExecuteTimeout;
    constexpr uint8_t kNotReady = kQ2DetailTemplateNotReady;

    const std::span<const uint8_t> p = WholePayload(answer);
    // Widened to unsigned to match the %x of the log lines.
    const unsigned cmd = ByteAt(answer.Cmd());
    CLog* log = d.Log.Get();
    switch (ByteOr0(p, 0)) {
    case kFileList:
        if (ByteOr0(p, 1) == kSelectedIndex) {
            // Success only when the listed index is the one the driver selected; the
            // driver never selects a panel template, so no index (a byte) matches.
            result = fpd::kDetUnknownCommand;
        } else if (ByteOr0(p, 1) == ids::Enm_File_Gain) {
            // In a list answer byte 1 is the file type, 2 the enable flag, 3 the valid index and 4
            // the file count. Bytes 1, 2, 5 after the gain type store enable 1, index 2 and count
            // 5.
            d.WriteAttrInt(ids::Attr_HwTmpl_Gain_Enable, ByteOr0(p, 2));
            d.WriteAttrInt(ids::Attr_HwTmpl_Gain_ValidIndex, ByteOr0(p, 3));
            d.WriteAttrInt(ids::Attr_HwTmpl_Gain_FileCount, ByteOr0(p, 4));
        } else if (ByteOr0(p, 1) == ids::Enm_File_Defect) {
            d.WriteAttrInt(ids::Attr_HwTmpl_Defect_Enable, ByteOr0(p, 2));
            d.WriteAttrInt(ids::Attr_HwTmpl_Defect_ValidIndex, ByteOr0(p, 3));
            d.WriteAttrInt(ids::Attr_HwTmpl_Defect_FileCount, ByteOr0(p, 4));
        }
        break;
    case kSelect:
    case kTurnOn: {
        const bool select = ByteOr0(p, 0) == kSelect;
        // Select and turn-on answers share one layout, with the status in byte 2. It is tested
        // before the file type, so a failed request never changes a valid index.
        if (ByteOr0(p, 2) == kNoSuchFile) {
            result = fpd::kDetCannotOpenFile;
        } else if (ByteOr0(p, 2) == kNotReady) {
            result = fpd::kDetTemplateNotReady;
            if (log != nullptr)
                log->info(select ? "CDetectorQ2[ACK]::[cmd:%x-A]HW calibration template file not ready error"
                                 : "CDetectorQ2[ACK]::[cmd:%x-B]HW calibration template file not ready error",
                          cmd);
        } else if (!select && ByteOr0(p, 1) == ids::Enm_File_Gain) {
            // Only a turn-on stores the index from byte 3; a select that succeeds leaves the
            // attributes as they are.
            d.WriteAttrInt(ids::Attr_HwTmpl_Gain_ValidIndex, ByteOr0(p, 3));
        } else if (!select && ByteOr0(p, 1) == ids::Enm_File_Defect) {
            d.WriteAttrInt(ids::Attr_HwTmpl_Defect_ValidIndex, ByteOr0(p, 3));
        }
        break;
    }
    default:
        break;
    }
}

} // namespace q2
