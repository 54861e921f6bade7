// The status flow's actions and step waits (Q2StatusFlow.h).
#include "drivers/q2/flows/status/Q2StatusFlow.h"

#include <atomic>
#include <ctime>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/codecs/status/PanelStatusRecords.h"
#include "drivers/q2/codecs/status/StatusItemRequests.h"
#include "drivers/q2/codecs/wifi/WifiRecordCodec.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/clock/WallClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

// These limits are handed to StartRequest and hold for each request of a task, not for the task as
// a whole: a battery read may take up to 2500 ms for each of its two answers.
constexpr int32_t kBatteryWaitMs = 2500;
constexpr int32_t kShortWaitMs = 2000;
constexpr int32_t kWaitMs = 6000;
constexpr int32_t kScanListWaitMs = 12000;

} // namespace

namespace {

using Wait = CQ2StatusFlow::Waits::Wait;
using End = drv::StepEnd<CQ2StatusFlow>;

constexpr const End& kNoAnswer = q2outcome::kNoAnswer<CQ2StatusFlow>;
constexpr const End& kRefused = q2outcome::kRefused<CQ2StatusFlow>;
// The end of a task's last step: the exchange is closed, the task succeeds and the state goes back
// to Ready. Result 1 lets the machine leave the wait state, where the earlier steps return 0 to
// stay in it.
constexpr End kAnswered{.ops = {stepwait::Done(), stepwait::Succeed(), stepwait::ToState(ids::Enm_State_Ready)}, .result = 1};

/// The first answer of a two-request status task, within the exchange's
/// wait (`withSubjoin`: plus Cfg_SubjoinDelayTime): `next` sends the
/// second request.
constexpr Wait FirstAnswer(const char* name, bool withSubjoin, int32_t (CQ2StatusFlow::*next)(const drv::StepCheck&))
{
    // The clear has to come before the hook: the hook sends the next request, and a clear after it
    // would fall on the exchange just begun.
    return {.name = name,
            .step = 1,
            .answer = stepwait::AnswerToLastRequest(),
            .limit = withSubjoin ? stepwait::WithinWait() : stepwait::ExactlyWait(),
            .silence = kNoAnswer,
            .error = kRefused,
            .success = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd), stepwait::Clear(), stepwait::Hook(next)},
                        .result = 0}};
}

/// A later answer within exactly the exchange's wait.
constexpr Wait LaterAnswer(const char* name, int32_t step)
{
    // No command is named, because the answer awaited is that of the last request sent, which the
    // previous step's hook has replaced by then.
    return {.name = name, .step = step, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(), .silence = kNoAnswer,
            .error = kRefused, .success = kAnswered};
}

} // namespace

// --- Start actions ------------------------------------------------------------

int32_t CQ2StatusFlow::ReadBatteryInfo()
{
    // Only the first half of the task: once this is answered, or refused with code 20,
    // WaitBatteryInfo asks for the battery state.
    CQ2Request_ReadBatteryInfo request;
    return StartRequest(request, kBatteryWaitMs, "CDetectorQ2::Read Battery info");
}

int32_t CQ2StatusFlow::QueryLivingTime()
{
    CQ2Request_ReadLivingTime request;
    return StartRequest(request, kShortWaitMs, "CDetectorQ2::Query Device Living Time");
}

int32_t CQ2StatusFlow::ReadHallSensor()
{
    // The hall sensor has no command of its own here; its value is asked for with the grid status
    // command.
    CQ2RequestT<Q2CMD_READ_GRID_STATUS> request;
    return StartRequest(request, kShortWaitMs, "CDetectorQ2::Read Hall Sensor");
}

int32_t CQ2StatusFlow::ReadWifiStatus()
{
    CQ2Request_ReadWifiStatus request;
    return StartRequest(request, kWaitMs, "CDetectorQ2::Read Wifi Status");
}

