// The panel's status services: the hall sensor (0x0C), the real-time clock
// (0x0D, and kind 0x0D of the device information), the shock sensor log
// (0x0E read by level, 0x0F clear), the shock thresholds (0x13 write, 0x15
// read) and the Wi-Fi settings write (0x62, read back as device information
// 0x62).
// One group per panel (CSimQ2Panel::Group); the test's control of a panel's
// group is the export SimQ2StatusControl (the panel at "q2") or
// SimQ2StatusControlOf (the panel at an address).
#include "sim/q2panel/handlers/StatusHandlers.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>

#include "fpd/FpdPluginExport.h"
#include "framework/util/ByteOrder.h"
#include "platform/clock/WallClock.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2StatusControl.h"
#include "sim/q2panel/SimQ2Wire.h"
#include "sim/common/SimStatusItems.h"

namespace simq2 {

namespace {

using namespace simq2;

// Each command byte is bound at load time to a free function, which finds the StatusPanel group of
// the panel in the exchange and forwards to its method of the same name. A handler checks the
// payload size first; a bad request is recorded as a violation and answered with the parameter
// error, leaving the stored values as they were. Otherwise it answers from, or records into,
// fields that the test sets and reads through the ISimQ2StatusControl side of the same object.
// Both sides meet on one mutex inside the group, which the control methods take without the
// panel's lock.
constexpr uint8_t kCmdHall = 0x0C;
constexpr uint8_t kCmdClock = 0x0D;
constexpr uint8_t kCmdShockLog = 0x0E;
constexpr uint8_t kCmdClearShockLog = 0x0F;
constexpr uint8_t kCmdWriteThresholds = 0x13;
constexpr uint8_t kCmdReadThresholds = 0x15;
constexpr uint8_t kCmdWriteWifi = 0x62;
constexpr uint8_t kClockValid = 0xFF;
constexpr uint8_t kClockSetOk = 0x80;
constexpr size_t kDateTimeBytes = 7;
// Seven lead bytes and six big-endian 16-bit thresholds: 7 + 6 * 2 = 19.
constexpr size_t kThresholdRequest = 19;
constexpr size_t kWifiWriteBytes = 900;

// Holds one panel's status values together with what the handlers recorded. The mutex is not
// recursive, so a method that holds it must not call Violation, Copy, Locked or ClockRecord, each
// of which locks it again.
class StatusPanel final : public ISimQ2StatusControl {
public:
    explicit StatusPanel(CSimQ2Panel&) { Reset(); }

    // Brings back the same values as the member initialisers and drops everything recorded. A new
    // field needs a line here too, or its value survives from one test into the next.
    void Reset() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hall = 0;
        m_clockOffset = 0;
        m_clockStatus = kClockValid;
        m_timesSet.clear();
        m_plain = false;
        m_logs.clear();
        m_extra.clear();
        m_levelAnswers.clear();
        m_levelsRead.clear();
        m_clears = 0;
        m_thresholds = {};
        m_longThresholds = true;
        m_userHeight = 0;
        m_warrantyHeight = 0;
        m_wifiWrites.clear();
        m_violations.clear();
    }

