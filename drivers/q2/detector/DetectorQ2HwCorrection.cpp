// The panel's correction chain: the hardware offset type written to the
// user ROM and read back after the panel's self-initialisation, then the
// panel's gain and defect corrections switched on or off, then the option
// applied to the calibration plug-in. Only a chain started by
// Cmd_SetCorrectOption reports a task. Q2_FSM's thread.
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2CorrectionIds.h"
#include "drivers/q2/detector/Q2FpdTemplate.h"
#include "drivers/q2/detector/Q2TaskTracker.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "fpd/IFpdCalibration.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

using namespace q2corr;

namespace {
constexpr int32_t kRomWriteWaitMs = 6000;
constexpr int32_t kReadBackWaitMs = 3000;
constexpr int32_t kSwitchWaitMs = 5000;
constexpr uint8_t kSwitchDone = 0x80;
} // namespace

CQ2FpdTemplate& CDetectorQ2::FpdTemplate()
{
    if (!m_fpdTemplate) m_fpdTemplate = std::make_shared<CQ2FpdTemplate>(*this);
    return *m_fpdTemplate;
}

Q2StepCheck CDetectorQ2::CheckStepFixed(int32_t step, uint8_t cmd, int32_t limitMs)
{
    return CheckStep(step, cmd, limitMs - std::atomic_ref<int32_t>(m_subjoinDelayMs).load(std::memory_order_relaxed));
}

void CDetectorQ2::FailHwChain(int32_t code)
{
    PostMain(q2main::kEvHwChangeFailed);
    if (m_flowCmd.load() == ids::Cmd_SetCorrectOption) {
        FailTask(code);
        m_flowCmd.store(0);
        RestoreState();
    }
    m_hwChangePending.store(false);
}

void CDetectorQ2::FinishHwChain()
{
    const int32_t requested = m_requestedOption.load();
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Set CorrectionOption:0x%x", requested);
    WriteAttrInt(ids::Attr_CurrentCorrectOption, requested);
    IFpdCalibration* calibration = Calibration();
    const int32_t applied = calibration != nullptr ? calibration->SetCorrectOption(requested) : fpd::kOk;
    PostMain(q2main::kEvOptionChangeEnded);
    if (m_flowCmd.load() == ids::Cmd_SetCorrectOption) {
        if (applied == fpd::kOk) {
            SucceedTask();
        } else {
            // Only what the panel now does stays applied.
            WriteAttrInt(ids::Attr_CurrentCorrectOption, requested & kHardwareHalf);
            if (calibration != nullptr) calibration->SetCorrectOption(0);
            FailTask(applied);
        }
        m_flowCmd.store(0);
        RestoreState();
    }
    m_hwChangePending.store(false);
}

int32_t CDetectorQ2::StartSetHWOffset()
{
    EnterBusy();
    ResetAckState();
    // A busy notice from before this write is stale (the self-initialisation
    // wait after it would otherwise never end).
    m_panelBusy.store(false);
    DeviceConfigRecord written;
    bool sent = false;
    {
        CAutoLock lock(AttrLock());
        written = m_romSnapshot;
        DeviceConfigBlock block = m_configBlock;
        EncodeDeviceConfig(written, block);
        CQ2Request_WriteDRConfig write(Q2CMD_WRITE_ROM_T, block);
        sent = m_link.Send(write);
    }
    if (sent) {
        LogModeAndParameters(written);
        return 1;
    }
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::StartSetHWOffset send cmd failed");
    PostMain(q2main::kEvOptionChangeEnded);
    if (m_flowCmd.load() == ids::Cmd_SetCorrectOption) {
        FailTask(fpd::kTaskTimeout);
        m_flowCmd.store(0);
        RestoreState();
    }
    m_hwChangePending.store(false);
    return 0;
}