int32_t CQ2StatusFlow::ReadWifiScanList()
{
    CQ2Request_ReadWifiScanList request;
    return StartRequest(request, kScanListWaitMs, "CDetectorQ2::Read Wifi Scan List");
}

int32_t CQ2StatusFlow::WriteNetworkConfig()
{
    // Both blocks are filled under the attribute lock and sent after it is released, so the lock
    // is not held while the request goes out.
    WifiConfigBlock wifiBlock{};
    WifiNetBlock netBlock{};
    {
        // The WLAN address goes out as address 3 too.
        CAutoLock lock(d.AttrLock());
        // This changes the stored write settings themselves, not just the encoded copy, so address
        // 3 keeps the WLAN address after the call.
        Records().netSettingsW.addresses[3] = Records().netSettingsW.addresses[kWlanAddressIndex];
        EncodeWifiNetConfig(Records().wifiConfigW, Records().netSettingsW, wifiBlock, netBlock);
    }
    CQ2Request_WriteWifiConfig request(wifiBlock, netBlock);
    return StartRequest(request, kWaitMs, "CDetectorQ2::Write Network Config");
}

int32_t CQ2StatusFlow::ReadNetworkConfig()
{
    CQ2Request_ReadWifiConfig request;
    return StartRequest(request, kWaitMs, "CDetectorQ2::Read Network Config");
}

int32_t CQ2StatusFlow::ReadShockLog()
{
    // Set before the request goes out, since a full earlier run leaves the high risk level here
    // and the answer to this request belongs to the safe one.
    Shared().shockLogLevel.store(kShockLevelSafe, std::memory_order_relaxed);
    CQ2Request_ReadShockLog request(kShockLevelSafe);
    return StartRequest(request, kWaitMs, "CDetectorQ2::Read Shock Log");
}

int32_t CQ2StatusFlow::ClearShockLog()
{
    CQ2RequestT<Q2CMD_CLEAR_SHOCK_LOG> request;
    return StartRequest(request, kWaitMs, "CDetectorQ2::Clear Shock Log");
}

int32_t CQ2StatusFlow::WriteShockThreshold()
{
    uint16_t t[6];
    // The array's order is the order of the request's arguments, so the two have to be changed
    // together.
    for (size_t i = 0; i < 6; ++i) t[i] = Shared().shockThresholds[i].load();
    CQ2Request_SetShockThres request(t[0], t[1], t[2], t[3], t[4], t[5]);
    return StartRequest(request, kWaitMs, "CDetectorQ2::Wrire Shock Threshold Value");
}

int32_t CQ2StatusFlow::ReadShockThreshold()
{
    CQ2RequestT<Q2CMD_READ_SHOCK_THRESHOLD> request;
    return StartRequest(request, kWaitMs, "CDetectorQ2::Read Shock Threshold Value");
}

int32_t CQ2StatusFlow::SetRtcTime()
{
    const std::time_t now = platform::WallClockNow();
    // The panel gets the host's clock shifted by the stored offset: with clockOffsetSec at 3600, a
    // host time of 12:00:00 is sent as 13:00:00. The sum is made in 64 bits and a negative offset
    // sets the panel back.
    const std::time_t target = static_cast<std::time_t>(static_cast<int64_t>(now) + Shared().clockOffsetSec.load());
    std::tm time{};
    // A time that cannot be broken down, such as a year too large for tm_year, fails the step and
    // no request is sent.
    if (localtime_r(&target, &time) == nullptr) {
        StepWaits().FailStep(fpd::kTaskTimeout);
        return 0;
    }
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 are logged as 2024-03. The request
    // below gets the structure as it is. It passes no text to StartRequest, as this line has
    // already logged the action.
    if (CLog* log = Log())
        log->always("CDetectorQ2::Set New RTC time: %04d-%02d-%02d %02d:%02d:%02d", time.tm_year + 1900,
                    time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    CQ2Request_SetRtcTime request(time);
    return StartRequest(request, kWaitMs, nullptr);
}

int32_t CQ2StatusFlow::ReadRtcTime()
{
    // The panel's own time comes first; WaitRtcTime then asks for the GMT time before the task
    // ends.
    CQ2Request_ReadRtcTime request;
    return StartRequest(request, kWaitMs, "CDetectorQ2::Read RTC Time Value");
}

// --- Waits of their own -------------------------------------------------------

// A panel that does not support the battery information (20) is asked for
// the battery state all the same.
const Wait CQ2StatusFlow::Waits::kBatteryInfo[2] = {
    {.name = "WaitBatteryInfo", .step = 1, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(), .silence = kNoAnswer,
     .error = kRefused,
     .success = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd), stepwait::Clear(),
                         stepwait::Hook(&CQ2StatusFlow::ReadBatteryState)},
                 .result = 0},
     .toleratedCode = fpd::kInvalidParamValue,
     .tolerated = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::This panel do not support request battery info."),
                           stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd), stepwait::Clear(),
                           stepwait::Hook(&CQ2StatusFlow::ReadBatteryState)},
                   .result = 0}},
    LaterAnswer("WaitBatteryInfo", 2),
};

