// corvo::CDetectorQ2's correction switch: Cmd_SetCorrectOption and the
// switches a calibration generation asks for run the panel's corrections
// step by step through the hub state 60 (the offset type through the user
// configuration: write, pause, read-back; then the gain and the defect
// corrections switched on or off), then apply the whole option to the
// attribute and the calibration plug-in. Also Cmd_SetCaliSubset and the
// template status that follows it. The machine's thread.
#include <array>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/detector/CorvoStepWaits.h"
#include "drivers/corvo/detector/CorvoTaskCodes.h"
#include "drivers/corvo/flows/CorvoFlows.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/proto/CorvoConfigCodec.h"
#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2Response.h"
#include "drivers/q2/proto/Q2ResponseReads.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace corvoswitchtask {

using namespace corvotask;

constexpr uint32_t kHubWaitMs = 200;
constexpr uint32_t kOffsetWriteAckMs = 6000;
constexpr uint32_t kOffsetReadAckMs = 3000;
constexpr uint32_t kSwitchAckMs = 5000;
/// The outcome byte of a template switch that took effect.
constexpr uint8_t kSwitchTookEffect = 0x80;
constexpr uint8_t kKindGain = 2;
constexpr uint8_t kKindDefect = 4;
/// The option's groups: a switch step runs while its bits differ.
constexpr int32_t kGainGroup = ids::Enm_CorrectOp_HW_Gain | ids::Enm_CorrectOp_SW_Gain;
constexpr int32_t kDefectGroup = ids::Enm_CorrectOp_HW_Defect | ids::Enm_CorrectOp_SW_Defect;
constexpr int32_t kPanelOptionBits = 0xFFFF;
/// The calibration commands that wait for a switch, and the message that
/// carries each on.
struct TransactionNext {
    int32_t command;
    uint32_t message;
};
constexpr TransactionNext kTransactionNext[] = {
    {ids::Cmd_GainInit, corvomsg::kMsgBackToGain},
    {ids::Cmd_DefectInit, corvomsg::kMsgBackToDefect},
    {ids::Cmd_LagInit, corvomsg::kMsgBackToLag},
    {ids::Cmd_FinishGenerationProcess, corvomsg::kMsgCalibrationFinished},
};

bool TemplateExists(IFpdCalibration* calibration, int32_t kind)
{
    const std::string path = q2::CalibrationTemplatePath(calibration, kind);
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

} // namespace corvoswitchtask

using namespace corvoswitchtask;

struct CDetectorQ2::CorrectionTasks {
    /// How a failed switch leaves the detector state.
    enum class Then { kReady, kResume };

    /// A switch ended without the option applied: `message` (100 from the
    /// waits, 101 from the actions that send), then Ended.
    static void SwitchFailed(CDetectorQ2& d, int32_t code, uint32_t message, Then then)
    {
        d.Post(message);
        Ended(d, code, then);
    }

