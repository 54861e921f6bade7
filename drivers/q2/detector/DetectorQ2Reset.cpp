// The restart of the panel (reset command, start-up wait, configuration
// read-back and the correction state rebuilt from the panel), the recovery
// request, and the one-command service tasks with their waits. Q2_FSM's
// thread; the panel's reset-finished push only posts and sets the sequence
// number (receive thread).
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Waits.h"
#include "drivers/q2/detector/Q2CorrectionIds.h"
#include "drivers/q2/detector/Q2FpdTemplate.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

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

using namespace q2wait;

// ---------------------------------------------------------------------------
// Reset

int32_t CDetectorQ2::StartReset()
{
    CQ2Request_Reset reset;
    if (StartRequest(reset, CQ2StepWaits::kKeepWait, nullptr) == 0) return 0;
    m_connectOptions.store(0);
    m_waitMs.store(kResetWaitMs);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::StartReset: send Reset CMD");
    return 1;
}

// The start-up wait runs from the reset's acknowledgement (its check stamps
// the step tick). The panel may restart before it answers: no failure then,
// and the start-up wait runs from the send (the step tick is unchanged).
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kResetAck{
    "WaitFPDStartUp", 1, AnswerTo(Q2CMD_RESET), Within(kResetAckWaitMs),
    {{Call(&CDetectorQ2::SkipToStartUpWait)}, 0},
    {{Post(q2main::kEvResetFailed), FailWithAnswer(), Resume()}, 0},
    {{Call(&CDetectorQ2::MarkReconnectPending)}, 0},
};

int32_t CDetectorQ2::WaitFPDStartUp()
{
    StepTracker& steps = Steps();
    const int32_t step = steps.step.load(std::memory_order_relaxed);
    if (step == 1) return m_stepWaits.Run(*this, Waits::kResetAck).result;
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

void CDetectorQ2::SkipToStartUpWait() { Steps().step.store(kStartUpStep, std::memory_order_relaxed); }

void CDetectorQ2::MarkReconnectPending() { m_reconnectPending.store(true); }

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

namespace {

/// The read-back steps: a step the panel does not answer fails the reset.
constexpr Q2StepEnd<CDetectorQ2> kResettingSilence{
    {Fail(fpd::kTaskTimeout), Post(q2main::kEvResetFailed), Resume()}, 1};

} // namespace

// The template answers' results are not examined.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kResetting[3] = {
    {"Resetting", 1, AnswerTo(Q2CMD_READ), Within(kReadBackWaitMs), kResettingSilence,
     {{Post(q2main::kEvResetFailed), FailWithAnswer(), Resume()}, 1},
     {{Hook(&CDetectorQ2::TakeConfigAfterReset)}, 0}},
    {"Resetting", 2, AnswerTo(Q2CMD_MANAGE_FILE), Exactly(kTemplateStepWaitMs), kResettingSilence,
     {{Call(&CDetectorQ2::ResetAskDefectTemplates)}, 0},
     {{Call(&CDetectorQ2::ResetAskDefectTemplates)}, 0}},
    {"Resetting", 3, AnswerTo(Q2CMD_MANAGE_FILE), Exactly(kTemplateStepWaitMs), kResettingSilence,
     {{Call(&CDetectorQ2::ResetDone)}, 1},
     {{Call(&CDetectorQ2::ResetDone)}, 1}},
};

int32_t CDetectorQ2::Resetting()
{
    const int32_t step = Steps().step.load(std::memory_order_relaxed);
    if (step < 1) return 0;
    return m_stepWaits.Run(*this, Waits::kResetting).result;
}

void CDetectorQ2::ResetAskTemplates(uint8_t kind)
{
    m_link.Responses().Clear();
    CQ2Request_ManageFile list(kOpFileList, kind, 0);
    if (m_link.Send(list)) Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
}

int32_t CDetectorQ2::TakeConfigAfterReset(const Q2StepCheck&)
{
    CDataBlock copy;
    const int32_t read = m_link.Responses().Find(Q2CMD_READ, copy)
                             ? AfterRead(CQ2Response(copy.Data(), copy.Length()), false, false)
                             : fpd::kInvalidParamValue;
    if (read != fpd::kOk) {
        if (CLog* log = Log.Get()) log->warn("CDetectorQ2::Resetting AfterRead failed!");
        FailTask(read);
        PostMain(q2main::kEvResetFailed);
        RestoreState();
        return 1;
    }
    const int32_t mode = CopyRecord(m_records.userRom).HWOffsetType;
    if (mode == ids::Enm_OffsetType_Post) m_connectOptions.fetch_or(kPanelPostOffset);
    if (mode == ids::Enm_OffsetType_Pre) m_connectOptions.fetch_or(kPanelPreOffset);
    ResetAskTemplates(kKindGain);
    return 0;
}

void CDetectorQ2::ResetAskDefectTemplates()
{
    if (ReadAttrInt(ids::Attr_HwTmpl_Gain_Enable) != 0) m_connectOptions.fetch_or(kPanelGain);
    ResetAskTemplates(kKindDefect);
}

void CDetectorQ2::ResetDone()
{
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
    const int32_t device = m_shared.transferDeviceType.load();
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
    if (FpdTemplate().Select(static_cast<uint8_t>(m_shared.transferFileType.load()),
                             static_cast<uint8_t>(m_shared.transferMapIndex.load())))
        return 1;
    FailStep(fpd::kTaskTimeout);
    return 0;
}

const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kSelectAck{
    "WaitSelectAck", 1, AnswerToLastRequest(), WithinWait(),
    q2outcome::kNoAnswer<CDetectorQ2>,
    q2outcome::kRefused<CDetectorQ2>,
    {{Restart(), Call(&CDetectorQ2::TemplateSelected)}, 1},
};

int32_t CDetectorQ2::WaitSelectAck() { return m_stepWaits.Run(*this, Waits::kSelectAck).result; }

void CDetectorQ2::TemplateSelected()
{
    const int32_t current = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    if (m_shared.transferFileType.load() == kKindDefect && (current & ids::Enm_CorrectOp_SW_GridRemoval) != 0 &&
        (current & kHwOffsetBits) != 0) {
        // The template check carries the task on.
        m_hwTemplateInfo.clear();
        PostMain(q2main::kEvHwCorrection);
        return;
    }
    SucceedTask();
    SetReady();
}

} // namespace q2