// Called on each tick. Step 1 sends the second request from its hook and returns 0, so the machine
// stays in the same wait state until step 2 has an end.
int32_t CQ2StatusFlow::WaitBatteryInfo() { return StepWaits().Run(*this, Waits::kBatteryInfo).result; }

// Shared by the hooks that carry a task on to its next request. It returns 0 when the request is
// out and 1 when the send failed and the task is over.
int32_t CQ2StatusFlow::SendNextStatusRequest(CQ2Request request, const char* text)
{
    // With no request out there is no answer to wait for, so the task is failed at once and the
    // panel marked ready instead of letting the step run into its limit.
    if (!Link().Send(request)) {
        FailTask(fpd::kTaskTimeout);
        MarkReady();
        return 1;
    }
    // Restarts the step's clock for the new request. Without this the next answer would be timed
    // from the request before: a first answer after 2400 of 2500 ms would leave the second only
    // 100 ms.
    Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    if (CLog* log = Log()) log->debug("%s", text);
    return 0;
}

// Reached from step 1 both on success and on the tolerated code 20, so it cannot assume that
// battery information was received.
int32_t CQ2StatusFlow::ReadBatteryState(const drv::StepCheck&)
{
    return SendNextStatusRequest(CQ2Request_ReadBatteryStatus(), "CDetectorQ2::Read Battery state");
}

// A panel that does not support the GMT request (20) ends the task well.
const Wait CQ2StatusFlow::Waits::kRtcTime[2] = {
    FirstAnswer("WaitRtcTime", true, &CQ2StatusFlow::ReadGmtTime),
    {.name = "WaitRtcTime", .step = 2, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(), .silence = kNoAnswer,
     .error = kRefused, .success = kAnswered, .toleratedCode = fpd::kInvalidParamValue,
     .tolerated = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::This panel do not support request GMT."), stepwait::Done(), stepwait::Succeed(),
                           stepwait::ToState(ids::Enm_State_Ready)},
                   .result = 1}},
};

// The first answer may take 6000 ms plus Cfg_SubjoinDelayTime, the GMT answer exactly 6000 ms.
int32_t CQ2StatusFlow::WaitRtcTime() { return StepWaits().Run(*this, Waits::kRtcTime).result; }

int32_t CQ2StatusFlow::ReadGmtTime(const drv::StepCheck&)
{
    return SendNextStatusRequest(CQ2Request_ReadGMTTime(), "CDetectorQ2::Read GMT...");
}

// The write alone does not end the task: it succeeds only when the configuration has been read
// back. A refused write ends it at step 1 and nothing is read back.
const Wait CQ2StatusFlow::Waits::kWriteNetworkConfig[2] = {
    FirstAnswer("WaitWriteNetworkConfig", false, &CQ2StatusFlow::ReadBackWifiConfig),
    LaterAnswer("WaitWriteNetworkConfig", 2),
};

