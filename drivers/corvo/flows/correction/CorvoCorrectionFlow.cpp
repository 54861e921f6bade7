// The correction flow's actions and step waits (CorvoCorrectionFlow.h).
#include "drivers/corvo/flows/correction/CorvoCorrectionFlow.h"

#include <array>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/flows/CorvoFlowWaits.h"
#include "drivers/corvo/flows/config/CorvoConfigFlow.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/proto/CorvoConfigCodec.h"
#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "drivers/q2/common/Q2CorrectionNeeds.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2Response.h"
#include "drivers/q2/proto/Q2ResponseReads.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace correction_flow {

// CorrectionWaitElapsed compares with a strict greater-than, so 200 ms on the tick still waits and
// 201 ms passes.
constexpr uint32_t kHubWaitMs = 200;
// This and the next two are answer limits for the step waits: 6000 ms for the user configuration
// write, 3000 ms for its read-back, and 5000 ms for a gain or defect switch, which share one wait.
constexpr uint32_t kOffsetWriteAckMs = 6000;
constexpr uint32_t kOffsetReadAckMs = 3000;
constexpr uint32_t kSwitchAckMs = 5000;
/// The outcome byte of a template switch that took effect.
constexpr uint8_t kSwitchTookEffect = 0x80;
/// The option's groups: a switch step runs while its bits differ.
constexpr int32_t kGainGroup = ids::Enm_CorrectOp_HW_Gain | ids::Enm_CorrectOp_SW_Gain;
constexpr int32_t kDefectGroup = ids::Enm_CorrectOp_HW_Defect | ids::Enm_CorrectOp_SW_Defect;
/// The calibration commands that wait for a switch, and the message that
/// carries each on.
struct TransactionNext {
    int32_t command;
    uint32_t message;
};
// Cmd_OffsetGeneration is absent because its message depends on the acquisition mode;
// OnSetHwCorrFinished handles it before it searches this table.
constexpr TransactionNext kTransactionNext[] = {
    {ids::Cmd_GainInit, corvomsg::kMsgBackToGain},
    {ids::Cmd_DefectInit, corvomsg::kMsgBackToDefect},
    {ids::Cmd_LagInit, corvomsg::kMsgBackToLag},
    {ids::Cmd_FinishGenerationProcess, corvomsg::kMsgCalibrationFinished},
};

// An empty path counts as no template. The error_code overload of exists makes a file system error
// read as false too, instead of throwing on the machine's thread.
bool TemplateExists(IFpdCalibration* calibration, int32_t kind)
{
    const std::string path = q2::CalibrationTemplatePath(calibration, kind);
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

} // namespace correction_flow

// --- The switch's parts --------------------------------------------------------------

void CCorvoCorrectionFlow::SwitchFailed(int32_t code, uint32_t message, Then then)
{
    Post(message);
    SwitchEnded(code, then);
}

// `then` matters only under Cmd_SetCorrectOption. When a calibration command owns the switch, no
// task is failed and the detector state is left alone here; only the switching flag is cleared.
void CCorvoCorrectionFlow::SwitchEnded(int32_t code, Then then)
{
    // This is the value the exchange expects. Only a Cmd_SetCorrectOption transaction is claimed
    // and zeroed; a calibration command stays stored, so that OnSetHwCorrFinished can still take
    // it and post the message that carries it on. A failed exchange overwrites this local with the
    // stored value, so it must not be reused as the expected command afterwards.
    int32_t transaction = ids::Cmd_SetCorrectOption;
    if (Shared().correctionTransaction.compare_exchange_strong(transaction, 0)) {
        FailTask(ids::Cmd_SetCorrectOption, code);
        if (then == Then::kReady)
            MarkReady();
        else
            RestoreState();
    }
    Shared().hwCorrectionSwitching.store(0);
}