int32_t CDetectorQ2::SettingHWOffset()
{
    const Q2StepCheck check = CheckStep(1, Q2CMD_WRITE_ROM_T, kRomWriteWaitMs);
    CLog* log = Log.Get();
    switch (check.outcome) {
    case Q2StepOutcome::kPassed:
    case Q2StepOutcome::kWaiting:
        return 0;
    case Q2StepOutcome::kTimedOut:
        if (log != nullptr) log->debug("CDetectorQ2::SettingHWOffset timeout.");
        FailHwChain(fpd::kTaskTimeout);
        return 0;
    case Q2StepOutcome::kAcknowledged:
        break;
    }
    if (check.result != 0) {
        if (log != nullptr) log->debug("CDetectorQ2::SettingHWOffset failed, error code:%d", static_cast<int32_t>(check.result));
        FailHwChain(static_cast<int32_t>(check.result));
        return 0;
    }
    const int32_t requested = m_requestedOption.load();
    const int32_t current = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    WriteAttrInt(ids::Attr_CurrentCorrectOption,
                 (requested & kHwOffsetBits) | (current & (ids::Enm_CorrectOp_HW_Gain | ids::Enm_CorrectOp_HW_Defect)));
    m_selfInitStart.store(platform::GetTickCount());
    return 1;
}

int32_t CDetectorQ2::ReadBackHwConfig()
{
    ResetAckState();
    m_hwReadBackDone.store(false);
    CQ2Request_ReadDRConfig read;
    if (m_link.Send(read)) return 1;
    PostMain(q2main::kEvOptionChangeEnded);
    if (m_flowCmd.load() == ids::Cmd_SetCorrectOption) {
        FailTask(fpd::kTaskTimeout);
        if (IFpdCalibration* calibration = Calibration()) calibration->SetCorrectOption(0);
        m_flowCmd.store(0);
        RestoreState();
    }
    m_hwChangePending.store(false);
    return 1;
}

int32_t CDetectorQ2::CheckingHwOffset()
{
    CLog* log = Log.Get();
    if (!m_hwReadBackDone.load()) {
        const Q2StepCheck check = CheckStep(1, Q2CMD_READ, kReadBackWaitMs);
        if (check.outcome == Q2StepOutcome::kPassed || check.outcome == Q2StepOutcome::kWaiting) return 0;
        int32_t failure = fpd::kOk;
        if (check.outcome == Q2StepOutcome::kTimedOut) {
            if (log != nullptr) log->debug("CDetectorQ2::CheckingHwOffset timeout.");
            failure = fpd::kTaskTimeout;
        } else if (check.result != 0) {
            failure = static_cast<int32_t>(check.result);
        }
        if (failure != fpd::kOk) {
            PostMain(q2main::kEvHwChangeFailed);
            if (m_flowCmd.load() == ids::Cmd_SetCorrectOption) {
                FailTask(failure);
                if (IFpdCalibration* calibration = Calibration()) calibration->SetCorrectOption(0);
                m_flowCmd.store(0);
                RestoreState();
            }
            m_hwChangePending.store(false);
            return 0;
        }
        CDataBlock copy;
        const int32_t read = m_link.Responses().Find(Q2CMD_READ, copy)
                                 ? AfterRead(CQ2Response(copy.Data(), copy.Length()), false, true)
                                 : fpd::kInvalidParamValue;
        if (read != fpd::kOk && log != nullptr) log->warn("CDetectorQ2::AfterRead failed!");
        m_hwReadBackDone.store(true);
        return 0;
    }
    m_hwReadBackDone.store(false);
    const int32_t differs = ReadAttrInt(ids::Attr_CurrentCorrectOption) ^ m_requestedOption.load();
    if ((differs & kGainGroup) != 0)
        PostMain(q2main::kEvHwGainChange);
    else if ((differs & kDefectGroup) != 0)
        PostMain(q2main::kEvHwDefectChange);
    else
        FinishHwChain();
    return 1;
}

