// The status query tasks of Q2_FSM: battery, living time, hall sensor,
// Wi-Fi status and settings, shock log and thresholds, and the panel's
// clock. Each start action sends the task's first request; single-request
// tasks end in the generic acknowledgement wait (state 12), the others in
// their own waits below, which send the further requests. What the panel
// answers is decoded by GetAck. On Q2_FSM's thread.
#include <atomic>
#include <ctime>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/codecs/wifi/WifiRecordCodec.h"
#include "drivers/q2/common/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Waits.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/clock/WallClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

// Runs the panel's status queries as request and answer steps. A start action builds the first
// request and gives it to StartRequest with a time limit; the machine then calls the matching wait
// action, which runs a table of steps through m_stepWaits. In a table with several steps, a good
// answer calls a hook that sends the next request through SendNextStatusRequest, and the last
// answer completes the task and returns the detector to Ready. The steps share the step clock, and
// the shock-log steps also share the level being read, so both must be set anew for each request.
constexpr int32_t kBatteryWaitMs = 2500;
constexpr int32_t kShortWaitMs = 2000;
constexpr int32_t kWaitMs = 6000;
// Twice the limit of the other Wi-Fi requests.
constexpr int32_t kScanListWaitMs = 12000;
/// The shock-log levels after the safe one, in the order they are read.
constexpr uint8_t kShockLevelLow = 4;
// The numbers fall as the risk rises: a complete reading asks for 0, 4, 3 and 2.
constexpr uint8_t kShockLevelMiddle = 3;
constexpr uint8_t kShockLevelHigh = 2;

} // namespace

using namespace q2wait;