    /// A Cmd_SetCorrectOption task fails with `code`; the switch is over.
    static void Ended(CDetectorQ2& d, int32_t code, Then then)
    {
        int32_t transaction = ids::Cmd_SetCorrectOption;
        if (d.m_shared.correctionTransaction.compare_exchange_strong(transaction, 0)) {
            d.PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_SetCorrectOption, static_cast<uint32_t>(code));
            if (then == Then::kReady)
                d.UpdateDetectorState(ids::Enm_State_Ready, false);
            else
                d.RestoreDetectorState();
        }
        d.m_shared.hwCorrectionSwitching.store(0);
    }

    /// The panel has switched: the whole option goes to the attribute and
    /// the plug-in. A plug-in that refuses it under Cmd_SetCorrectOption
    /// leaves only what the panel does applied.
    static void OptionApplied(CDetectorQ2& d)
    {
        const int32_t requested = d.m_shared.requestedCorrectOption.load();
        if (CLog* log = d.Log.Get()) log->debug("CDetectorQ2::Set CorrectionOption:0x%x", requested);
        d.WriteAttrInt(ids::Attr_CurrentCorrectOption, requested);
        IFpdCalibration* calibration = d.Calibration();
        const int32_t applied = calibration != nullptr ? calibration->SetCorrectOption(requested) : fpd::kOk;
        d.Post(corvomsg::kMsgHwCorrectionSwitchedAnyState);
        int32_t transaction = ids::Cmd_SetCorrectOption;
        if (d.m_shared.correctionTransaction.compare_exchange_strong(transaction, 0)) {
            if (applied != fpd::kOk) {
                d.WriteAttrInt(ids::Attr_CurrentCorrectOption, requested & kPanelOptionBits);
                if (calibration != nullptr) calibration->SetCorrectOption(0);
                d.PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_SetCorrectOption, static_cast<uint32_t>(applied));
            } else {
                d.PostWithData(corvomsg::kMsgTaskSucceeded, ids::Cmd_SetCorrectOption, 0);
            }
            d.UpdateDetectorState(ids::Enm_State_Ready, false);
        }
        d.m_shared.hwCorrectionSwitching.store(0);
    }

    /// The option bits that still differ between the request and the attribute.
    static int32_t Pending(CDetectorQ2& d)
    {
        return d.m_shared.requestedCorrectOption.load() ^ d.ReadAttrInt(ids::Attr_CurrentCorrectOption);
    }

    /// The gain or defect switch sent: Busy, answers afresh, 230 [4, kind,
    /// on]. The wait ends a request that did not go out.
    static void StartSwitch(CDetectorQ2& d, uint8_t kind, int32_t bit, const char* text)
    {
        d.UpdateDetectorState(ids::Enm_State_Busy, false);
        d.ResetAckState();
        const int32_t on = d.m_shared.requestedCorrectOption.load() & bit;
        if (d.m_fpdTemplate.TurnOn(kind, on != 0 ? 1 : 0))
            if (CLog* log = d.Log.Get()) log->debug(text, on);
    }

    /// What the first step of a template switch's wait found.
    enum class Switch { kWaiting, kEnded, kAnswered, kPassed };

    /// The first step of a switch's wait: the panel's success logs the
    /// answer's index and outcome; a refusal or silence ends the switch; a
    /// step answered on an earlier tick is passed.
    static Switch SwitchAnswer(CDetectorQ2& d, const char* indexText, const char* resultText)
    {
        const q2::Q2StepRun run = d.m_stepWaits.Run(d, StepWaitTable::kSwitchAnswer);
        if (run.step == 0) return Switch::kPassed;
        if (run.result == StepWaitTable::kSwitchEnded) return Switch::kEnded;
        if (run.result != StepWaitTable::kSwitchAnswered) return Switch::kWaiting;
        CDataBlock answer;
        std::array<uint8_t, 4> bytes{};
        if (d.m_link.Responses().Find(q2::Q2CMD_MANAGE_FILE, answer))
            bytes = q2::SwitchAnswerBytes(q2::WholePayload(q2::CQ2Response(answer.Data(), answer.Length())));
        if (CLog* log = d.Log.Get()) {
            log->alarm(indexText, bytes[3]);
            log->debug(resultText, bytes[2] == kSwitchTookEffect ? 1 : 0);
        }
        return Switch::kAnswered;
    }
};

// --- The switch -------------------------------------------------------------------

bool CDetectorQ2::StartSetCorrectOption()
{
    const auto option = static_cast<int32_t>(CurrentMessage().Data());
    const int32_t r = SetCorrectOption(option);
    if (r == fpd::kPending) return true;
    if (r != fpd::kOk) PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_SetCorrectOption, static_cast<uint32_t>(r));
    return false;
}

bool CDetectorQ2::EnterCorrectionWait()
{
    m_shared.correctionSwitchTick.store(platform::GetTickCount());
    return true;
}

bool CDetectorQ2::CorrectionWaitElapsed()
{
    return platform::TicksSince(m_shared.correctionSwitchTick.load()) > kHubWaitMs;
}

bool CDetectorQ2::StartSetHWOffset()
{
    UpdateDetectorState(ids::Enm_State_Busy, false);
    ResetAckState();
    q2::DeviceConfigBlock block{};
    {
        CAutoLock lock(AttrLock());
        EncodeDeviceConfig(m_records.userRomWrite, m_records.userConfigBlock);
        block = m_records.userConfigBlock;
    }
    q2::CQ2Request_WriteDRConfig write(q2::Q2CMD_WRITE_ROM_T, block);
    if (SendCmd(write)) return true;
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::StartSetHWOffset send cmd failed");
    CorrectionTasks::SwitchFailed(*this, kCodeTaskTimeout, corvomsg::kMsgHwCorrectionSwitchedAnyState,
                                  CorrectionTasks::Then::kResume);
    return false;
}

