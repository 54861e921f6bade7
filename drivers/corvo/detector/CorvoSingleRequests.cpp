// corvo::CDetectorQ2's single-request commands: one request, one answer, the
// task reported. The start actions of state 12 send the request and set the
// answer's limit; WaitSingleAck waits for the answer of whatever was sent
// last. Beside them, with states of their own: the Wi-Fi scan list (the
// answer, then the panel's list) and the Wi-Fi settings write with its
// read-back. What an answer carries is decoded by GetAck. The machine's
// thread.
#include <algorithm>
#include <ctime>
#include <span>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/detector/CorvoStepWaits.h"
#include "drivers/corvo/detector/CorvoTaskCodes.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/proto/CorvoRequests.h"
#include "drivers/corvo/proto/CorvoWifiCodec.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "platform/clock/TickClock.h"
#include "platform/clock/WallClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

using namespace corvotask;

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

} // namespace

bool CDetectorQ2::StartSending(const std::function<bool()>& send, int32_t ackTimeoutMs, int32_t failCommand)
{
    m_shared.ackTimeout.store(ackTimeoutMs, std::memory_order_relaxed);
    UpdateDetectorState(ids::Enm_State_Busy, false);
    ResetAckState();
    if (send()) return true;
    const int32_t command = failCommand != 0 ? failCommand : m_shared.currentCommand.load();
    PostWithData(corvomsg::kMsgTaskFailed, static_cast<uint32_t>(command), kCodeTaskTimeout);
    RestoreDetectorState();
    return false;
}

namespace {

/// A start action of state 12: `request` sent within `ackMs`, `text` logged
/// at debug level once it went out.
bool StartSingle(CDetectorQ2& d, q2::CQ2Request& request, int32_t ackMs, const char* text, int32_t failCommand = 0)
{
    if (!d.StartSending([&] { return d.SendCmd(request); }, ackMs, failCommand)) return false;
    if (CLog* log = d.Log.Get()) log->debug("%s", text);
    return true;
}

} // namespace

// --- The state-12 table --------------------------------------------------------------

bool CDetectorQ2::StartRecover()
{
    q2::CQ2RequestT<q2::Q2CMD_RESET_ROM> recover;
    return StartSingle(*this, recover, kPanelMs, "CDetectorQ2::StartRecover: send Recover CMD", ids::Cmd_Recover);
}

bool CDetectorQ2::ReadHumidity()
{
    q2::CQ2RequestT<q2::Q2CMD_HUMIDITY> read;
    if (!StartSingle(*this, read, kReadingMs, "CDetectorQ2::ReadHumidity")) return false;
    m_shared.readyTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return true;
}

bool CDetectorQ2::ReadTemperature()
{
    q2::CQ2RequestT<q2::Q2CMD_TEMPERATURE> read;
    if (!StartSingle(*this, read, kReadingMs, "CDetectorQ2::ReadTemperature")) return false;
    m_shared.readyTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return true;
}

bool CDetectorQ2::StartSelectCaliFile()
{
    const auto type = static_cast<uint8_t>(m_params.caliFileType.load(std::memory_order_relaxed));
    const auto index = static_cast<uint8_t>(m_params.caliFileIndex.load(std::memory_order_relaxed));
    return StartSending([&] { return m_fpdTemplate.Select(type, index); }, kSelectMs);
}

bool CDetectorQ2::ReadBatteryStatus()
{
    q2::CQ2Request_ReadBatteryStatus read;
    return StartSingle(*this, read, kReadingMs, "CDetectorQ2::Read Battery");
}

bool CDetectorQ2::QueryLivingTime()
{
    q2::CQ2Request_ReadLivingTime read;
    return StartSingle(*this, read, kReadingMs, "CDetectorQ2::Query Device Living Time");
}

bool CDetectorQ2::ReadWifiStatus()
{
    q2::CQ2Request_ReadWifiStatus read;
    return StartSingle(*this, read, kPanelMs, "CDetectorQ2::Read Wifi Status");
}

bool CDetectorQ2::ReadWifiConfig()
{
    q2::CQ2Request_ReadWifiConfig read;
    return StartSingle(*this, read, kPanelMs, "CDetectorQ2::Read Wifi Config");
}

bool CDetectorQ2::ReadShockLog()
{
    q2::CQ2RequestT<q2::Q2CMD_READ_SHOCK_LOG> read;
    return StartSingle(*this, read, kPanelMs, "CDetectorQ2::Read Shock Log");
}

bool CDetectorQ2::ClearShockLog()
{
    q2::CQ2RequestT<q2::Q2CMD_CLEAR_SHOCK_LOG> clear;
    return StartSingle(*this, clear, kPanelMs, "CDetectorQ2::Clear Shock Log");
}

