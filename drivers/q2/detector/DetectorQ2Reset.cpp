// The restart of the panel (reset command, start-up wait, configuration
// read-back and the correction state rebuilt from the panel), the recovery
// request, and the one-command service tasks with their waits. Q2_FSM's
// thread; the panel's reset-finished push only posts and sets the sequence
// number (receive thread).
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2CorrectionIds.h"
#include "drivers/q2/detector/Q2FpdTemplate.h"
#include "drivers/q2/detector/Q2TaskTracker.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

using namespace q2corr;

namespace {
constexpr int32_t kResetWaitMs = 6000;
constexpr int32_t kResetAckWaitMs = 3000;
constexpr uint32_t kReadPauseMs = 1000;
constexpr int32_t kReadBackWaitMs = 3000;
constexpr int32_t kTemplateStepWaitMs = 3000;
constexpr int32_t kHumidityWaitMs = 2000;
constexpr int32_t kFirmwareWaitMs = 30000;
constexpr uint8_t kOpFileList = 1;
// Bits of the option the restart rebuilds.
constexpr uint32_t kPanelPreOffset = 0x1;
constexpr uint32_t kPanelPostOffset = 0x2;
constexpr uint32_t kPanelGain = 0x4;
constexpr uint32_t kPanelDefect = 0x10;
// The start-up wait is step 2 of the reset's exchange; step 3 once it ended.
constexpr int32_t kStartUpStep = 2;
} // namespace

// ---------------------------------------------------------------------------
// Reset

int32_t CDetectorQ2::StartReset()
{
    MarkBusy();
    ResetAckState();
    CQ2Request_Reset reset;
    if (!m_link.Send(reset)) {
        FailStep(fpd::kTaskTimeout);
        return 0;
    }
    m_connectOptions.store(0);
    m_waitMs.store(kResetWaitMs);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::StartReset: send Reset CMD");
    return 1;
}

int32_t CDetectorQ2::WaitFPDStartUp()
{
    StepTracker& steps = Steps();
    const int32_t step = steps.step.load(std::memory_order_relaxed);
    if (step == 1) {
        const Q2StepCheck check = CheckStep(1, Q2CMD_RESET, kResetAckWaitMs);
        switch (check.outcome) {
        case Q2StepOutcome::kPassed:
        case Q2StepOutcome::kWaiting:
            return 0;
        case Q2StepOutcome::kAcknowledged:
            if (check.result != 0) {
                PostMain(q2main::kEvResetFailed);
                FailStep(static_cast<int32_t>(check.result));
                return 0;
            }
            // The start-up wait runs from the acknowledgement (CheckStep stamped it).
            m_reconnectPending.store(true);
            return 0;
        case Q2StepOutcome::kTimedOut:
            // The panel may restart before it answers: no failure, and the
            // start-up wait runs from the send (the step tick is unchanged).
            steps.step.store(kStartUpStep, std::memory_order_relaxed);
            return 0;
        }
        return 0;
    }
    if (step != kStartUpStep) return 0;
    const int32_t timeoutSec = std::atomic_ref<int32_t>(m_resetTimeout).load(std::memory_order_relaxed);
    const uint32_t limit = static_cast<uint32_t>(timeoutSec < 0 ? 0 : timeoutSec) * 1000u;
    if (platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed)) < limit) return 0;
    steps.Advance(kStartUpStep, true);
    m_reconnectPending.store(false);
    m_pendingImageMark.store(false);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::WaitFPDStartUp timeout(%ds)", timeoutSec);
    SetSequenceNumber(1);
    PostMain(q2main::kEvResetFinished);
    return 0;
}

int32_t CDetectorQ2::ReadConfigAfterReset()
{
    ResetAckState();
    m_machineWaits.ActionSleep(kReadPauseMs);
    // The read-back's limit runs from its send.
    Steps().Restart();
    CQ2Request_ReadDRConfig read;
    m_link.Send(read);
    return 1;
}