const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kSwitchAnswer{
    "SwitchAnswer", 1, q2::q2wait::AnswerTo(q2::Q2CMD_MANAGE_FILE),
    q2::q2wait::Exactly(static_cast<int32_t>(kSwitchAckMs)),
    {{kWaitAckLine, q2::q2wait::Post(corvomsg::kMsgHwCorrectionSwitched),
      q2::q2wait::Write(LogLevel::Debug, "CDetectorQ2::timeout %d", q2::Q2LogArgs::kElapsed),
      q2::q2wait::Call(&CDetectorQ2::EndSwitchTimedOut)},
     kSwitchEnded},
    {{q2::q2wait::Post(corvomsg::kMsgHwCorrectionSwitched),
      q2::q2wait::FailWith(&CDetectorQ2::EndSwitchRefused, q2::kQ2AnswerCode)},
     kSwitchEnded},
    {{}, kSwitchAnswered}};

const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kSettingHWOffset{
    "SettingHWOffset", 1, q2::q2wait::AnswerTo(q2::Q2CMD_WRITE_ROM_T),
    q2::q2wait::Exactly(static_cast<int32_t>(kOffsetWriteAckMs)),
    {{kWaitAckLine, q2::q2wait::Write(LogLevel::Debug, "CDetectorQ2::SettingHWOffset timeout."),
      q2::q2wait::Post(corvomsg::kMsgHwCorrectionSwitched), q2::q2wait::Call(&CDetectorQ2::EndSwitchTimedOut)},
     0},
    {{q2::q2wait::Write(LogLevel::Debug, "CDetectorQ2::SettingHWOffset failed, error code:%d", q2::Q2LogArgs::kCode),
      q2::q2wait::Post(corvomsg::kMsgHwCorrectionSwitched),
      q2::q2wait::FailWith(&CDetectorQ2::EndSwitchRefused, q2::kQ2AnswerCode)},
     0},
    {{q2::q2wait::Call(&CDetectorQ2::MarkWriteDone)}, 1}};

void CDetectorQ2::MarkWriteDone() { Flows().Config().MarkWriteDone(); }

const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitConfigAfterHWOffset{
    "WaitConfigAfterHWOffset", 1, q2::q2wait::AnswerTo(q2::Q2CMD_READ),
    q2::q2wait::Exactly(static_cast<int32_t>(kOffsetReadAckMs)),
    {{kWaitAckLine, q2::q2wait::Post(corvomsg::kMsgHwCorrectionSwitched),
      q2::q2wait::Call(&CDetectorQ2::EndSwitchTimedOut)},
     0},
    {{q2::q2wait::Post(corvomsg::kMsgHwCorrectionSwitched),
      q2::q2wait::FailWith(&CDetectorQ2::EndSwitchRefused, q2::kQ2AnswerCode)},
     0},
    {{q2::q2wait::Call(&CDetectorQ2::AdoptReadAfterHwOffset)}, 0}};

void CDetectorQ2::EndSwitchTimedOut() { CorrectionTasks::Ended(*this, kCodeTaskTimeout, CorrectionTasks::Then::kResume); }

void CDetectorQ2::EndSwitchRefused(int32_t code) { CorrectionTasks::Ended(*this, code, CorrectionTasks::Then::kReady); }

bool CDetectorQ2::SettingHWOffset() { return m_stepWaits.Run(*this, StepWaitTable::kSettingHWOffset).result != 0; }

bool CDetectorQ2::ReadConfigAfterHWOffset()
{
    ResetAckState();
    q2::CQ2RequestT<q2::Q2CMD_READ> read;
    if (SendCmd(read))
        StampStep();
    else
        CorrectionTasks::SwitchFailed(*this, kCodeTaskTimeout, corvomsg::kMsgHwCorrectionSwitchedAnyState,
                                  CorrectionTasks::Then::kResume);
    return true;
}

bool CDetectorQ2::WaitConfigAfterHWOffset()
{
    if (m_stepWaits.Run(*this, StepWaitTable::kWaitConfigAfterHWOffset).step != 0) return false;
    // Read back on an earlier tick: the next switch, or the end.
    const int32_t pending = CorrectionTasks::Pending(*this);
    if ((pending & kGainGroup) != 0)
        Post(corvomsg::kMsgSwitchHwGain);
    else if ((pending & kDefectGroup) != 0)
        Post(corvomsg::kMsgSwitchHwDefect);
    else
        CorrectionTasks::OptionApplied(*this);
    return true;
}