bool CDetectorQ2::WriteShockThreshold()
{
    CQ2Request_SetShockThreshold write(m_params.shockThreshold.load(std::memory_order_relaxed));
    return StartSingle(*this, write, kPanelMs, "CDetectorQ2::Wrire Shock Threshold Value");
}

bool CDetectorQ2::ReadShockThreshold()
{
    q2::CQ2RequestT<q2::Q2CMD_READ_SHOCK_THRESHOLD> read;
    return StartSingle(*this, read, kPanelMs, "CDetectorQ2::Read Shock Threshold Value");
}

bool CDetectorQ2::SetTimeByDiff()
{
    const std::time_t time =
        platform::WallClockNow() + static_cast<std::time_t>(m_params.timeDiffSeconds.load(std::memory_order_relaxed));
    std::tm local{};
    localtime_r(&time, &local);
    q2::CQ2Request_SetRtcTime set(local);
    if (!StartSending([&] { return SendCmd(set); }, kPanelMs)) return false;
    if (CLog* log = Log.Get())
        log->always("CDetectorQ2::Set New RTC time: %04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return true;
}

// The answer to a single request (the last one sent), within the
// exchange's wait: taken, the task succeeds (the steps afresh), refused, it
// fails with the code (the command stays current until the next one
// replaces it); Ready either way. Silence fails it with 22, no command
// runs and the state resumes. 1 when the wait ended.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitSingleAck{
    "WaitSingleAck", 1, q2::q2wait::AnswerToLastRequest(), q2::q2wait::ExactlyWait(),
    {{kWaitAckLine, q2::q2wait::Fail(kCodeTaskTimeout), q2::q2wait::Call(&CDetectorQ2::ForgetCurrentCommand),
      q2::q2wait::Resume()},
     1},
    {{q2::q2wait::FailWithAnswer(), q2::q2wait::Call(&CDetectorQ2::GoReady)}, 1},
    {{q2::q2wait::Restart(),
      q2::q2wait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", q2::Q2LogArgs::kCmd),
      q2::q2wait::Succeed(), q2::q2wait::Call(&CDetectorQ2::GoReady)},
     1}};

bool CDetectorQ2::WaitSingleAck() { return m_stepWaits.Run(*this, StepWaitTable::kWaitSingleAck).result != 0; }

// --- The Wi-Fi scan list ------------------------------------------------------------

bool CDetectorQ2::ReadWifiScanList()
{
    q2::CQ2Request_ReadWifiScanList read;
    return StartRequest(read, kScanListAckMs);
}

// The answer to the last request, within the exchange's wait (AckTimeout).
// Taken: the panel's report ends the task.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitTransferAck{
    "WaitTransferAck", 1, q2::q2wait::AnswerGiven(), q2::q2wait::ExactlyWait(),
    {{kWaitAckLine, q2::q2wait::Fail(kCodeTaskTimeout), q2::q2wait::Call(&CDetectorQ2::ForgetCurrentCommand),
      q2::q2wait::Post(corvomsg::kMsgStepFailed), q2::q2wait::Resume()},
     0},
    {{q2::q2wait::Post(corvomsg::kMsgStepFailed), q2::q2wait::FailWithAnswer(), q2::q2wait::Call(&CDetectorQ2::GoReady)},
     0},
    {{}, 0}};

bool CDetectorQ2::WaitTransferAck()
{
    const q2::Q2StepRun run = m_stepWaits.Run(*this, StepWaitTable::kWaitTransferAck, m_link.LastRequestCmd());
    if (run.step != 0 && run.check.outcome != q2::Q2StepOutcome::kWaiting) return false;
    // After a taken request the report (the scan list, an upload's file)
    // would be awaited for ever.
    const int32_t state = MachineState();
    if (state == static_cast<int32_t>(corvostate::kReadingWifiScanList))
        ReportOverdue(kScanListMs, "CDetectorQ2::Wifi scan list not received in %d ms.");
    else if (state == static_cast<int32_t>(corvostate::kUploadingDetectorLog) ||
             state == static_cast<int32_t>(corvostate::kUploadingCaliFile))
        ReportOverdue(kUploadReportMs, "CDetectorQ2::Upload report not received in %d ms.");
    return false;
}

void CDetectorQ2::ReportOverdue(uint32_t limitMs, const char* text)
{
    StepTracker& steps = Steps();
    if (steps.done.load(std::memory_order_relaxed) || steps.step.load(std::memory_order_relaxed) != 2 ||
        platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed)) < limitMs)
        return;
    steps.done.store(true, std::memory_order_relaxed);
    if (CLog* log = Log.Get()) log->info(text, static_cast<int32_t>(limitMs));
    FailRunningCommand(kCodeNoResponse);
    m_shared.currentCommand.store(0, std::memory_order_relaxed);
    Post(corvomsg::kMsgStepFailed);
    RestoreDetectorState();
}

