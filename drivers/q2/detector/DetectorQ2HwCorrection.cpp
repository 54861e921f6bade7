// The panel's correction chain: the hardware offset type written to the
// user ROM and read back after the panel's self-initialisation, then the
// panel's gain and defect corrections switched on or off, then the option
// applied to the calibration plug-in. Only a chain started by
// Cmd_SetCorrectOption reports a task. Q2_FSM's thread.
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Waits.h"
#include "drivers/q2/detector/Q2CorrectionIds.h"
#include "drivers/q2/common/Q2FpdTemplate.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "fpd/IFpdCalibration.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

using namespace q2corr;

namespace {
constexpr int32_t kRomWriteWaitMs = 6000;
constexpr int32_t kReadBackWaitMs = 3000;
constexpr int32_t kSwitchWaitMs = 5000;
// Compared with byte 2 of a switch answer for the log text only; the next step of the chain does
// not depend on it.
constexpr uint8_t kSwitchDone = 0x80;
} // namespace

using namespace q2wait;

// Built at first use and then kept, so the gain and the defect switch go through one object. The
// test and the assignment have no lock between them, which relies on the calls staying on one
// thread.
CQ2FpdTemplate& CDetectorQ2::FpdTemplate()
{
    if (!m_fpdTemplate) m_fpdTemplate = std::make_shared<CQ2FpdTemplate>(m_link, m_stepHost);
    return *m_fpdTemplate;
}

// Ends the chain when the ROM write or a gain or defect switch times out or is refused. The event
// goes out for any chain, the task result only for one that Cmd_SetCorrectOption started. The
// plug-in's option is left alone here, unlike in FailHwReadBack.
void CDetectorQ2::FailHwChain(int32_t code)
{
    PostMain(q2main::kEvHwChangeFailed);
    if (m_shared.flowCmd.load() == ids::Cmd_SetCorrectOption) {
        FailTask(code);
        // Cleared so that a later chain started some other way is not taken for the command's and
        // does not report a task.
        m_shared.flowCmd.store(0);
        RestoreState();
    }
    m_hwChangePending.store(false);
}

// Common end of a chain that went through, reached from the read-back, the gain switch or the
// defect switch. Until this point the attribute holds only the bits confirmed on the way; here the
// whole request is stored and handed to the plug-in.
void CDetectorQ2::FinishHwChain()
{
    const int32_t requested = m_shared.requestedOption.load();
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Set CorrectionOption:0x%x", requested);
    WriteAttrInt(ids::Attr_CurrentCorrectOption, requested);
    IFpdCalibration* calibration = Calibration();
    // With no plug-in there is nothing to refuse the option, so the result counts as kOk and the
    // task succeeds.
    const int32_t applied = calibration != nullptr ? calibration->SetCorrectOption(requested) : fpd::kOk;
    PostMain(q2main::kEvOptionChangeEnded);
    if (m_shared.flowCmd.load() == ids::Cmd_SetCorrectOption) {
        if (applied == fpd::kOk) {
            SucceedTask();
        } else {
            // Only what the panel now does stays applied.
            WriteAttrInt(ids::Attr_CurrentCorrectOption, requested & kHardwareHalf);
            // The plug-in refused the request, so its option is set to 0 while the attribute keeps
            // the hardware half, which the panel has already taken over.
            if (calibration != nullptr) calibration->SetCorrectOption(0);
            FailTask(applied);
        }
        m_shared.flowCmd.store(0);
        RestoreState();
    }
    m_hwChangePending.store(false);
}

// Sends the ROM snapshot to the panel. Returns 1 when the write went out, and kSettingHWOffset
// then takes the answer; returns 0 when it did not, in which case the chain has been closed here,
// since no answer will come.
int32_t CDetectorQ2::StartSetHWOffset()
{
    EnterBusy();
    // Comes before the send: done afterwards, it could discard an answer that had already arrived.
    ResetAckState();
    // A busy notice from before this write is stale (the self-initialisation
    // wait after it would otherwise never end).
    m_shared.panelBusy.store(false);
    DeviceConfigRecord written;
    bool sent = false;
    {
        // Held from the copy to the send, so that the snapshot and the block belong together. Both
        // are local copies: the encoding leaves m_records.configBlock as it was, and the logging
        // below can read `written` after the lock is released.
        CAutoLock lock(AttrLock());
        written = m_records.romSnapshot;
        DeviceConfigBlock block = m_records.configBlock;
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
    if (m_shared.flowCmd.load() == ids::Cmd_SetCorrectOption) {
        FailTask(fpd::kTaskTimeout);
        m_shared.flowCmd.store(0);
        RestoreState();
    }
    m_hwChangePending.store(false);
    return 0;
}

// The three outcomes in order: time-out, error answer, good answer. The first two end the chain
// through FailHwChain, with kTaskTimeout or the panel's own code, and give 0; a good answer
// records the new offset and gives 1.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kSettingHWOffset{
    "SettingHWOffset", 1, AnswerTo(Q2CMD_WRITE_ROM_T), Within(kRomWriteWaitMs),
    {{Write(LogLevel::Debug, "CDetectorQ2::SettingHWOffset timeout."),
      FailWith(&CDetectorQ2::FailHwChain, fpd::kTaskTimeout)},
     0},
    {{Write(LogLevel::Debug, "CDetectorQ2::SettingHWOffset failed, error code:%d", Q2LogArgs::kCode),
      FailWith(&CDetectorQ2::FailHwChain, kQ2AnswerCode)},
     0},
    {{Call(&CDetectorQ2::TakeHwOffsetWritten)}, 1},
};