int32_t CQ2StatusFlow::WaitWriteNetworkConfig() { return StepWaits().Run(*this, Waits::kWriteNetworkConfig).result; }

int32_t CQ2StatusFlow::ReadBackWifiConfig(const drv::StepCheck&)
{
    return SendNextStatusRequest(CQ2Request_ReadWifiConfig(), "CDetectorQ2::Read Wifi Config");
}

// The safe log, then the low, middle and high risk ones; a panel that does
// not support the high risk one (20) ends the task well.
const Wait CQ2StatusFlow::Waits::kShockLog[4] = {
    FirstAnswer("WaitShockLog", false, &CQ2StatusFlow::ReadLowRiskShockLog),
    {.name = "WaitShockLog", .step = 2, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(), .silence = kNoAnswer,
     .error = kRefused,
     .success = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd), stepwait::Clear(),
                         stepwait::Hook(&CQ2StatusFlow::ReadMiddleRiskShockLog)},
                 .result = 0}},
    {.name = "WaitShockLog", .step = 3, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(), .silence = kNoAnswer,
     .error = kRefused,
     .success = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd), stepwait::Clear(),
                         stepwait::Hook(&CQ2StatusFlow::ReadHighRiskShockLog)},
                 .result = 0}},
    {.name = "WaitShockLog", .step = 4, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(), .silence = kNoAnswer,
     .error = kRefused, .success = kAnswered, .toleratedCode = fpd::kInvalidParamValue,
     .tolerated = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::This panel do not support request HiRisk Shock Log."), stepwait::Done(), stepwait::Succeed(),
                           stepwait::ToState(ids::Enm_State_Ready)},
                   .result = 1}},
};

// Each level's request restarts the clock, so the four answers may take up to 6000 ms each, 24000
// ms together. Code 20 is tolerated only in step 4; from the low or middle level it is an ordinary
// refusal and ends the task.
int32_t CQ2StatusFlow::WaitShockLog() { return StepWaits().Run(*this, Waits::kShockLog).result; }

int32_t CQ2StatusFlow::ReadShockLogOfLevel(uint8_t level, const char* text)
{
    // The level is stored before the send, so it already names the new request when its answer
    // arrives.
    Shared().shockLogLevel.store(level, std::memory_order_relaxed);
    return SendNextStatusRequest(CQ2Request_ReadShockLog(level), text);
}

int32_t CQ2StatusFlow::ReadLowRiskShockLog(const drv::StepCheck&)
{
    return ReadShockLogOfLevel(kShockLevelLow, "CDetectorQ2::Read Low Risk Shock Log");
}

int32_t CQ2StatusFlow::ReadMiddleRiskShockLog(const drv::StepCheck&)
{
    return ReadShockLogOfLevel(kShockLevelMiddle, "CDetectorQ2::Read Middle Risk Shock Log");
}

// The last request of the chain: step 4 has no hook, so its answer or the tolerated refusal ends
// the task.
int32_t CQ2StatusFlow::ReadHighRiskShockLog(const drv::StepCheck&)
{
    return ReadShockLogOfLevel(kShockLevelHigh, "CDetectorQ2::Read High Risk Shock Log");
}

std::span<const drv::WaitEntry<CQ2StatusFlow>> CQ2StatusFlow::Waits::All()
{
    // The array is static because the returned span only points at it. Each name has to match the
    // .name of its steps, and a new wait of this flow has to be added here to be listed.
    static const drv::WaitEntry<CQ2StatusFlow> kAll[] = {
        drv::StepsOf("WaitBatteryInfo", kBatteryInfo),
        drv::StepsOf("WaitRtcTime", kRtcTime),
        drv::StepsOf("WaitWriteNetworkConfig", kWriteNetworkConfig),
        drv::StepsOf("WaitShockLog", kShockLog),
    };
    return kAll;
}

} // namespace q2