bool CDetectorQ2::WifiScanListReceived()
{
    PostWithData(corvomsg::kMsgTaskSucceeded, static_cast<uint32_t>(m_shared.currentCommand.load()), 0);
    GoReady();
    return true;
}

// --- The Wi-Fi settings write ---------------------------------------------------------

bool CDetectorQ2::WriteWifiConfig()
{
    q2::WifiSettingsBlock block{};
    {
        CAutoLock lock(AttrLock());
        EncodeWifiSettings(m_records.wifiSettingsWrite, block);
    }
    m_wifiWriteAnswered = false;
    m_wifiReadBackAnswered = false;
    q2::CQ2Request_WriteWifiConfig write{std::span<const uint8_t, q2::kQ2WifiConfigBlockSize>(block)};
    return StartRequest(write, kPanelMs);
}

// The answers of the Wi-Fi settings write (step 1) and of its read-back
// (step 3), to the last request within the exchange's wait: a refusal
// fails the task with its code, no command runs, Ready (1); an answer is
// noted and waits for the next step (0); silence hands over to it.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWifiWriteAnswer{
    "WaitWifiConfig write", 1, q2::q2wait::AnswerToLastRequest(), q2::q2wait::ExactlyWait(),
    {{}, 0},
    {{q2::q2wait::FailWithAnswer(), q2::q2wait::Call(&CDetectorQ2::ForgetCurrentCommand),
      q2::q2wait::Call(&CDetectorQ2::GoReady)},
     1},
    {{q2::q2wait::Call(&CDetectorQ2::NoteWifiWriteAnswered),
      q2::q2wait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", q2::Q2LogArgs::kCmd)},
     0}};

const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWifiReadBackAnswer{
    "WaitWifiConfig read-back", 3, q2::q2wait::AnswerToLastRequest(), q2::q2wait::ExactlyWait(),
    {{}, 0},
    {{q2::q2wait::FailWithAnswer(), q2::q2wait::Call(&CDetectorQ2::ForgetCurrentCommand),
      q2::q2wait::Call(&CDetectorQ2::GoReady)},
     1},
    {{q2::q2wait::Call(&CDetectorQ2::NoteWifiReadBackAnswered),
      q2::q2wait::Write(LogLevel::Debug, "CDetectorQ2::Wait ACK: return CMD code %x", q2::Q2LogArgs::kCmd)},
     0}};

void CDetectorQ2::NoteWifiWriteAnswered() { m_wifiWriteAnswered = true; }

void CDetectorQ2::NoteWifiReadBackAnswered() { m_wifiReadBackAnswered = true; }

bool CDetectorQ2::WaitWifiConfig()
{
    StepTracker& steps = Steps();
    if (steps.done.load(std::memory_order_relaxed)) return false;
    CLog* log = Log.Get();
    const auto fail = [&](int32_t code) {
        FailRunningCommand(code);
        m_shared.currentCommand.store(0, std::memory_order_relaxed);
        GoReady();
        return true;
    };
    const auto paused = [&] {
        return platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed)) < kWifiPauseMs;
    };
    // Whether the answer's step decided this tick: a refusal ended the task
    // (the run's result), an answer or a step still waiting ends the tick.
    const auto decided = [](const q2::Q2StepRun& run) {
        return run.result != 0 || (run.step != 0 && run.check.outcome != q2::Q2StepOutcome::kTimedOut);
    };

    q2::Q2StepRun run = m_stepWaits.Run(*this, StepWaitTable::kWifiWriteAnswer);
    if (decided(run)) return run.result != 0;
    if (steps.step.load(std::memory_order_relaxed) <= 2) {
        if (paused()) return false;
        steps.step.fetch_add(1, std::memory_order_relaxed);
        StampStep();
        m_link.Responses().Clear();
        q2::CQ2Request_ReadWifiConfig readBack;
        if (!SendCmd(readBack)) return fail(kCodeTaskTimeout);
        StampStep();
        if (log != nullptr) log->debug("CDetectorQ2::Read Wifi Config");
        return false;
    }
    run = m_stepWaits.Run(*this, StepWaitTable::kWifiReadBackAnswer);
    if (decided(run)) return run.result != 0;
    if (paused()) return false;
    steps.Restart();
    // Neither the write nor a read-back answered: nothing says the panel
    // holds the settings.
    if (!m_wifiWriteAnswered && !m_wifiReadBackAnswered) return fail(kCodeNoResponse);
    SucceedRunningCommand();
    GoReady();
    return true;
}

} // namespace corvo