void CDetectorQ2::AdoptReadAfterHwOffset()
{
    CDataBlock answer;
    const int32_t read = m_link.Responses().Find(q2::Q2CMD_READ, answer)
                             ? AfterRead(answer.Data(), answer.Length(), false)
                             : kCodeInvalidParam;
    if (read != fpd::kOk)
        if (CLog* log = Log.Get()) log->warn("CDetectorQ2::AfterRead failed!");
}

bool CDetectorQ2::StartSetHWGain()
{
    CorrectionTasks::StartSwitch(*this, kKindGain, ids::Enm_CorrectOp_HW_Gain, "CDetectorQ2::trun on HWGain = {%d}");
    return true;
}

bool CDetectorQ2::SettingHWGain()
{
    // The answer is taken on one tick; the next one goes on from it.
    const CorrectionTasks::Switch step = CorrectionTasks::SwitchAnswer(*this, "CDetectorQ2::SettingHWGain index %d",
                                                                       "CDetectorQ2::Set HWGain Result:%d");
    if (step != CorrectionTasks::Switch::kPassed)
        return false;
    if ((CorrectionTasks::Pending(*this) & kDefectGroup) != 0)
        Post(corvomsg::kMsgSwitchHwDefect);
    else
        CorrectionTasks::OptionApplied(*this);
    return true;
}

bool CDetectorQ2::StartSetHWDefect()
{
    CorrectionTasks::StartSwitch(*this, kKindDefect, ids::Enm_CorrectOp_HW_Defect,
                                 "CDetectorQ2::trun on HWDefect = {%d}");
    return true;
}

bool CDetectorQ2::SettingHWDefect()
{
    const CorrectionTasks::Switch step = CorrectionTasks::SwitchAnswer(*this, "CDetectorQ2::SettingHWDefect index %d",
                                                                       "CDetectorQ2::Set HWDefect Result:%d");
    if (step != CorrectionTasks::Switch::kAnswered)
        return false;
    CorrectionTasks::OptionApplied(*this);
    return true;
}

bool CDetectorQ2::OnSetHwCorrFinished()
{
    const int32_t transaction = m_shared.correctionTransaction.exchange(0);
    if (CLog* log = Log.Get())
        log->debug("CDetectorQ2::OnSetHwCorrFinished Transaction:%d, FSMState:%d", transaction, MachineState());
    if (transaction == ids::Cmd_OffsetGeneration) {
        Post(IsAcq2Mode(true) ? corvomsg::kMsgStartOffsetCycle : corvomsg::kMsgStartOffsetGeneration);
        return true;
    }
    for (const TransactionNext& next : kTransactionNext)
        if (next.command == transaction) Post(next.message);
    return true;
}

// --- Subset and template status ------------------------------------------------------

bool CDetectorQ2::StartSetCaliSubset()
{
    if (IFpdCalibration* calibration = Calibration())
        calibration->SetCaliSubset(ReadAttrText(ids::Attr_CurrentSubset).c_str());
    RefreshTemplateStatus();
    return true;
}

void CDetectorQ2::RefreshTemplateStatus()
{
    struct Kind {
        int32_t template_;
        int32_t attribute;
        int32_t softwareBit;
    };
    static constexpr Kind kKinds[] = {
        {0, ids::Attr_OffsetValidityState, ids::Enm_CorrectOp_SW_PreOffset},
        {1, ids::Attr_GainValidityState, ids::Enm_CorrectOp_SW_Gain},
        {2, ids::Attr_DefectValidityState, ids::Enm_CorrectOp_SW_Defect},
    };
    IFpdCalibration* calibration = Calibration();
    const int32_t current = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    int32_t option = current;
    int32_t states[3] = {};
    for (size_t i = 0; i < std::size(kKinds); ++i) {
        states[i] = TemplateExists(calibration, kKinds[i].template_) ? 1 : 0;
        WriteAttrInt(kKinds[i].attribute, states[i]);
        if (states[i] == 0) option &= ~kKinds[i].softwareBit;
    }
    if (option != current) SetCorrectOption(option);
    if (CLog* log = Log.Get())
        log->info("TemplateStatus(offset:%d, gain:%d, defect:%d)", states[0], states[1], states[2]);
    PostWithData(corvomsg::kMsgTaskSucceeded, ids::Cmd_SetCaliSubset, 0);
}

} // namespace corvo
