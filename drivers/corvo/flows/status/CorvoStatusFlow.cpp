// The status flow's actions and step waits (CorvoStatusFlow.h).
#include "drivers/corvo/flows/status/CorvoStatusFlow.h"

#include <algorithm>
#include <ctime>
#include <span>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/flows/CorvoFlowWaits.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/proto/CorvoRequests.h"
#include "drivers/corvo/proto/CorvoWifiCodec.h"
#include "drivers/q2/codecs/status/StatusItemRequests.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/clock/WallClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace status_flow {

constexpr int32_t kReadingMs = 2000;
constexpr int32_t kPanelMs = 6000;
constexpr int32_t kSelectMs = 30000;
constexpr int32_t kScanListAckMs = 12000;
/// How long the scan list may take after the panel took the request.
constexpr uint32_t kScanListMs = 30000;
/// How long an upload's report may take after the panel took the request.
constexpr uint32_t kUploadReportMs = 120000;
/// The Wi-Fi write's pause before each read-back and before its end.
constexpr uint32_t kWifiPauseMs = 3000;
/// The step that waits for a panel's report once it took the request.
constexpr int32_t kReportStep = 2;
/// The Wi-Fi write's step that waits for the read-back's answer.
constexpr int32_t kWifiReadBackStep = 3;

} // namespace status_flow

// --- The kSingleRequest table --------------------------------------------------------

int32_t CCorvoStatusFlow::StartRecover()
{
    q2::CQ2RequestT<q2::Q2CMD_RESET_ROM> recover;
    return StartRequest(recover, status_flow::kPanelMs, "CDetectorQ2::StartRecover: send Recover CMD", ids::Cmd_Recover);
}

int32_t CCorvoStatusFlow::ReadHumidity()
{
    q2::CQ2RequestT<q2::Q2CMD_HUMIDITY> read;
    if (!StartRequest(read, status_flow::kReadingMs, "CDetectorQ2::ReadHumidity")) return 0;
    Shared().readyTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return 1;
}

int32_t CCorvoStatusFlow::ReadTemperature()
{
    q2::CQ2RequestT<q2::Q2CMD_TEMPERATURE> read;
    if (!StartRequest(read, status_flow::kReadingMs, "CDetectorQ2::ReadTemperature")) return 0;
    Shared().readyTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return 1;
}

int32_t CCorvoStatusFlow::StartSelectCaliFile()
{
    const auto type = static_cast<uint8_t>(Params().caliFileType.load(std::memory_order_relaxed));
    const auto index = static_cast<uint8_t>(Params().caliFileIndex.load(std::memory_order_relaxed));
    return StartRequest([&] { return FpdTemplate().Select(type, index); }, status_flow::kSelectMs);
}

int32_t CCorvoStatusFlow::ReadBatteryStatus()
{
    q2::CQ2Request_ReadBatteryStatus read;
    return StartRequest(read, status_flow::kReadingMs, "CDetectorQ2::Read Battery");
}

int32_t CCorvoStatusFlow::QueryLivingTime()
{
    q2::CQ2Request_ReadLivingTime read;
    return StartRequest(read, status_flow::kReadingMs, "CDetectorQ2::Query Device Living Time");
}

int32_t CCorvoStatusFlow::ReadWifiStatus()
{
    q2::CQ2Request_ReadWifiStatus read;
    return StartRequest(read, status_flow::kPanelMs, "CDetectorQ2::Read Wifi Status");
}

int32_t CCorvoStatusFlow::ReadWifiConfig()
{
    q2::CQ2Request_ReadWifiConfig read;
    return StartRequest(read, status_flow::kPanelMs, "CDetectorQ2::Read Wifi Config");
}

int32_t CCorvoStatusFlow::ReadShockLog()
{
    q2::CQ2RequestT<q2::Q2CMD_READ_SHOCK_LOG> read;
    return StartRequest(read, status_flow::kPanelMs, "CDetectorQ2::Read Shock Log");
}

int32_t CCorvoStatusFlow::ClearShockLog()
{
    q2::CQ2RequestT<q2::Q2CMD_CLEAR_SHOCK_LOG> clear;
    return StartRequest(clear, status_flow::kPanelMs, "CDetectorQ2::Clear Shock Log");
}

int32_t CCorvoStatusFlow::WriteShockThreshold()
{
    CQ2Request_SetShockThreshold write(Params().shockThreshold.load(std::memory_order_relaxed));
    return StartRequest(write, status_flow::kPanelMs, "CDetectorQ2::Wrire Shock Threshold Value");
}

int32_t CCorvoStatusFlow::ReadShockThreshold()
{
    q2::CQ2RequestT<q2::Q2CMD_READ_SHOCK_THRESHOLD> read;
    return StartRequest(read, status_flow::kPanelMs, "CDetectorQ2::Read Shock Threshold Value");
}