// Differs from Brisa's FinishHwChain (Q2HwCorrection.cpp): Corvo ends in Ready, Brisa restores its earlier state.
void CCorvoCorrectionFlow::OptionApplied()
{
    // Reached from whichever step finds nothing left to switch: the offset read-back, the gain
    // switch or the defect switch. It works from the stored request, not from the bits each step
    // changed, so the option is applied as a whole once.
    const int32_t requested = Shared().requestedCorrectOption.load();
    const auto setCurrent = [this](int32_t option) { WriteAttrInt(ids::Attr_CurrentCorrectOption, option); };
    IFpdCalibration* calibration = Calibration();
    const int32_t applied = q2::ApplySwitchedOption(Log(), calibration, requested, setCurrent);
    Post(corvomsg::kMsgOptionChangeEnded);
    int32_t transaction = ids::Cmd_SetCorrectOption;
    if (Shared().correctionTransaction.compare_exchange_strong(transaction, 0)) {
        if (applied != fpd::kOk) {
            // The plug-in's refusal comes after the panel has already switched, so the attribute
            // is first brought back to the panel's part of the request and then the task fails
            // with the plug-in's code.
            q2::KeepPanelHalf(calibration, requested, setCurrent);
            FailTask(ids::Cmd_SetCorrectOption, applied);
        } else {
            SucceedTask(ids::Cmd_SetCorrectOption);
        }
        // Success and refusal both end in Ready, but only under Cmd_SetCorrectOption; with a
        // calibration transaction the state is not touched here.
        MarkReady();
    }
    Shared().hwCorrectionSwitching.store(0);
}

// The exclusive-or sets a bit for a correction to be turned on as well as for one to be turned
// off. Going from SW_Gain to HW_Gain, for example, leaves both gain bits set, so the gain group is
// pending.
int32_t CCorvoCorrectionFlow::PendingBits()
{
    return Shared().requestedCorrectOption.load() ^ ReadAttrInt(ids::Attr_CurrentCorrectOption);
}

// The answers are reset before the request goes out. Gain and defect switches both wait for
// Q2CMD_MANAGE_FILE, so an answer left from the gain switch could otherwise be taken for the
// defect switch's.
void CCorvoCorrectionFlow::StartSwitch(uint8_t kind, int32_t bit, const char* text)
{
    MarkBusy();
    ResetAckState();
    // `on` keeps the raw option bit, which is what the log prints; the panel gets it reduced to 1
    // or 0. A bit missing from the request therefore turns the correction off.
    const int32_t on = Shared().requestedCorrectOption.load() & bit;
    if (FpdTemplate().TurnOn(kind, on != 0 ? 1 : 0))
        if (CLog* log = Log()) log->debug(text, on);
}

// One switch is seen over several ticks: kWaiting while nothing has come, kAnswered on the tick
// that takes the answer, and kPassed on later ticks, when the wait reports step 0. Callers choose
// which of the last two they act on, so that the follow-up runs once.
CCorvoCorrectionFlow::Switch CCorvoCorrectionFlow::SwitchAnswer(const char* indexText, const char* resultText)
{
    const drv::StepRun run = StepWaits().Run(*this, Waits::kSwitchAnswer);
    if (run.step == 0) return Switch::kPassed;
    if (run.result == Waits::kSwitchEnded) return Switch::kEnded;
    if (run.result != Waits::kSwitchAnswered) return Switch::kWaiting;
    CDataBlock answer;
    // Zeroed so that an answer that cannot be found logs index 0 and result 0. The bytes feed the
    // log alone; the return value does not depend on them.
    std::array<uint8_t, 4> bytes{};
    if (Link().Responses().Find(q2::Q2CMD_MANAGE_FILE, answer))
        bytes = q2::SwitchAnswerBytes(q2::WholePayload(q2::CQ2Response(answer.Data(), answer.Length())));
    if (CLog* log = Log()) {
        log->alarm(indexText, bytes[3]);
        log->debug(resultText, bytes[2] == correction_flow::kSwitchTookEffect ? 1 : 0);
    }
    return Switch::kAnswered;
}

// --- The switch -------------------------------------------------------------------

int32_t CCorvoCorrectionFlow::StartSetCorrectOption()
{
    // The requested option travels as the message's data. Only kPending, a switch still to be run
    // on the panel, returns 1; an option settled at once and a refused one both return 0, the
    // refused one after failing the task.
    const auto option = static_cast<int32_t>(CurrentMessage().Data());
    const int32_t r = SetCorrectOption(option);
    if (r == fpd::kPending) return 1;
    if (r != fpd::kOk) FailTask(ids::Cmd_SetCorrectOption, r);
    return 0;
}