int32_t CDetectorQ2::SettingHWOffset() { return m_stepWaits.Run(*this, Waits::kSettingHWOffset).result; }

void CDetectorQ2::TakeHwOffsetWritten()
{
    const int32_t requested = m_shared.requestedOption.load();
    const int32_t current = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    // Only the offset has been written so far, so only its bits come from the request; gain and
    // defect keep their current state for CheckingHwOffset to compare. Example: a request of
    // offset A with HW_Gain over a current offset B with HW_Defect stores offset A with HW_Defect.
    // All other bits drop out until FinishHwChain stores the full request.
    WriteAttrInt(ids::Attr_CurrentCorrectOption,
                 (requested & kHwOffsetBits) | (current & (ids::Enm_CorrectOp_HW_Gain | ids::Enm_CorrectOp_HW_Defect)));
    // The written offset takes effect through the panel's self-initialisation; this tick marks
    // where that period begins.
    m_shared.selfInitStart.store(platform::GetTickCount());
}

int32_t CDetectorQ2::ReadBackHwConfig()
{
    ResetAckState();
    // Cleared before the request goes out, so that a flag left by an earlier chain cannot make
    // CheckingHwOffset compare before the new answer is in.
    m_hwReadBackDone.store(false);
    CQ2Request_ReadDRConfig read;
    if (m_link.Send(read)) return 1;
    PostMain(q2main::kEvOptionChangeEnded);
    if (m_shared.flowCmd.load() == ids::Cmd_SetCorrectOption) {
        FailTask(fpd::kTaskTimeout);
        if (IFpdCalibration* calibration = Calibration()) calibration->SetCorrectOption(0);
        m_shared.flowCmd.store(0);
        RestoreState();
    }
    m_hwChangePending.store(false);
    return 1;
}

// A good answer also gives 0 here: it only sets m_hwReadBackDone, and the next pass of
// CheckingHwOffset does the comparison.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kCheckingHwOffset{
    "CheckingHwOffset", 1, AnswerTo(Q2CMD_READ), Within(kReadBackWaitMs),
    {{Write(LogLevel::Debug, "CDetectorQ2::CheckingHwOffset timeout."),
      FailWith(&CDetectorQ2::FailHwReadBack, fpd::kTaskTimeout)},
     0},
    {{FailWith(&CDetectorQ2::FailHwReadBack, kQ2AnswerCode)}, 0},
    {{Call(&CDetectorQ2::TakeHwReadBack)}, 0},
};

// Runs in two stages over repeated calls. While m_hwReadBackDone is false it polls the wait; once
// TakeHwReadBack has set the flag, the following call consumes it and picks the next step.
int32_t CDetectorQ2::CheckingHwOffset()
{
    if (!m_hwReadBackDone.load()) return m_stepWaits.Run(*this, Waits::kCheckingHwOffset).result;
    m_hwReadBackDone.store(false);
    // XOR leaves a bit set where the attribute and the request disagree: 0101 against 0110 gives
    // 0011. If both groups differ, only the gain change is posted, and HwGainSwitched posts the
    // defect change after it. If neither differs, no switch is needed and the chain ends here.
    const int32_t differs = ReadAttrInt(ids::Attr_CurrentCorrectOption) ^ m_shared.requestedOption.load();
    if ((differs & kGainGroup) != 0)
        PostMain(q2main::kEvHwGainChange);
    else if ((differs & kDefectGroup) != 0)
        PostMain(q2main::kEvHwDefectChange);
    else
        FinishHwChain();
    return 1;
}

// Like FailHwChain, but for a chain started by the command it also sets the plug-in's option to 0.
void CDetectorQ2::FailHwReadBack(int32_t code)
{
    PostMain(q2main::kEvHwChangeFailed);
    if (m_shared.flowCmd.load() == ids::Cmd_SetCorrectOption) {
        FailTask(code);
        if (IFpdCalibration* calibration = Calibration()) calibration->SetCorrectOption(0);
        m_shared.flowCmd.store(0);
        RestoreState();
    }
    m_hwChangePending.store(false);
}

void CDetectorQ2::TakeHwReadBack()
{
    CDataBlock copy;
    // An answer that is no longer in the ring counts as kInvalidParamValue and takes the same path
    // as one AfterRead refuses.
    const int32_t read = m_link.Responses().Find(Q2CMD_READ, copy)
                             ? AfterRead(CQ2Response(copy.Data(), copy.Length()), false, true)
                             : fpd::kInvalidParamValue;
    if (read != fpd::kOk)
        if (CLog* log = Log.Get()) log->warn("CDetectorQ2::AfterRead failed!");
    // Set after a failed read too: the chain then goes on with the attribute as it stands instead
    // of polling the wait again.
    m_hwReadBackDone.store(true);
}