    void SetHall(uint8_t value) override { Locked([&] { m_hall = value; }); }
    void SetClock(int32_t offsetSec, uint8_t status) override
    {
        Locked([&] {
            m_clockOffset = offsetSec;
            m_clockStatus = status;
        });
    }
    std::vector<SimQ2DateTime> TimesSet() const override { return Copy(m_timesSet); }
    void SetShockLayout(bool plain) override { Locked([&] { m_plain = plain; }); }
    // The extra count is added to the announced number of entries without adding entries, so a
    // test can make the count byte disagree with the data that follows.
    void SetShockLog(uint8_t level, const std::vector<SimQ2ShockEntry>& entries, uint8_t extraAnnounced) override
    {
        Locked([&] {
            m_logs[level] = entries;
            m_extra[level] = extraAnnounced;
        });
    }
    // A scripted answer stays in force for its level until it is replaced or Reset runs; the
    // result byte is used for the Error answer.
    void SetShockLevelAnswer(uint8_t level, SimQ2LevelAnswer answer, uint8_t result) override
    {
        Locked([&] { m_levelAnswers[level] = {answer, result}; });
    }
    std::vector<uint8_t> ShockLevelsRead() const override { return Copy(m_levelsRead); }
    int32_t ShockLogClears() const override { return Copy(m_clears); }
    std::array<uint16_t, 6> Thresholds() const override { return Copy(m_thresholds); }
    void SetThresholdReply(bool longReply, uint16_t userHeight, uint16_t warrantyHeight) override
    {
        Locked([&] {
            m_longThresholds = longReply;
            m_userHeight = userHeight;
            m_warrantyHeight = warrantyHeight;
        });
    }
    void SetThresholds(const std::array<uint16_t, 6>& thresholds) override { Locked([&] { m_thresholds = thresholds; }); }
    std::vector<std::vector<uint8_t>> WifiWrites() const override { return Copy(m_wifiWrites); }
    std::vector<std::string> Violations() const override { return Copy(m_violations); }

    // --- The handlers' side (the panel's lock held) -------------------------

    void Violation(const std::string& text) { Locked([&] { m_violations.push_back(text); }); }

    // Builds 15 bytes: the status, then local time and UTC at 7 bytes each. It takes the mutex
    // itself, so callers must not hold it.
    std::vector<uint8_t> ClockRecord()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<uint8_t> record = {m_clockStatus};
        // One instant feeds both conversions, so the two times differ just by the time zone. An
        // offset of -3600 makes the panel's clock run an hour behind.
        const std::time_t panelNow = platform::WallClockNow() + m_clockOffset;
        std::tm local{};
        std::tm utc{};
        localtime_r(&panelNow, &local);
        gmtime_r(&panelNow, &utc);
        AppendTime(record, local);
        AppendTime(record, utc);
        return record;
    }

    void HandleHall(CSimQ2Exchange& exchange) { exchange.Answer(kResultOk, {Copy(m_hall)}); }