int32_t CCorvoCorrectionFlow::EnterCorrectionWait()
{
    // Starts the pause that CorrectionWaitElapsed measures, so this entry action has to run before
    // that check.
    Shared().correctionSwitchTick.store(platform::GetTickCount());
    return 1;
}

int32_t CCorvoCorrectionFlow::CorrectionWaitElapsed()
{
    return platform::TicksSince(Shared().correctionSwitchTick.load()) > correction_flow::kHubWaitMs;
}

int32_t CCorvoCorrectionFlow::StartSetHWOffset()
{
    MarkBusy();
    ResetAckState();
    q2::DeviceConfigBlock block{};
    {
        // The lock covers both the encoding into the shared block and the copy out of it. The
        // request is then built from the copy, so sending does not hold the attribute lock.
        CAutoLock lock(AttrLock());
        EncodeDeviceConfig(Records().userRomWrite, Records().userConfigBlock);
        block = Records().userConfigBlock;
    }
    q2::CQ2Request_WriteDRConfig write(q2::Q2CMD_WRITE_ROM_T, block);
    if (SendCmd(write)) return 1;
    if (CLog* log = Log()) log->debug("CDetectorQ2::StartSetHWOffset send cmd failed");
    // A request that could not be sent ends like a silent panel, with the timeout code and the
    // earlier state restored, but posts kMsgOptionChangeEnded where the waits post
    // kMsgHwCorrectionSwitched.
    SwitchFailed(fpd::kTaskTimeout, corvomsg::kMsgOptionChangeEnded, Then::kResume);
    return 0;
}

// Silence and refusal both give kSwitchEnded, having already posted the message and closed the
// switch, so the caller has nothing left to do. Success runs no operations here and leaves the
// logging to SwitchAnswer.
const CCorvoCorrectionFlow::Waits::Wait CCorvoCorrectionFlow::Waits::kSwitchAnswer{
    .name = "SwitchAnswer", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_MANAGE_FILE),
    .limit = stepwait::Exactly(static_cast<int32_t>(correction_flow::kSwitchAckMs)),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Post(corvomsg::kMsgHwCorrectionSwitched),
                        stepwait::Write(LogLevel::Debug, "CDetectorQ2::timeout %d", drv::LogArgs::kElapsed),
                        stepwait::Call(&CCorvoCorrectionFlow::EndSwitchTimedOut)},
                .result = kSwitchEnded},
    .error = {.ops = {stepwait::Post(corvomsg::kMsgHwCorrectionSwitched),
                      stepwait::FailWith(&CCorvoCorrectionFlow::EndSwitchRefused, drv::kAnswerCode)},
              .result = kSwitchEnded},
    .success = {.result = kSwitchAnswered}};

// Result 1 is kept for a write the panel took, and SettingHWOffset returns it as its own.
// MarkWriteDone runs on that same tick, since the read-back's pause counts from there.
const CCorvoCorrectionFlow::Waits::Wait CCorvoCorrectionFlow::Waits::kSettingHWOffset{
    .name = "SettingHWOffset", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_WRITE_ROM_T),
    .limit = stepwait::Exactly(static_cast<int32_t>(correction_flow::kOffsetWriteAckMs)),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Write(LogLevel::Debug, "CDetectorQ2::SettingHWOffset timeout."),
                        stepwait::Post(corvomsg::kMsgHwCorrectionSwitched), stepwait::Call(&CCorvoCorrectionFlow::EndSwitchTimedOut)},
                .result = 0},
    .error = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::SettingHWOffset failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::Post(corvomsg::kMsgHwCorrectionSwitched),
                      stepwait::FailWith(&CCorvoCorrectionFlow::EndSwitchRefused, drv::kAnswerCode)},
              .result = 0},
    .success = {.ops = {stepwait::Call(&CCorvoCorrectionFlow::MarkWriteDone)}, .result = 1}};