int32_t CCorvoStatusFlow::SetTimeByDiff()
{
    const std::time_t time =
        platform::WallClockNow() + static_cast<std::time_t>(Params().timeDiffSeconds.load(std::memory_order_relaxed));
    std::tm local{};
    localtime_r(&time, &local);
    q2::CQ2Request_SetRtcTime set(local);
    if (StartRequest(set, status_flow::kPanelMs) == 0) return 0;
    if (CLog* log = Log())
        log->always("CDetectorQ2::Set New RTC time: %04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return 1;
}

// The answer to a single request (the last one sent), within the
// exchange's wait: taken, the task succeeds (the steps afresh), refused, it
// fails with the code (the command stays current until the next one
// replaces it); Ready either way. Silence fails it with 22, no command
// runs and the state resumes. 1 when the wait ended.
const CCorvoStatusFlow::Waits::Wait CCorvoStatusFlow::Waits::kWaitSingleAck{
    .name = "WaitSingleAck", .step = 1, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Fail(fpd::kTaskTimeout),
                        stepwait::Call<CCorvoStatusFlow>(&CCorvoStatusFlow::ForgetCurrentCommand), stepwait::Resume()},
                .result = 1},
    .error = {.ops = {stepwait::FailWithAnswer(), stepwait::Call<CCorvoStatusFlow>(&CCorvoStatusFlow::MarkReady)}, .result = 1},
    .success = {.ops = {stepwait::Restart(),
                        stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd),
                        stepwait::Succeed(), stepwait::Call<CCorvoStatusFlow>(&CCorvoStatusFlow::MarkReady)},
                .result = 1}};

int32_t CCorvoStatusFlow::WaitSingleAck() { return StepWaits().Run(*this, Waits::kWaitSingleAck).result != 0; }

// --- The Wi-Fi scan list ------------------------------------------------------------

int32_t CCorvoStatusFlow::ReadWifiScanList()
{
    q2::CQ2Request_ReadWifiScanList read;
    return StartRequest(read, status_flow::kScanListAckMs);
}

// The answer to the last request, within the exchange's wait (AckTimeout).
// Taken: the panel's report ends the task.
const CCorvoStatusFlow::Waits::Wait CCorvoStatusFlow::Waits::kWaitTransferAck{
    .name = "WaitTransferAck", .step = 1, .answer = stepwait::AnswerGiven(), .limit = stepwait::ExactlyWait(),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Fail(fpd::kTaskTimeout),
                        stepwait::Call<CCorvoStatusFlow>(&CCorvoStatusFlow::ForgetCurrentCommand), stepwait::Post(corvomsg::kMsgStepFailed),
                        stepwait::Resume()},
                .result = 0},
    .error = {.ops = {stepwait::Post(corvomsg::kMsgStepFailed), stepwait::FailWithAnswer(),
                      stepwait::Call<CCorvoStatusFlow>(&CCorvoStatusFlow::MarkReady)},
              .result = 0},
    .success = {.result = 0}};

int32_t CCorvoStatusFlow::WaitTransferAck()
{
    const drv::StepRun run = StepWaits().Run(*this, Waits::kWaitTransferAck, Link().LastRequestCmd());
    if (run.step != 0 && run.check.outcome != drv::StepOutcome::kWaiting) return 0;
    // After a taken request the report (the scan list, an upload's file)
    // would be awaited for ever.
    const int32_t state = MachineState();
    if (state == static_cast<int32_t>(corvostate::kReadingWifiScanList))
        ReportOverdue(status_flow::kScanListMs, "CDetectorQ2::Wifi scan list not received in %d ms.");
    else if (state == static_cast<int32_t>(corvostate::kUploadingDetectorLog) ||
             state == static_cast<int32_t>(corvostate::kUploadingCaliFile))
        ReportOverdue(status_flow::kUploadReportMs, "CDetectorQ2::Upload report not received in %d ms.");
    return 0;
}

void CCorvoStatusFlow::ReportOverdue(uint32_t limitMs, const char* text)
{
    StepTracker& steps = Steps();
    if (steps.done.load(std::memory_order_relaxed) || steps.step.load(std::memory_order_relaxed) != status_flow::kReportStep ||
        platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed)) < limitMs)
        return;
    steps.done.store(true, std::memory_order_relaxed);
    if (CLog* log = Log()) log->info(text, static_cast<int32_t>(limitMs));
    FailTask(fpd::kResponseTimeout);
    Shared().currentCommand.store(0, std::memory_order_relaxed);
    Post(corvomsg::kMsgStepFailed);
    RestoreState();
}