    void HandleClock(CSimQ2Exchange& exchange)
    {
        const std::vector<uint8_t>& p = exchange.Request().payload;
        if (p.size() != kDateTimeBytes) {
            Violation("0x0D: the clock request is not 7 bytes");
            exchange.Answer(kResultParameterError);
            return;
        }
        // Seven zero bytes mean a read; anything else of that length is a time to set. The read is
        // served before the lock below, because ClockRecord takes the same mutex.
        const bool read = std::all_of(p.begin(), p.end(), [](uint8_t b) { return b == 0; });
        if (read) {
            exchange.Answer(kResultOk, ClockRecord());
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // With a status other than valid the set is still answered with the OK result, but the
        // payload carries that status and the time is not recorded.
        if (m_clockStatus != kClockValid) {
            exchange.Answer(kResultOk, {m_clockStatus, 0});
            return;
        }
        // The time is recorded for the test and the clock itself does not move: later reads still
        // follow m_clockOffset. Bytes 07 E8 03 0F 0C 1E 00 give the year 2024, then 3, 15, 12, 30
        // and 0.
        m_timesSet.push_back({ReadBe16(p.data()), p[2], p[3], p[4], p[5], p[6]});
        exchange.Answer(kResultOk, {kClockSetOk, 0});
    }

    void HandleShockLog(CSimQ2Exchange& exchange)
    {
        const std::vector<uint8_t>& p = exchange.Request().payload;
        if (p.size() != 2) {
            Violation("0x0E: the shock-log request is not 2 bytes");
            exchange.Answer(kResultParameterError);
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint8_t level = p[0];
        // Recorded before the scripted answers are looked up, so reads that end in silence or an
        // error are listed too.
        m_levelsRead.push_back(level);
        const auto answer = m_levelAnswers.find(level);
        // Returning without an answer leaves the request unanswered, which is how silence is
        // played.
        if (answer != m_levelAnswers.end() && answer->second.first == SimQ2LevelAnswer::Silent) return;
        if (answer != m_levelAnswers.end() && answer->second.first == SimQ2LevelAnswer::Error) {
            exchange.Answer(answer->second.second);
            return;
        }
        // In the plain layout every level reads the log stored under level 0, while the scripted
        // answers above still go by the level asked for.
        const uint8_t source = m_plain ? 0 : level;
        const std::vector<SimQ2ShockEntry>& entries = m_logs[source];
        const size_t count = std::min<size_t>(entries.size(), 255);
        // The count is one byte, so both the entries sent and the number announced stop at 255.
        // Three entries with an extra of 2 announce 5 and send 3; the sum is formed as size_t, so
        // 254 + 5 is capped at 255 instead of wrapping to 3.
        std::vector<uint8_t> payload = {static_cast<uint8_t>(std::min<size_t>(count + m_extra[source], 255))};
        for (size_t i = 0; i < count; ++i) {
            const SimQ2ShockEntry& e = entries[i];
            AppendBe16(payload, static_cast<uint16_t>(e.time.year));
            for (int32_t v : {e.time.month, e.time.day, e.time.hour, e.time.minute, e.time.second})
                payload.push_back(static_cast<uint8_t>(v));
            // An entry takes 8 bytes (year 2, five single bytes, height 1), or 14 with this
            // filler, which sits between the time and the height.
            if (m_plain) payload.insert(payload.end(), 6, 0x5A); // bytes a driver does not read
            payload.push_back(e.heightCm);
        }
        exchange.Answer(kResultOk, payload);
    }

    void HandleClearShockLog(CSimQ2Exchange& exchange)
    {
        Locked([&] {
            m_logs.clear();
            ++m_clears;
        });
        exchange.Answer(kResultOk);
    }

    void HandleWriteThresholds(CSimQ2Exchange& exchange)
    {
        const std::vector<uint8_t>& p = exchange.Request().payload;
        static constexpr uint8_t kLead[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x30};
        // The size is tested first, so the comparison of the lead bytes cannot run past a short
        // payload.
        if (p.size() != kThresholdRequest || !std::equal(std::begin(kLead), std::end(kLead), p.begin())) {
            Violation("0x13: the threshold request is not FF FF FF FF FF 41 30 and six thresholds");
            exchange.Answer(kResultParameterError);
            return;
        }
        Locked([&] {
            // Threshold i starts at byte 7 + 2 * i: the first at 7, the last at 17, ending with
            // the 19-byte request.
            for (size_t i = 0; i < 6; ++i) m_thresholds[i] = ReadBe16(p.data() + 7 + 2 * i);
        });
        exchange.Answer(kResultOk);
    }

    // The reply is 18 bytes: 6 zeros, two heights of 2 bytes, 6 zeros and two single bytes. The
    // long form appends the six thresholds, making 30.
    void HandleReadThresholds(CSimQ2Exchange& exchange)
    {
        std::vector<uint8_t> payload;
        std::lock_guard<std::mutex> lock(m_mutex);
        payload.insert(payload.end(), 6, 0);
        AppendBe16(payload, m_userHeight);
        AppendBe16(payload, m_warrantyHeight);
        payload.insert(payload.end(), 6, 0);
        payload.push_back(1); // sensor enabled
        payload.push_back(0); // sensor state
        if (m_longThresholds)
            for (uint16_t t : m_thresholds) AppendBe16(payload, t);
        exchange.Answer(kResultOk, payload);
    }

    void HandleWriteWifi(CSimQ2Exchange& exchange)
    {
        const std::vector<uint8_t>& p = exchange.Request().payload;
        if (p.size() != kWifiWriteBytes) {
            Violation("0x62: the Wi-Fi settings write is not 900 bytes");
            exchange.Answer(kResultParameterError);
            return;
        }
        // The mutex is released before the panel is called; the write is kept for the test, and
        // the same bytes become the device information that a later read returns.
        Locked([&] { m_wifiWrites.push_back(p); });
        exchange.Panel().SetDeviceInfo(simcommon::kItemWifiSettings, p);
        exchange.Answer(kResultOk);
    }

private:
    // Runs f under the mutex; f must touch the fields directly and not call another locking
    // method.
    template <class F>
    void Locked(F f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        f();
    }
    // The return value is built before the guard releases the mutex, so the caller gets a
    // consistent copy. Passing a field by reference is fine, as it is read under the lock.
    template <class T>
    T Copy(const T& value) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return value;
    }

    static void AppendTime(std::vector<uint8_t>& out, const std::tm& t)
    {
        // struct tm counts years from 1900 and months from 0: tm_year 124 becomes 2024, sent as 07
        // E8, and tm_mon 0 becomes 1.
        AppendBe16(out, static_cast<uint16_t>(t.tm_year + 1900));
        for (int v : {t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}) out.push_back(static_cast<uint8_t>(v));
    }

    // Mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    uint8_t m_hall = 0;
    int32_t m_clockOffset = 0;
    uint8_t m_clockStatus = kClockValid;
    std::vector<SimQ2DateTime> m_timesSet;
    bool m_plain = false;
    std::map<uint8_t, std::vector<SimQ2ShockEntry>> m_logs;
    std::map<uint8_t, uint8_t> m_extra;
    std::map<uint8_t, std::pair<SimQ2LevelAnswer, uint8_t>> m_levelAnswers;
    std::vector<uint8_t> m_levelsRead;
    int32_t m_clears = 0;
    std::array<uint16_t, 6> m_thresholds{};
    bool m_longThresholds = true;
    uint16_t m_userHeight = 0;
    uint16_t m_warrantyHeight = 0;
    std::vector<std::vector<uint8_t>> m_wifiWrites;
    std::vector<std::string> m_violations;
};

// Looks the group up through the exchange's panel, so two panels keep separate status values.
StatusPanel& Of(CSimQ2Exchange& e) { return e.Panel().Group<StatusPanel>(); }
void HandleHall(CSimQ2Exchange& e) { Of(e).HandleHall(e); }
void HandleClock(CSimQ2Exchange& e) { Of(e).HandleClock(e); }
void HandleShockLog(CSimQ2Exchange& e) { Of(e).HandleShockLog(e); }
void HandleClearShockLog(CSimQ2Exchange& e) { Of(e).HandleClearShockLog(e); }
void HandleWriteThresholds(CSimQ2Exchange& e) { Of(e).HandleWriteThresholds(e); }
void HandleReadThresholds(CSimQ2Exchange& e) { Of(e).HandleReadThresholds(e); }
void HandleWriteWifi(CSimQ2Exchange& e) { Of(e).HandleWriteWifi(e); }

// These objects exist for their constructors, which run during static initialisation; without its
// object a command has no handler from here.
const SimQ2HandlerRegistration kHall(kCmdHall, &HandleHall);
const SimQ2HandlerRegistration kClock(kCmdClock, &HandleClock);
const SimQ2HandlerRegistration kShockLog(kCmdShockLog, &HandleShockLog);
const SimQ2HandlerRegistration kClearShockLog(kCmdClearShockLog, &HandleClearShockLog);
const SimQ2HandlerRegistration kWriteThresholds(kCmdWriteThresholds, &HandleWriteThresholds);
const SimQ2HandlerRegistration kReadThresholds(kCmdReadThresholds, &HandleReadThresholds);
const SimQ2HandlerRegistration kWriteWifi(kCmdWriteWifi, &HandleWriteWifi);

} // namespace

// Lets the device-information reply carry the same clock, offset and status as command 0x0D.
std::vector<uint8_t> SimQ2ClockRecord(CSimQ2Panel& panel) { return panel.Group<StatusPanel>().ClockRecord(); }

extern "C" {

// Exceptions are turned into a null pointer so that none leaves the C interface; the caller must
// check for null.
FPD_PLUGIN_EXPORT ISimQ2StatusControl* SimQ2StatusControl()
{
    try {
        return GroupAt<StatusPanel>(kSimQ2PanelName);
    } catch (...) {
        return nullptr;
    }
}

FPD_PLUGIN_EXPORT ISimQ2StatusControl* SimQ2StatusControlOf(const char* address)
{
    try {
        return GroupAt<StatusPanel>(address);
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"

} // namespace simq2