int32_t CDetectorQ2::StartSetHWGain()
{
    EnterBusy();
    ResetAckState();
    const int32_t on = m_requestedOption.load() & ids::Enm_CorrectOp_HW_Gain;
    if (FpdTemplate().TurnOn(kKindGain, on != 0 ? 1 : 0))
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::trun on HWGain = {%d}", on);
    // A request that did not go out ends in the wait's time-out.
    return 1;
}

int32_t CDetectorQ2::StartSetHWDefect()
{
    EnterBusy();
    ResetAckState();
    const int32_t on = m_requestedOption.load() & ids::Enm_CorrectOp_HW_Defect;
    if (FpdTemplate().TurnOn(kKindDefect, on != 0 ? 1 : 0))
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::trun on HWDefect = {%d}", on);
    return 1;
}

namespace {

/// The first four payload bytes of the parked MANAGE_FILE answer (zeros
/// where the payload is shorter).
std::array<uint8_t, 4> SwitchAnswer(CQ2ResponseRing& responses)
{
    std::array<uint8_t, 4> bytes{};
    CDataBlock copy;
    if (!responses.Find(Q2CMD_MANAGE_FILE, copy)) return bytes;
    CQ2Response answer(copy.Data(), copy.Length());
    for (uint8_t& b : bytes)
        if (!answer.ReadU8(b)) break;
    return bytes;
}

} // namespace

int32_t CDetectorQ2::SettingHWGain()
{
    const Q2StepCheck check = CheckStep(1, Q2CMD_MANAGE_FILE, kSwitchWaitMs);
    CLog* log = Log.Get();
    switch (check.outcome) {
    case Q2StepOutcome::kPassed:
    case Q2StepOutcome::kWaiting:
        return 0;
    case Q2StepOutcome::kTimedOut:
        if (log != nullptr) log->debug("CDetectorQ2::timeout %d", static_cast<int32_t>(check.elapsed));
        FailHwChain(fpd::kTaskTimeout);
        return 0;
    case Q2StepOutcome::kAcknowledged:
        break;
    }
    if (check.result != 0) {
        FailHwChain(static_cast<int32_t>(check.result));
        return 0;
    }
    const std::array<uint8_t, 4> bytes = SwitchAnswer(m_link.Responses());
    if (log != nullptr) {
        log->alarm("CDetectorQ2::SettingHWGain index %d", bytes[3]);
        log->debug("CDetectorQ2::Set HWGain Result:%d", bytes[2] == kSwitchDone ? 1 : 0);
    }
    if (((m_requestedOption.load() ^ ReadAttrInt(ids::Attr_CurrentCorrectOption)) & kDefectGroup) != 0) {
        PostMain(q2main::kEvHwDefectChange);
        return 1;
    }
    FinishHwChain();
    return 1;
}

int32_t CDetectorQ2::SettingHWDefect()
{
    const Q2StepCheck check = CheckStep(1, Q2CMD_MANAGE_FILE, kSwitchWaitMs);
    CLog* log = Log.Get();
    switch (check.outcome) {
    case Q2StepOutcome::kPassed:
    case Q2StepOutcome::kWaiting:
        return 0;
    case Q2StepOutcome::kTimedOut:
        if (log != nullptr) log->debug("CDetectorQ2::timeout %d", static_cast<int32_t>(check.elapsed));
        FailHwChain(fpd::kTaskTimeout);
        return 0;
    case Q2StepOutcome::kAcknowledged:
        break;
    }
    if (check.result != 0) {
        FailHwChain(static_cast<int32_t>(check.result));
        return 0;
    }
    const std::array<uint8_t, 4> bytes = SwitchAnswer(m_link.Responses());
    if (log != nullptr) {
        log->alarm("CDetectorQ2::SettingHWDefect index %d", bytes[3]);
        log->debug("CDetectorQ2::Set HWDefect Result:%d", bytes[2] == kSwitchDone ? 1 : 0);
    }
    FinishHwChain();
    return 1;
}