// Each outcome gives 0 because WaitConfigAfterHWOffset decides by the step, not by the result.
const CCorvoCorrectionFlow::Waits::Wait CCorvoCorrectionFlow::Waits::kWaitConfigAfterHWOffset{
    .name = "WaitConfigAfterHWOffset", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_READ),
    .limit = stepwait::Exactly(static_cast<int32_t>(correction_flow::kOffsetReadAckMs)),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Post(corvomsg::kMsgHwCorrectionSwitched),
                        stepwait::Call(&CCorvoCorrectionFlow::EndSwitchTimedOut)},
                .result = 0},
    .error = {.ops = {stepwait::Post(corvomsg::kMsgHwCorrectionSwitched),
                      stepwait::FailWith(&CCorvoCorrectionFlow::EndSwitchRefused, drv::kAnswerCode)},
              .result = 0},
    .success = {.ops = {stepwait::Call(&CCorvoCorrectionFlow::AdoptReadAfterHwOffset)}, .result = 0}};

void CCorvoCorrectionFlow::MarkWriteDone() { d.Flows().Config().MarkWriteDone(); }

void CCorvoCorrectionFlow::EndSwitchTimedOut() { SwitchEnded(fpd::kTaskTimeout, Then::kResume); }

void CCorvoCorrectionFlow::EndSwitchRefused(int32_t code) { SwitchEnded(code, Then::kReady); }

int32_t CCorvoCorrectionFlow::SettingHWOffset() { return StepWaits().Run(*this, Waits::kSettingHWOffset).result != 0; }

int32_t CCorvoCorrectionFlow::ReadConfigAfterHWOffset()
{
    // Clears earlier answers before the read is sent, so that the wait for Q2CMD_READ does not
    // match an older one.
    ResetAckState();
    q2::CQ2RequestT<q2::Q2CMD_READ> read;
    if (SendCmd(read))
        StampStep();
    else
        SwitchFailed(fpd::kTaskTimeout, corvomsg::kMsgOptionChangeEnded, Then::kResume);
    return 1;
}

int32_t CCorvoCorrectionFlow::WaitConfigAfterHWOffset()
{
    // A step other than 0 covers waiting, a failure just handled and an answer adopted on this
    // very tick. The choice of the next switch is thus made one tick after the read-back was
    // adopted.
    if (StepWaits().Run(*this, Waits::kWaitConfigAfterHWOffset).step != 0) return 0;
    // Read back on an earlier tick: the next switch, or the end.
    const int32_t pending = PendingBits();
    // Gain goes before defect. With both groups pending, only the gain message is posted here and
    // SettingHWGain asks for the defect switch later; with defect alone pending, the gain step is
    // skipped.
    if ((pending & correction_flow::kGainGroup) != 0)
        Post(corvomsg::kMsgSwitchHwGain);
    else if ((pending & correction_flow::kDefectGroup) != 0)
        Post(corvomsg::kMsgSwitchHwDefect);
    else
        OptionApplied();
    return 1;
}

void CCorvoCorrectionFlow::AdoptReadAfterHwOffset()
{
    CDataBlock answer;
    // An answer that cannot be found is treated like a failed read. Either one is only logged, and
    // the switch goes on to its next step.
    const int32_t read = Link().Responses().Find(q2::Q2CMD_READ, answer)
                             ? AfterRead(answer.Data(), answer.Length(), false)
                             : fpd::kInvalidParamValue;
    if (read != fpd::kOk)
        if (CLog* log = Log()) log->warn("CDetectorQ2::AfterRead failed!");
}

int32_t CCorvoCorrectionFlow::StartSetHWGain()
{
    StartSwitch(ids::Enm_File_Gain, ids::Enm_CorrectOp_HW_Gain, "CDetectorQ2::trun on HWGain = {%d}");
    return 1;
}

int32_t CCorvoCorrectionFlow::SettingHWGain()
{
    // The answer is taken on one tick; the next one goes on from it.
    const Switch step = SwitchAnswer("CDetectorQ2::SettingHWGain index %d", "CDetectorQ2::Set HWGain Result:%d");
    if (step != Switch::kPassed)
        return 0;
    // Only the defect group is looked at. The current option is not updated until OptionApplied,
    // so the gain bits can still differ here, and testing them again would repeat the gain switch.
    if ((PendingBits() & correction_flow::kDefectGroup) != 0)
        Post(corvomsg::kMsgSwitchHwDefect);
    else
        OptionApplied();
    return 1;
}