int32_t CDetectorQ2::StartSetHWGain()
{
    EnterBusy();
    ResetAckState();
    // The mask leaves the bit at its own weight, not 1, so it is reduced to 1 or 0 for TurnOn; the
    // log prints the raw value.
    const int32_t on = m_shared.requestedOption.load() & ids::Enm_CorrectOp_HW_Gain;
    if (FpdTemplate().TurnOn(kKindGain, on != 0 ? 1 : 0))
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::trun on HWGain = {%d}", on);
    // A request that did not go out ends in the wait's time-out.
    return 1;
}

int32_t CDetectorQ2::StartSetHWDefect()
{
    EnterBusy();
    ResetAckState();
    const int32_t on = m_shared.requestedOption.load() & ids::Enm_CorrectOp_HW_Defect;
    if (FpdTemplate().TurnOn(kKindDefect, on != 0 ? 1 : 0))
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::trun on HWDefect = {%d}", on);
    // Returned whether or not TurnOn succeeded; as with the gain switch, kSettingHWDefect's
    // time-out ends a request that did not go out.
    return 1;
}

namespace {

/// The first four payload bytes of the parked MANAGE_FILE answer (zeros
/// where the payload is shorter).
std::array<uint8_t, 4> SwitchAnswer(CQ2ResponseRing& responses)
{
    // Zero-filled first, so a payload of three bytes b0 b1 b2 yields b0 b1 b2 0, and an absent
    // answer yields four zeros.
    std::array<uint8_t, 4> bytes{};
    CDataBlock copy;
    if (!responses.Find(Q2CMD_MANAGE_FILE, copy)) return bytes;
    CQ2Response answer(copy.Data(), copy.Length());
    for (uint8_t& b : bytes)
        if (!answer.ReadU8(b)) break;
    return bytes;
}

} // namespace

namespace {

/// The wait of a gain or defect switch; `switched` goes on with the answer.
constexpr CDetectorQ2::Waits::Wait SwitchWait(const char* name, void (CDetectorQ2::*fail)(int32_t),
                                              int32_t (CDetectorQ2::*switched)(const Q2StepCheck&))
{
    // Gain and defect share the command they wait for, the time limit and the way they fail; only
    // the name and the continuation differ.
    return {name,
            1,
            AnswerTo(Q2CMD_MANAGE_FILE),
            Within(kSwitchWaitMs),
            {{Write(LogLevel::Debug, "CDetectorQ2::timeout %d", Q2LogArgs::kElapsed), FailWith(fail, fpd::kTaskTimeout)},
             0},
            {{FailWith(fail, kQ2AnswerCode)}, 0},
            {{Hook(switched)}, 1}};
}

} // namespace

const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kSettingHWGain =
    SwitchWait("SettingHWGain", &CDetectorQ2::FailHwChain, &CDetectorQ2::HwGainSwitched);
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kSettingHWDefect =
    SwitchWait("SettingHWDefect", &CDetectorQ2::FailHwChain, &CDetectorQ2::HwDefectSwitched);

int32_t CDetectorQ2::SettingHWGain() { return m_stepWaits.Run(*this, Waits::kSettingHWGain).result; }

int32_t CDetectorQ2::HwGainSwitched(const Q2StepCheck&)
{
    CLog* log = Log.Get();
    const std::array<uint8_t, 4> bytes = SwitchAnswer(m_link.Responses());
    if (log != nullptr) {
        log->alarm("CDetectorQ2::SettingHWGain index %d", bytes[3]);
        log->debug("CDetectorQ2::Set HWGain Result:%d", bytes[2] == kSwitchDone ? 1 : 0);
    }
    // The attribute has not taken over the gain yet, but the mask looks at the defect group alone.
    // A difference there starts the defect switch, which ends in FinishHwChain itself; otherwise
    // the chain ends here.
    if (((m_shared.requestedOption.load() ^ ReadAttrInt(ids::Attr_CurrentCorrectOption)) & kDefectGroup) != 0) {
        PostMain(q2main::kEvHwDefectChange);
        return 1;
    }
    FinishHwChain();
    return 1;
}

int32_t CDetectorQ2::SettingHWDefect() { return m_stepWaits.Run(*this, Waits::kSettingHWDefect).result; }

int32_t CDetectorQ2::HwDefectSwitched(const Q2StepCheck&)
{
    CLog* log = Log.Get();
    const std::array<uint8_t, 4> bytes = SwitchAnswer(m_link.Responses());
    if (log != nullptr) {
        log->alarm("CDetectorQ2::SettingHWDefect index %d", bytes[3]);
        log->debug("CDetectorQ2::Set HWDefect Result:%d", bytes[2] == kSwitchDone ? 1 : 0);
    }
    // The defect switch is the last step, as gain is handled before it, so there is nothing left
    // to compare.
    FinishHwChain();
    return 1;
}

} // namespace q2
