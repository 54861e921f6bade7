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
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2TaskTracker.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/clock/WallClock.h"
#include "platform/log/Log.h"

namespace {

constexpr int32_t kBatteryWaitMs = 2500;
constexpr int32_t kShortWaitMs = 2000;
constexpr int32_t kWaitMs = 6000;
constexpr int32_t kScanListWaitMs = 12000;
/// The panel's parameter error: these steps take it for "not supported".
constexpr uint32_t kNotSupported = static_cast<uint32_t>(fpd::kInvalidParamValue);
/// The shock-log levels after the safe one, in the order they are read.
constexpr uint8_t kShockLevelLow = 4;
constexpr uint8_t kShockLevelMiddle = 3;
constexpr uint8_t kShockLevelHigh = 2;

} // namespace

struct CDetectorQ2::StatusTasks {
    /// How a two-request wait goes on after the first answer.
    struct Plan {
        bool firstLimitWithSubjoin;       ///< step 1 waits m_waitMs plus Cfg_SubjoinDelayTime
        bool acceptFirstUnsupported;      ///< step 1 goes on after a 20 too
        const char* firstUnsupportedText; ///< logged then
        CQ2Request (*second)();           ///< the second request
        const char* secondText;
        bool toleratedSecondUnsupported;  ///< step 2 ends with success after a 20
        const char* secondUnsupportedText;
    };

    /// A step's base wait for a limit of m_waitMs alone (CheckStep adds
    /// Cfg_SubjoinDelayTime).
    static int32_t PlainLimitBase(CDetectorQ2& d)
    {
        return d.m_waitMs.load(std::memory_order_relaxed) -
               std::atomic_ref<int32_t>(d.m_subjoinDelayMs).load(std::memory_order_relaxed);
    }

    static void Timeout(CDetectorQ2& d, const Q2StepCheck& check)
    {
        if (CLog* log = d.Log.Get())
            log->debug("CDetectorQ2::WaitAck:%d, setWait:%d", static_cast<int32_t>(check.elapsed),
                       d.m_waitMs.load(std::memory_order_relaxed));
        d.FailStep(fpd::kTaskTimeout);
    }

    static void End(CDetectorQ2& d, bool succeeded, int32_t code)
    {
        if (succeeded) d.Steps().done.store(true, std::memory_order_relaxed);
        d.m_taskTracker->TaskResult(succeeded ? kTaskSucceeded : kTaskFailed, succeeded ? fpd::kOk : code);
        d.ChangeState(ids::Enm_State_Ready, false);
    }

    /// After an accepted answer: the ring emptied, `request` sent, the step
    /// tick restarted. False (the task failed with 22, the state Ready) when
    /// it could not be sent.
    static bool SendNext(CDetectorQ2& d, uint8_t answered, CQ2Request request, const char* text)
    {
        if (CLog* log = d.Log.Get()) log->debug("CDetectorQ2::Wait ACK: return CMD code %x", answered);
        d.m_link.Responses().Clear();
        if (!d.m_link.Send(request)) {
            End(d, false, fpd::kTaskTimeout);
            return false;
        }
        d.Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        if (CLog* log = d.Log.Get()) log->debug("%s", text);
        return true;
    }

    static int32_t TwoSteps(CDetectorQ2& d, const Plan& plan)
    {
        const uint8_t cmd = d.m_link.LastRequestLocked().Cmd();
        const int32_t firstBase = plan.firstLimitWithSubjoin ? d.m_waitMs.load(std::memory_order_relaxed)
                                                             : PlainLimitBase(d);
        Q2StepCheck check = d.CheckStep(1, cmd, firstBase);
        switch (check.outcome) {
        case Q2StepOutcome::kWaiting: return 0;
        case Q2StepOutcome::kTimedOut: Timeout(d, check); return 1;
        case Q2StepOutcome::kAcknowledged: {
            const bool unsupported = plan.acceptFirstUnsupported && check.result == kNotSupported;
            if (check.result != 0 && !unsupported) {
                End(d, false, static_cast<int32_t>(check.result));
                return 1;
            }
            if (unsupported)
                if (CLog* log = d.Log.Get()) log->info("%s", plan.firstUnsupportedText);
            return SendNext(d, cmd, plan.second(), plan.secondText) ? 0 : 1;
        }
        case Q2StepOutcome::kPassed: break;
        }

        check = d.CheckStep(2, d.m_link.LastRequestLocked().Cmd(), PlainLimitBase(d));
        switch (check.outcome) {
        case Q2StepOutcome::kPassed:
        case Q2StepOutcome::kWaiting: return 0;
        case Q2StepOutcome::kTimedOut: Timeout(d, check); return 1;
        case Q2StepOutcome::kAcknowledged: break;
        }
        const bool tolerated = plan.toleratedSecondUnsupported && check.result == kNotSupported;
        if (tolerated)
            if (CLog* log = d.Log.Get()) log->info("%s", plan.secondUnsupportedText);
        End(d, check.result == 0 || tolerated, static_cast<int32_t>(check.result));
        return 1;
    }
};

// --- Start actions ------------------------------------------------------------

int32_t CDetectorQ2::ReadBatteryInfo()
{
    CQ2Request_ReadBatteryInfo request;
    return StartRequest(request, kBatteryWaitMs, "CDetectorQ2::Read Battery info");
}