int32_t CDetectorQ2::Resetting()
{
    StepTracker& steps = Steps();
    const int32_t step = steps.step.load(std::memory_order_relaxed);
    CLog* log = Log.Get();
    Q2StepCheck check;
    uint8_t cmd = Q2CMD_READ;
    if (step == 1) {
        check = CheckStep(1, Q2CMD_READ, kReadBackWaitMs);
    } else if (step == 2 || step == 3) {
        cmd = Q2CMD_MANAGE_FILE;
        check = CheckStepFixed(step, cmd, kTemplateStepWaitMs);
    } else {
        return 0;
    }
    switch (check.outcome) {
    case Q2StepOutcome::kPassed:
    case Q2StepOutcome::kWaiting:
        return 0;
    case Q2StepOutcome::kTimedOut:
        FailTask(fpd::kTaskTimeout);
        PostMain(q2main::kEvResetFailed);
        RestoreState();
        return 1;
    case Q2StepOutcome::kAcknowledged:
        break;
    }
    auto sendList = [&](uint8_t kind) {
        m_link.Responses().Clear();
        CQ2Request_ManageFile list(kOpFileList, kind, 0);
        if (m_link.Send(list)) steps.stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    };
    if (step == 1) {
        if (check.result != 0) {
            PostMain(q2main::kEvResetFailed);
            FailTask(static_cast<int32_t>(check.result));
            RestoreState();
            return 1;
        }
        CDataBlock copy;
        const int32_t read = m_link.Responses().Find(Q2CMD_READ, copy)
                                 ? AfterRead(CQ2Response(copy.Data(), copy.Length()), false, false)
                                 : fpd::kInvalidParamValue;
        if (read != fpd::kOk) {
            if (log != nullptr) log->warn("CDetectorQ2::Resetting AfterRead failed!");
            FailTask(read);
            PostMain(q2main::kEvResetFailed);
            RestoreState();
            return 1;
        }
        const int32_t mode = CopyRecord(m_userRom).HWOffsetType;
        if (mode == ids::Enm_OffsetType_Post) m_connectOptions.fetch_or(kPanelPostOffset);
        if (mode == ids::Enm_OffsetType_Pre) m_connectOptions.fetch_or(kPanelPreOffset);
        sendList(kKindGain);
        return 0;
    }
    // The template answers' results are not examined.
    if (step == 2) {
        if (ReadAttrInt(ids::Attr_HwTmpl_Gain_Enable) != 0) m_connectOptions.fetch_or(kPanelGain);
        sendList(kKindDefect);
        return 0;
    }
    if (ReadAttrInt(ids::Attr_HwTmpl_Defect_Enable) != 0) m_connectOptions.fetch_or(kPanelDefect);
    const int32_t options = static_cast<int32_t>(m_connectOptions.load());
    if ((options & (kPanelPreOffset | kPanelPostOffset)) != 0) {
        WriteAttrInt(ids::Attr_CurrentCorrectOption, options);
        SetCorrectOption(options);
    } else {
        SetCorrectOption(ReadAttrInt(ids::Attr_CurrentCorrectOption) & ~kHardwareHalf);
    }
    m_reconnectPending.store(false);
    PostMain(q2main::kEvResetDone);
    SucceedTask();
    RestoreState();
    return 1;
}

// ---------------------------------------------------------------------------
// Recovery and the one-command tasks

int32_t CDetectorQ2::StartRecover()
{
    // A busy notice from before the recovery is stale; the self-initialisation
    // wait that follows must see only the panel's notices about this one.
    m_panelBusy.store(false);
    CQ2RequestT<Q2CMD_RESET_ROM> recover;
    return StartRequest(recover, kResetWaitMs, "CDetectorQ2::StartRecover: send Recover CMD");
}

int32_t CDetectorQ2::ReadHumidity()
{
    CQ2RequestT<Q2CMD_HUMIDITY> request;
    if (StartRequest(request, kHumidityWaitMs, "CDetectorQ2::ReadHumidity") == 0) return 0;
    m_readyTick.store(platform::GetTickCount());
    return 1;
}

int32_t CDetectorQ2::ReadTemperature()
{
    CQ2RequestT<Q2CMD_TEMPERATURE> request;
    if (StartRequest(request, kHumidityWaitMs, "CDetectorQ2::ReadTemperature") == 0) return 0;
    m_readyTick.store(platform::GetTickCount());
    return 1;
}

int32_t CDetectorQ2::ReloadFirmware()
{
    const int32_t device = m_transferDeviceType.load();
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::ReloadFirmware device:%d", device);
    m_waitMs.store(kFirmwareWaitMs);
    CQ2Request_ReloadFW request(static_cast<uint8_t>(device & 0xFF));
    if (m_link.Send(request)) return 1;
    FailStep(fpd::kTaskTimeout);
    return 0;
}

int32_t CDetectorQ2::StartSelectCaliFile()
{
    MarkBusy();
    ResetAckState();
    m_waitMs.store(kFirmwareWaitMs);
    if (FpdTemplate().Select(static_cast<uint8_t>(m_transferFileType.load()),
                             static_cast<uint8_t>(m_transferMapIndex.load())))
        return 1;
    FailStep(fpd::kTaskTimeout);
    return 0;
}

int32_t CDetectorQ2::WaitSelectAck()
{
    const uint8_t cmd = m_link.LastRequestLocked().Cmd();
    const int32_t baseWaitMs = m_waitMs.load(std::memory_order_relaxed);
    const Q2StepCheck check = CheckStep(1, cmd, baseWaitMs);
    switch (check.outcome) {
    case Q2StepOutcome::kPassed:
    case Q2StepOutcome::kWaiting:
        return 0;
    case Q2StepOutcome::kTimedOut:
        if (CLog* log = Log.Get())
            log->debug("CDetectorQ2::WaitAck:%d, setWait:%d", static_cast<int32_t>(check.elapsed), baseWaitMs);
        FailStep(fpd::kTaskTimeout);
        return 1;
    case Q2StepOutcome::kAcknowledged:
        break;
    }
    if (check.result != 0) {
        FailTask(static_cast<int32_t>(check.result));
        SetReady();
        return 1;
    }
    Steps().Restart();
    const int32_t current = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    if (m_transferFileType.load() == kKindDefect && (current & ids::Enm_CorrectOp_SW_GridRemoval) != 0 &&
        (current & kHwOffsetBits) != 0) {
        // The template check carries the task on.
        m_hwTemplateInfo.clear();
        PostMain(q2main::kEvHwCorrection);
        return 1;
    }
    SucceedTask();
    SetReady();
    return 1;
}