int32_t CCorvoStatusFlow::WifiScanListReceived()
{
    SucceedTaskKeepingCommand();
    MarkReady();
    return 1;
}

// --- The Wi-Fi settings write ---------------------------------------------------------

int32_t CCorvoStatusFlow::WriteWifiConfig()
{
    q2::WifiSettingsBlock block{};
    {
        CAutoLock lock(AttrLock());
        EncodeWifiSettings(Records().wifiSettingsWrite, block);
    }
    m_wifiWriteAnswered = false;
    m_wifiReadBackAnswered = false;
    q2::CQ2Request_WriteWifiConfig write{std::span<const uint8_t, q2::kQ2WifiConfigBlockSize>(block)};
    return StartRequest(write, status_flow::kPanelMs);
}

// The answers of the Wi-Fi settings write (step 1) and of its read-back
// (step 3), to the last request within the exchange's wait: a refusal
// fails the task with its code, no command runs, Ready (1); an answer is
// noted and waits for the next step (0); silence hands over to it.
const CCorvoStatusFlow::Waits::Wait CCorvoStatusFlow::Waits::kWifiWriteAnswer{
    .name = "WaitWifiConfig write", .step = 1, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(),
    .silence = {.result = 0},
    .error = {.ops = {stepwait::FailWithAnswer(), stepwait::Call<CCorvoStatusFlow>(&CCorvoStatusFlow::ForgetCurrentCommand),
                      stepwait::Call<CCorvoStatusFlow>(&CCorvoStatusFlow::MarkReady)},
              .result = 1},
    .success = {.ops = {stepwait::Call(&CCorvoStatusFlow::NoteWifiWriteAnswered),
                        stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd)},
                .result = 0}};

const CCorvoStatusFlow::Waits::Wait CCorvoStatusFlow::Waits::kWifiReadBackAnswer{
    .name = "WaitWifiConfig read-back", .step = status_flow::kWifiReadBackStep, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::ExactlyWait(),
    .silence = {.result = 0},
    .error = {.ops = {stepwait::FailWithAnswer(), stepwait::Call<CCorvoStatusFlow>(&CCorvoStatusFlow::ForgetCurrentCommand),
                      stepwait::Call<CCorvoStatusFlow>(&CCorvoStatusFlow::MarkReady)},
              .result = 1},
    .success = {.ops = {stepwait::Call(&CCorvoStatusFlow::NoteWifiReadBackAnswered),
                        stepwait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", drv::LogArgs::kCmd)},
                .result = 0}};

void CCorvoStatusFlow::NoteWifiWriteAnswered() { m_wifiWriteAnswered = true; }

void CCorvoStatusFlow::NoteWifiReadBackAnswered() { m_wifiReadBackAnswered = true; }

int32_t CCorvoStatusFlow::WaitWifiConfig()
{
    StepTracker& steps = Steps();
    if (steps.done.load(std::memory_order_relaxed)) return 0;
    CLog* log = Log();
    const auto fail = [&](int32_t code) {
        FailTask(code);
        Shared().currentCommand.store(0, std::memory_order_relaxed);
        MarkReady();
        return 1;
    };
    const auto paused = [&] {
        return platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed)) < status_flow::kWifiPauseMs;
    };
    // Whether the answer's step decided this tick: a refusal ended the task
    // (the run's result), an answer or a step still waiting ends the tick.
    const auto decided = [](const drv::StepRun& run) {
        return run.result != 0 || (run.step != 0 && run.check.outcome != drv::StepOutcome::kTimedOut);
    };

    drv::StepRun run = StepWaits().Run(*this, Waits::kWifiWriteAnswer);
    if (decided(run)) return run.result != 0;
    if (steps.step.load(std::memory_order_relaxed) < status_flow::kWifiReadBackStep) {
        if (paused()) return 0;
        steps.step.fetch_add(1, std::memory_order_relaxed);
        StampStep();
        Link().Responses().Clear();
        q2::CQ2Request_ReadWifiConfig readBack;
        if (!SendCmd(readBack)) return fail(fpd::kTaskTimeout);
        StampStep();
        if (log != nullptr) log->debug("CDetectorQ2::Read Wifi Config");
        return 0;
    }
    run = StepWaits().Run(*this, Waits::kWifiReadBackAnswer);
    if (decided(run)) return run.result != 0;
    if (paused()) return 0;
    steps.Restart();
    // Neither the write nor a read-back answered: nothing says the panel
    // holds the settings.
    if (!m_wifiWriteAnswered && !m_wifiReadBackAnswered) return fail(fpd::kResponseTimeout);
    SucceedTask();
    MarkReady();
    return 1;
}

} // namespace corvo