int32_t CDetectorQ2::QueryLivingTime()
{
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
    WifiConfigBlock wifiBlock{};
    WifiNetBlock netBlock{};
    {
        // The WLAN address goes out as address 3 too.
        CAutoLock lock(AttrLock());
        m_netSettingsW.addresses[3] = m_netSettingsW.addresses[kWlanAddressIndex];
        EncodeWifiNetConfig(m_wifiConfigW, m_netSettingsW, wifiBlock, netBlock);
    }
    CQ2Request_WriteWifiConfig request(wifiBlock, netBlock);
    return StartRequest(request, kWaitMs, "CDetectorQ2::Write Network Config");
}

int32_t CDetectorQ2::ReadNetworkConfig()
{
    CQ2Request_ReadWifiConfig request;
    return StartRequest(request, kWaitMs, "CDetectorQ2::Read Network Config");
}

int32_t CDetectorQ2::ReadShockLog()
{
    m_shockLogLevel.store(0, std::memory_order_relaxed);
    CQ2Request_ReadShockLog request(0);
    return StartRequest(request, kWaitMs, "CDetectorQ2::Read Shock Log");
}

int32_t CDetectorQ2::ClearShockLog()
{
    CQ2RequestT<Q2CMD_CLEAR_SHOCK_LOG> request;
    return StartRequest(request, kWaitMs, "CDetectorQ2::Clear Shock Log");
}

int32_t CDetectorQ2::WriteShockThreshold()
{
    uint16_t t[6];
    for (size_t i = 0; i < 6; ++i) t[i] = m_shockThresholds[i].load();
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
    const std::time_t target = static_cast<std::time_t>(static_cast<int64_t>(now) + m_clockOffsetSec.load());
    std::tm time{};
    if (localtime_r(&target, &time) == nullptr) {
        FailStep(fpd::kTaskTimeout);
        return 0;
    }
    if (CLog* log = Log.Get())
        log->always("CDetectorQ2::Set New RTC time: %04d-%02d-%02d %02d:%02d:%02d", time.tm_year + 1900,
                    time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    CQ2Request_SetRtcTime request(time);
    return StartRequest(request, kWaitMs, nullptr);
}

int32_t CDetectorQ2::ReadRtcTime()
{
    CQ2Request_ReadRtcTime request;
    return StartRequest(request, kWaitMs, "CDetectorQ2::Read RTC Time Value");
}

// --- Waits of their own -------------------------------------------------------

int32_t CDetectorQ2::WaitBatteryInfo()
{
    static constexpr StatusTasks::Plan kPlan{
        false, true, "CDetectorQ2::This panel do not support request battery info.",
        [] { return CQ2Request(CQ2Request_ReadBatteryStatus()); }, "CDetectorQ2::Read Battery state", false, nullptr};
    return StatusTasks::TwoSteps(*this, kPlan);
}

int32_t CDetectorQ2::WaitRtcTime()
{
    static constexpr StatusTasks::Plan kPlan{
        true, false, nullptr, [] { return CQ2Request(CQ2Request_ReadGMTTime()); }, "CDetectorQ2::Read GMT...", true,
        "CDetectorQ2::This panel do not support request GMT."};
    return StatusTasks::TwoSteps(*this, kPlan);
}

int32_t CDetectorQ2::WaitWriteNetworkConfig()
{
    static constexpr StatusTasks::Plan kPlan{
        false, false, nullptr, [] { return CQ2Request(CQ2Request_ReadWifiConfig()); }, "CDetectorQ2::Read Wifi Config",
        false, nullptr};
    return StatusTasks::TwoSteps(*this, kPlan);
}

int32_t CDetectorQ2::WaitShockLog()
{
    struct Next {
        uint8_t level;
        const char* text;
    };
    static constexpr Next kNext[3] = {{kShockLevelLow, "CDetectorQ2::Read Low Risk Shock Log"},
                                      {kShockLevelMiddle, "CDetectorQ2::Read Middle Risk Shock Log"},
                                      {kShockLevelHigh, "CDetectorQ2::Read High Risk Shock Log"}};
    const uint8_t cmd = m_link.LastRequestLocked().Cmd();
    for (int32_t step = 1; step <= 4; ++step) {
        const Q2StepCheck check = CheckStep(step, cmd, StatusTasks::PlainLimitBase(*this));
        switch (check.outcome) {
        case Q2StepOutcome::kPassed: continue;
        case Q2StepOutcome::kWaiting: return 0;
        case Q2StepOutcome::kTimedOut: StatusTasks::Timeout(*this, check); return 1;
        case Q2StepOutcome::kAcknowledged: break;
        }
        if (step == 4) {
            const bool unsupported = check.result == kNotSupported;
            if (unsupported)
                if (CLog* log = Log.Get()) log->info("CDetectorQ2::This panel do not support request HiRisk Shock Log.");
            StatusTasks::End(*this, check.result == 0 || unsupported, static_cast<int32_t>(check.result));
            return 1;
        }
        if (check.result != 0) {
            StatusTasks::End(*this, false, static_cast<int32_t>(check.result));
            return 1;
        }
        const Next& next = kNext[step - 1];
        m_shockLogLevel.store(next.level, std::memory_order_relaxed);
        return StatusTasks::SendNext(*this, cmd, CQ2Request_ReadShockLog(next.level), next.text) ? 0 : 1;
    }
    return 0;
}