int32_t CCorvoCorrectionFlow::StartSetHWDefect()
{
    StartSwitch(ids::Enm_File_Defect, ids::Enm_CorrectOp_HW_Defect, "CDetectorQ2::trun on HWDefect = {%d}");
    return 1;
}

int32_t CCorvoCorrectionFlow::SettingHWDefect()
{
    const Switch step = SwitchAnswer("CDetectorQ2::SettingHWDefect index %d", "CDetectorQ2::Set HWDefect Result:%d");
    // Unlike the gain step, this one acts on the tick that takes the answer. A later kPassed
    // returns 0, so the option is not applied a second time.
    if (step != Switch::kAnswered)
        return 0;
    OptionApplied();
    return 1;
}

int32_t CCorvoCorrectionFlow::OnSetHwCorrFinished()
{
    // Taking and clearing the transaction in one exchange means each is carried on once. After
    // Cmd_SetCorrectOption there is nothing to carry on: its end clears the transaction, and the
    // table does not list it. The log below therefore often shows 0.
    const int32_t transaction = Shared().correctionTransaction.exchange(0);
    if (CLog* log = Log())
        log->debug("CDetectorQ2::OnSetHwCorrFinished Transaction:%d, FSMState:%d", transaction, MachineState());
    if (transaction == ids::Cmd_OffsetGeneration) {
        Post(IsAcq2Mode(true) ? corvomsg::kMsgStartOffsetCycle : corvomsg::kMsgStartOffsetGeneration);
        return 1;
    }
    for (const correction_flow::TransactionNext& next : correction_flow::kTransactionNext)
        if (next.command == transaction) Post(next.message);
    return 1;
}

// --- Subset and template status ------------------------------------------------------

int32_t CCorvoCorrectionFlow::StartSetCaliSubset()
{
    // The subset is handed over before the refresh, because TemplateExists asks the plug-in for
    // its template paths.
    if (IFpdCalibration* calibration = Calibration())
        calibration->SetCaliSubset(ReadAttrText(ids::Attr_CurrentSubset).c_str());
    RefreshTemplateStatus();
    return 1;
}

void CCorvoCorrectionFlow::RefreshTemplateStatus()
{
    struct Kind {
        // The trailing underscore is needed because `template` is a C++ keyword.
        int32_t template_;
        int32_t attribute;
        int32_t softwareBit;
    };
    static constexpr Kind kKinds[] = {
        {q2::kSwOffsetTemplate, ids::Attr_OffsetValidityState, ids::Enm_CorrectOp_SW_PreOffset},
        {q2::kSwGainTemplate, ids::Attr_GainValidityState, ids::Enm_CorrectOp_SW_Gain},
        {q2::kSwDefectTemplate, ids::Attr_DefectValidityState, ids::Enm_CorrectOp_SW_Defect},
    };
    IFpdCalibration* calibration = Calibration();
    const int32_t current = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    int32_t option = current;
    int32_t states[3] = {};
    for (size_t i = 0; i < std::size(kKinds); ++i) {
        states[i] = correction_flow::TemplateExists(calibration, kKinds[i].template_) ? 1 : 0;
        WriteAttrInt(kKinds[i].attribute, states[i]);
        // Only the software bit goes; the panel's own corrections need no template file here. With
        // SW_Gain and HW_Defect set and the gain file missing, the states could be 1, 0, 1 and the
        // option becomes HW_Defect alone.
        if (states[i] == 0) option &= ~kKinds[i].softwareBit;
    }
    // Skipped when no bit was dropped, so a subset with all the templates in use does not start a
    // correction change.
    if (option != current) SetCorrectOption(option);
    if (CLog* log = Log())
        log->info("TemplateStatus(offset:%d, gain:%d, defect:%d)", states[0], states[1], states[2]);
    // A missing template does not fail the command; it shows in the validity attributes and the
    // reduced option.
    SucceedTask(ids::Cmd_SetCaliSubset);
}

} // namespace corvo