namespace {

using Wait = CDetectorQ2::Waits::Wait;
using End = Q2StepEnd<CDetectorQ2>;

// These two are references to the shared outcomes, so the tables here end a missing or refused
// answer in the same way as others that use them.
constexpr const End& kNoAnswer = q2outcome::kNoAnswer<CDetectorQ2>;
constexpr const End& kRefused = q2outcome::kRefused<CDetectorQ2>;
// The closing 1 is the result that ends the wait. Steps that go on to another request carry 0
// instead.
constexpr End kAnswered{{Done(), Succeed(), ToState(ids::Enm_State_Ready)}, 1};

/// The first answer of a two-request status task, within the exchange's
/// wait (`withSubjoin`: plus Cfg_SubjoinDelayTime): `next` sends the
/// second request.
constexpr Wait FirstAnswer(const char* name, bool withSubjoin, int32_t (CDetectorQ2::*next)(const Q2StepCheck&))
{
    // The result 0 keeps the machine in the same wait action, because the answer to the request
    // sent by `next` is still to come.
    return {name,
            1,
            AnswerToLastRequest(),
            withSubjoin ? WithinWait() : ExactlyWait(),
            kNoAnswer,
            kRefused,
            {{Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", Q2LogArgs::kCmd), Clear(), Hook(next)},
             0}};
}

/// A later answer within exactly the exchange's wait.
constexpr Wait LaterAnswer(const char* name, int32_t step)
{
    // Fits only the last step of a table, since a good answer completes the task. It makes no
    // exception for an unsupported request, so such a code counts as a refusal.
    return {name, step, AnswerToLastRequest(), ExactlyWait(), kNoAnswer, kRefused, kAnswered};
}

} // namespace

// --- Start actions ------------------------------------------------------------

int32_t CDetectorQ2::ReadBatteryInfo()
{
    // The first of two requests. The second brings no limit of its own, so this one serves for
    // both answers.
    CQ2Request_ReadBatteryInfo request;
    return StartRequest(request, kBatteryWaitMs, "CDetectorQ2::Read Battery info");
}

int32_t CDetectorQ2::QueryLivingTime()
{
    // The same request as the idle keep-alive sends. Its answer updates the totals, when present,
    // and fires Evt_LivingTime.
    CQ2Request_ReadLivingTime request;
    return StartRequest(request, kShortWaitMs, "CDetectorQ2::Query Device Living Time");
}

int32_t CDetectorQ2::ReadHallSensor()
{
    CQ2RequestT<Q2CMD_READ_GRID_STATUS> request;
    return StartRequest(request, kShortWaitMs, "CDetectorQ2::Read Hall Sensor");
}

int32_t CDetectorQ2::ReadWifiStatus()
{
    CQ2Request_ReadWifiStatus request;
    return StartRequest(request, kWaitMs, "CDetectorQ2::Read Wifi Status");
}

int32_t CDetectorQ2::ReadWifiScanList()
{
    CQ2Request_ReadWifiScanList request;
    return StartRequest(request, kScanListWaitMs, "CDetectorQ2::Read Wifi Scan List");
}

int32_t CDetectorQ2::WriteNetworkConfig()
{
    // Zeroed first, so that bytes the encoder leaves alone go out as 0.
    WifiConfigBlock wifiBlock{};
    WifiNetBlock netBlock{};
    {
        // The WLAN address goes out as address 3 too.
        CAutoLock lock(AttrLock());
        // Changes the stored record itself, not a copy, which is why it needs the lock: address 3
        // keeps the WLAN address after the task. The request is built from the local blocks, so
        // the lock is released before sending.
        m_records.netSettingsW.addresses[3] = m_records.netSettingsW.addresses[kWlanAddressIndex];
        EncodeWifiNetConfig(m_records.wifiConfigW, m_records.netSettingsW, wifiBlock, netBlock);
    }
    CQ2Request_WriteWifiConfig request(wifiBlock, netBlock);
    return StartRequest(request, kWaitMs, "CDetectorQ2::Write Network Config");
}

int32_t CDetectorQ2::ReadNetworkConfig()
{
    // The answer also replaces the records meant for writing, so values set there but not yet
    // written are lost.
    CQ2Request_ReadWifiConfig request;
    return StartRequest(request, kWaitMs, "CDetectorQ2::Read Network Config");
}

int32_t CDetectorQ2::ReadShockLog()
{
    // Set before the request goes out, so that the answer cannot arrive while the level of an
    // earlier reading is still in place.
    m_shockLogLevel.store(0, std::memory_order_relaxed);
    CQ2Request_ReadShockLog request(0);
    return StartRequest(request, kWaitMs, "CDetectorQ2::Read Shock Log");
}

int32_t CDetectorQ2::ClearShockLog()
{
    // Concerns the panel's log only; a ShockLog.txt from an earlier reading stays as it is.
    CQ2RequestT<Q2CMD_CLEAR_SHOCK_LOG> request;
    return StartRequest(request, kWaitMs, "CDetectorQ2::Clear Shock Log");
}

int32_t CDetectorQ2::WriteShockThreshold()
{
    uint16_t t[6];
    // Each threshold is loaded by itself, not the six as one set, so all of them have to be in
    // place before the task starts.
    for (size_t i = 0; i < 6; ++i) t[i] = m_shared.shockThresholds[i].load();
    CQ2Request_SetShockThres request(t[0], t[1], t[2], t[3], t[4], t[5]);
    return StartRequest(request, kWaitMs, "CDetectorQ2::Wrire Shock Threshold Value");
}

int32_t CDetectorQ2::ReadShockThreshold()
{
    CQ2RequestT<Q2CMD_READ_SHOCK_THRESHOLD> request;
    return StartRequest(request, kWaitMs, "CDetectorQ2::Read Shock Threshold Value");
}

int32_t CDetectorQ2::SetRtcTime()
{
    const std::time_t now = platform::WallClockNow();
    // The panel gets the computer's time shifted by the configured offset: with 3600, a computer
    // at 10:00:00 sets 11:00:00. The sum is made in 64 bits.
    const std::time_t target = static_cast<std::time_t>(static_cast<int64_t>(now) + m_shared.clockOffsetSec.load());
    std::tm time{};
    // A time that cannot be expressed as a calendar date fails the step before anything is sent.
    if (localtime_r(&target, &time) == nullptr) {
        FailStep(fpd::kTaskTimeout);
        return 0;
    }
    if (CLog* log = Log.Get())
        log->always("CDetectorQ2::Set New RTC time: %04d-%02d-%02d %02d:%02d:%02d", time.tm_year + 1900,
                    time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    CQ2Request_SetRtcTime request(time);
    // No text is passed because the line above has already logged the request, with the time being
    // set.
    return StartRequest(request, kWaitMs, nullptr);
}

int32_t CDetectorQ2::ReadRtcTime()
{
    CQ2Request_ReadRtcTime request;
    return StartRequest(request, kWaitMs, "CDetectorQ2::Read RTC Time Value");
}

// --- Waits of their own -------------------------------------------------------

// A panel that does not support the battery information (20) is asked for
// the battery state all the same.
const Wait CDetectorQ2::Waits::kBatteryInfo[2] = {
    {"WaitBatteryInfo", 1, AnswerToLastRequest(), ExactlyWait(), kNoAnswer, kRefused,
     {{Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", Q2LogArgs::kCmd), Clear(),
       Hook(&CDetectorQ2::ReadBatteryState)},
      0},
     fpd::kInvalidParamValue,
     {{Write(LogLevel::Info, "CDetectorQ2::This panel do not support request battery info."),
       Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", Q2LogArgs::kCmd), Clear(),
       Hook(&CDetectorQ2::ReadBatteryState)},
      0}},
    LaterAnswer("WaitBatteryInfo", 2),
};

// In step 1 a good answer and code 20 lead to the same hook, so the battery state is requested
// either way. Step 2 has no such exception: code 20 is a refusal there.
int32_t CDetectorQ2::WaitBatteryInfo() { return m_stepWaits.Run(*this, Waits::kBatteryInfo).result; }

// Sends the follow-up request of a table step; its result becomes that of the hook. 0 keeps
// waiting for the answer. 1 ends the wait after a failed send, with the task failed as a timeout
// and the detector back in Ready.
int32_t CDetectorQ2::SendNextStatusRequest(CQ2Request request, const char* text)
{
    if (!m_link.Send(request)) {
        TaskFail(fpd::kTaskTimeout);
        ChangeState(ids::Enm_State_Ready, false);
        return 1;
    }
    // Restarts the step clock so that the next answer gets the full limit. Otherwise a battery
    // answer taking 2000 of its 2500 ms would leave only 500 ms for the second one.
    Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    if (CLog* log = Log.Get()) log->debug("%s", text);
    return 0;
}

// The check is not needed here; the parameter is there because Hook takes members of this form.
int32_t CDetectorQ2::ReadBatteryState(const Q2StepCheck&)
{
    return SendNextStatusRequest(CQ2Request_ReadBatteryStatus(), "CDetectorQ2::Read Battery state");
}

// A panel that does not support the GMT request (20) ends the task well.
const Wait CDetectorQ2::Waits::kRtcTime[2] = {
    FirstAnswer("WaitRtcTime", true, &CDetectorQ2::ReadGmtTime),
    {"WaitRtcTime", 2, AnswerToLastRequest(), ExactlyWait(), kNoAnswer, kRefused, kAnswered, fpd::kInvalidParamValue,
     {{Write(LogLevel::Info, "CDetectorQ2::This panel do not support request GMT."), Done(), Succeed(),
       ToState(ids::Enm_State_Ready)},
      1}},
};

// Only the first answer is given the extra Cfg_SubjoinDelayTime: with a setting of 500, step 1
// waits up to 6500 ms and step 2 up to 6000 ms.
int32_t CDetectorQ2::WaitRtcTime() { return m_stepWaits.Run(*this, Waits::kRtcTime).result; }

int32_t CDetectorQ2::ReadGmtTime(const Q2StepCheck&)
{
    return SendNextStatusRequest(CQ2Request_ReadGMTTime(), "CDetectorQ2::Read GMT...");
}

// The task succeeds only once the settings have been read back after the acknowledged write, so
// the driver's records then come from the panel's answer and not from what was sent.
const Wait CDetectorQ2::Waits::kWriteNetworkConfig[2] = {
    FirstAnswer("WaitWriteNetworkConfig", false, &CDetectorQ2::ReadBackWifiConfig),
    LaterAnswer("WaitWriteNetworkConfig", 2),
};

int32_t CDetectorQ2::WaitWriteNetworkConfig() { return m_stepWaits.Run(*this, Waits::kWriteNetworkConfig).result; }

int32_t CDetectorQ2::ReadBackWifiConfig(const Q2StepCheck&)
{
    return SendNextStatusRequest(CQ2Request_ReadWifiConfig(), "CDetectorQ2::Read Wifi Config");
}

// The safe log, then the low, middle and high risk ones; a panel that does
// not support the high risk one (20) ends the task well.
const Wait CDetectorQ2::Waits::kShockLog[4] = {
    FirstAnswer("WaitShockLog", false, &CDetectorQ2::ReadLowRiskShockLog),
    {"WaitShockLog", 2, AnswerToLastRequest(), ExactlyWait(), kNoAnswer, kRefused,
     {{Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", Q2LogArgs::kCmd), Clear(),
       Hook(&CDetectorQ2::ReadMiddleRiskShockLog)},
      0}},
    {"WaitShockLog", 3, AnswerToLastRequest(), ExactlyWait(), kNoAnswer, kRefused,
     {{Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", Q2LogArgs::kCmd), Clear(),
       Hook(&CDetectorQ2::ReadHighRiskShockLog)},
      0}},
    {"WaitShockLog", 4, AnswerToLastRequest(), ExactlyWait(), kNoAnswer, kRefused, kAnswered, fpd::kInvalidParamValue,
     {{Write(LogLevel::Info, "CDetectorQ2::This panel do not support request HiRisk Shock Log."), Done(), Succeed(),
       ToState(ids::Enm_State_Ready)},
      1}},
};

// Each of the four answers has its own 6000 ms, so a slow panel can take about 24 s in all. Code
// 20 is accepted in step 4 only; for the low or middle level it fails the task.
int32_t CDetectorQ2::WaitShockLog() { return m_stepWaits.Run(*this, Waits::kShockLog).result; }

// The level is changed before sending, and only from a hook, which runs after the previous answer
// has passed its step. Storing it earlier could label that answer with the next level.
int32_t CDetectorQ2::ReadShockLogOfLevel(uint8_t level, const char* text)
{
    m_shockLogLevel.store(level, std::memory_order_relaxed);
    return SendNextStatusRequest(CQ2Request_ReadShockLog(level), text);
}

int32_t CDetectorQ2::ReadLowRiskShockLog(const Q2StepCheck&)
{
    // The first follow-up, sent once the level 0 log requested by ReadShockLog has been answered.
    return ReadShockLogOfLevel(kShockLevelLow, "CDetectorQ2::Read Low Risk Shock Log");
}

int32_t CDetectorQ2::ReadMiddleRiskShockLog(const Q2StepCheck&)
{
    return ReadShockLogOfLevel(kShockLevelMiddle, "CDetectorQ2::Read Middle Risk Shock Log");
}

int32_t CDetectorQ2::ReadHighRiskShockLog(const Q2StepCheck&)
{
    // The last request of the chain. When it is refused as unsupported, the sections already
    // written remain and the task still succeeds.
    return ReadShockLogOfLevel(kShockLevelHigh, "CDetectorQ2::Read High Risk Shock Log");
}

} // namespace q2
