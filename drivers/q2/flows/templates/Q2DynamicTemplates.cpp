// The template flow's dynamic offset, gain and defect generations
// (Q2TemplateFlow.h).
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"

#include <algorithm>
#include <memory>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/modes/CreateDynamicCaliFile.h"
#include "drivers/q2/modes/CreateDynamicDefectFile.h"
#include "drivers/q2/modes/CreateDynamicGainFile.h"
#include "drivers/q2/modes/CreateDynamicOffsetFile.h"
#include "drivers/q2/modes/Q2ModeKinds.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/IFpdCalibration.h"
#include "framework/fsm/Fsm.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

using namespace q2msg;

// Used when the offset frame attribute holds zero or a negative number.
constexpr int32_t kDefaultDynamicFrames = 32;
constexpr int32_t kSequenceAnswerWaitMs = 6000;

} // namespace

// Writes `data` on both paths, so callers that ignore the result, such as BeginDynamicCorrection,
// go on with 0 when the message carries nothing.
bool CQ2TemplateFlow::CurrentMessageData(uint32_t& data)
{
    const FsmMessage message = CurrentMessage();
    if (message.size < 12) {
        data = 0;
        return false;
    }
    data = message.Data();
    return true;
}

// --- The start ----------------------------------------------------------------------

int32_t CQ2TemplateFlow::StartDynamicOffset()
{
    int32_t frames = ReadAttrInt(ids::Attr_OffsetTotalFrames);
    if (frames <= 0) frames = kDefaultDynamicFrames;
    // The count outlives this action: StartDynamicSequence sends it, SelectImageForCreate plans
    // with it, and StopDynamicOffsetAcquire sets it back to 0.
    Shared().requestedFrames.store(frames);
    if (CLog* log = Log()) log->info("CDetectorQ2::Generate offset template :%d frames", frames);
    SetAcquireImgMode(d.MakeMode<CreateDynamicOffsetFile>());
    return 1;
}

// The data of the starting message chooses between the gain and the defect mode. No mode is
// installed until the choice has been made, so a refused start leaves the current one in place.
int32_t CQ2TemplateFlow::StartDynamicGainDefect()
{
    uint32_t data = 0;
    std::unique_ptr<AcquireImgMode> mode;
    if (CurrentMessageData(data)) {
        if (data == kDynamicInitGain) mode = d.MakeMode<CreateDynamicGainFile>();
        else if (data == kDynamicInitDefect) mode = d.MakeMode<CreateDynamicDefectFile>(d.WorkDir());
    }
    // One test covers both a message without data and a value that is neither of the two init
    // kinds, since `mode` stays empty in each case.
    if (!mode) {
        FailTask(fpd::kInvalidParamValue);
        // The gate marked the detector busy for the run that does not start.
        RestoreState();
        return 0;
    }
    SetAcquireImgMode(std::move(mode));
    return 1;
}

// Hands the option from the message to the plug-in and then runs the preparation that fits the
// current mode. The first non-zero code stops the sequence and becomes the task's failure code.
int32_t CQ2TemplateFlow::BeginDynamicCorrection()
{
    uint32_t data = 0;
    CurrentMessageData(data);
    const int32_t option = static_cast<int32_t>(data);
    IFpdCalibration* calibration = Calibration();
    int32_t result = calibration != nullptr ? calibration->SetCorrectOption(option) : fpd::kNotInitialized;
    // A missing plug-in has already given kNotInitialized, so the calls inside this branch can use
    // the pointer without another test.
    if (result == 0) {
        // Recorded only after the plug-in took the option. If the preparation below then fails,
        // the attribute keeps the new option, which is the one the plug-in was given.
        WriteAttrInt(ids::Attr_CurrentCorrectOption, option);
        switch (CurrentModeId()) {
        case kModeDynamicOffset: result = calibration->PrepareOffsetGeneration(); break;
        case kModeDynamicGain: result = calibration->GainInit(); break;
        case kModeDynamicDefect: result = calibration->DefectInit(); break;
        default: break;
        }
    }
    if (result != 0) {
        Post(kMsgDynamicRefused);
        FailTask(result);
        return 0;
    }
    // The exchange reads and clears the mark in one step, so an abort is taken once and can't be
    // seen again by EndDynamicCalibration. Only the task is cancelled here; the transaction
    // attribute is left alone.
    if (Shared().calibAbortPending.exchange(false)) CancelTask();
    return 1;
}

// Gain and defect tasks succeed as soon as the mode is ready, because later steps run under their
// own commands. The offset task stays open until DynamicOffsetSucceeded or DynamicOffsetFailed
// ends it.
int32_t CQ2TemplateFlow::EnterDynamicReady()
{
    CLog* log = Log();
    switch (CurrentModeId()) {
    case kModeDynamicOffset:
        if (log != nullptr) log->debug("CDetectorQ2::Ready to Create Dynamic Offset Template.");
        Post(kMsgDynamicOffsetReady);
        break;
    case kModeDynamicGain:
        Post(kMsgDynamicGainReady);
        SucceedTask();
        if (log != nullptr) log->debug("CDetectorQ2::Ready to Create Dynamic Gain Template.");
        break;
    case kModeDynamicDefect:
        Post(kMsgDynamicDefectPrepared);
        SucceedTask();
        if (log != nullptr) log->debug("CDetectorQ2::Ready to Create Dynamic Defect Template.");
        break;
    default:
        break;
    }
    return 1;
}

// --- The sequences ------------------------------------------------------------------

int32_t CQ2TemplateFlow::StartDynamicSequence()
{
    // The old answer state, the wait limit and the stop flag are all set up before the send, so
    // that a quick answer finds them in place.
    Link().ResetAckState();
    StepWaits().WaitMs().store(kSequenceAnswerWaitMs, std::memory_order_relaxed);
    Shared().sequenceStop.store(false, std::memory_order_relaxed);
    // The request carries 16 bits. A count of 70000 goes out as 65535, where the bare cast would
    // have wrapped it to 4464.
    const int32_t frames = std::clamp(Shared().requestedFrames.load(), 0, 0xFFFF);
    CQ2Request_SeqAcq request(static_cast<uint16_t>(frames));
    // A request that did not go out ends through the answer's time-out.
    Link().Send(request);
    return 1;
}

int32_t CQ2TemplateFlow::DynamicOffsetSucceeded()
{
    // Written before the task is reported, so that whoever sees the success already finds the
    // template marked valid.
    WriteAttrInt(ids::Attr_OffsetValidityState, 1);
    MarkReady();
    SucceedTask();
    if (IFpdCalibration* calibration = Calibration()) calibration->FinishGenerationProcess();
    return 1;
}

int32_t CQ2TemplateFlow::DynamicOffsetFailed()
{
    uint32_t data = 0;
    CurrentMessageData(data);
    MarkReady();
    // The data is the plug-in's code as StopDynamicOffsetAcquire posted it. The casts there and
    // here cancel out, so -1 travels as 0xFFFFFFFF and arrives as -1 again.
    FailTask(static_cast<int32_t>(data));
    d.Flows().ImageChannel().ReportFrameLost(0, drv::FrameLoss::kRunFailed);
    return 1;
}

// --- Stop operations (the modes' threads) --------------------------------------

void CQ2TemplateFlow::StopDynamicOffsetAcquire()
{
    // Stops the panel, then makes the template on the calling mode's thread. The outcome goes to
    // Q2_FSM as a message, so the task and the detector state are changed on the machine's own
    // thread.
    Shared().requestedFrames.store(0);
    CQ2RequestT<Q2CMD_STOP> stop;
    Link().Send(stop);
    IFpdCalibration* calibration = Calibration();
    const int32_t result = calibration != nullptr ? calibration->OffsetGeneration() : fpd::kNotInitialized;
    if (result == 0)
        Post(kMsgDynamicOffsetDone);
    else
        PostWithData(kMsgDynamicOffsetFailed, static_cast<uint32_t>(result), 0);
    // Installed whether or not the template was made, so no further frames are taken for the
    // offset run.
    SetAcquireImgMode(d.MakeMode<NormalAcquire>());
}

// Unlike the offset stop, this leaves the mode installed and asks the plug-in for nothing: the
// message only tells the machine that one gain point is finished.
void CQ2TemplateFlow::StopAcquireForGain()
{
    if (CLog* log = Log()) log->debug("CDetectorQ2::Stop Acquire for Gain");
    CQ2RequestT<Q2CMD_STOP> stop;
    Link().Send(stop);
    Post(kMsgDynamicGainPointDone);
}

void CQ2TemplateFlow::StopAcquireForDefect()
{
    if (CLog* log = Log()) log->debug("CDetectorQ2::Stop Acquire for Defect");
    CQ2RequestT<Q2CMD_STOP> stop;
    Link().Send(stop);
    Post(kMsgDynamicDefectPointDone);
}

// Differs from StopAcquireForDefect in its message alone, which lets the machine tell the end of
// the light images from the end of a point.
void CQ2TemplateFlow::StopAcquireLightForDefect()
{
    if (CLog* log = Log()) log->debug("CDetectorQ2::Stop Acquire light images for defect");
    CQ2RequestT<Q2CMD_STOP> stop;
    Link().Send(stop);
    Post(kMsgDynamicDefectLightsDone);
}

// --- The client's selection (the command gate's thread) -------------------------

int32_t CQ2TemplateFlow::SelectImageForCreate(int32_t index)
{
    CLog* log = Log();
    if (static_cast<uint32_t>(MachineState()) != q2state::kSequenceRunning) {
        if (log != nullptr) log->warn("CDetectorQ2::Select Image For Create Gain/defect[state error].");
        return fpd::kStateError;
    }
    // The local shared pointer keeps the mode alive until Plan returns, even if another thread
    // installs a different one meanwhile.
    const std::shared_ptr<AcquireImgMode> mode = AcqMode();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    if (kind != kModeDynamicGain && kind != kModeDynamicDefect) return fpd::kPreconditionFailed;
    // The kind is only a number; the cast confirms that the object really has the Plan operation
    // used below.
    auto* dynamic = dynamic_cast<CreateDynamicCaliFile*>(mode.get());
    if (dynamic == nullptr) {
        if (log != nullptr) log->warn("CDetectorQ2::Select Image For Create Gain/defect[Object error].");
        return fpd::kPreconditionFailed;
    }
    // Reset ahead of the plan, so it reads 0 even when the plan is refused.
    WriteAttrInt(ids::Attr_DefectValidFrames, 0);
    if (IFpdCalibration* calibration = Calibration()) calibration->SelectDynamicImage(index);
    // Only this code decides the result. The plug-in has already been told the index, and a
    // refusal here does not take that back.
    const int32_t err = dynamic->Plan(index, Shared().requestedFrames.load());
    if (err != 0) {
        if (log != nullptr) log->warn("CDetectorQ2::Select Image For Create Gain/defect falied.err=%d", err);
        return err;
    }
    return fpd::kOk;
}

// --- The end --------------------------------------------------------------------------

void CQ2TemplateFlow::CancelDynamicRun()
{
    // With no task left, the tracker reports the cancellation for the
    // transaction's init command.
    CancelTask();
    // Cleared after CancelTask, which may still need the transaction to report what was cancelled.
    WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
}

// Closes the plug-in's generation and reports success before EndDynamicCalibration replaces the
// mode, which that method still has to read to choose its ending.
int32_t CQ2TemplateFlow::FinishDynamicGeneration()
{
    if (IFpdCalibration* calibration = Calibration()) calibration->FinishGenerationProcess();
    MarkReady();
    SucceedTask();
    if (CLog* log = Log()) log->debug("Finish calibration template generating process");
    WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
    return EndDynamicCalibration();
}

int32_t CQ2TemplateFlow::EndDynamicCalibration()
{
    const int32_t kind = CurrentModeId();
    switch (kind) {
    case kModeDynamicOffset:
    case kModeDynamicGain:
    case kModeDynamicDefect:
    case kModeGridTemplate:
        // An abort that nobody has taken yet is consumed here, so it can't carry over into the
        // next run.
        if (Shared().calibAbortPending.exchange(false)) CancelDynamicRun();
        // Ready, or Unknown while the state is unknown or the link is down.
        ChangeState(ReadAttrInt(ids::Attr_State) == ids::Enm_State_Unknown ? ids::Enm_State_Unknown
                                                                           : ids::Enm_State_Ready,
                    false);
        break;
    default:
        MarkReady();
        break;
    }
    // Leaving the dynamic mode asks for the recorded option back
    // (kMsgRestoreDynamicOption).
    d.Modes().Install(d.NewDefaultMode());
    return 1;
}

// Shares the ending of a finished run but skips FinishDynamicGeneration's success report, so a
// pending abort ends as cancelled.
int32_t CQ2TemplateFlow::DynamicAbort() { return EndDynamicCalibration(); }

// Gives the plug-in the option carried by the message, or 0 when it carries none. The result is 1
// on both paths; a refusal shows only in the failed task.
int32_t CQ2TemplateFlow::RestoreDynamicOption()
{
    uint32_t data = 0;
    CurrentMessageData(data);
    const int32_t option = static_cast<int32_t>(data);
    IFpdCalibration* calibration = Calibration();
    const int32_t result = calibration != nullptr ? calibration->SetCorrectOption(option) : fpd::kNotInitialized;
    if (result != 0) {
        FailTask(result);
        return 1;
    }
    // Follows the plug-in's acceptance, as in BeginDynamicCorrection, so a refused restore leaves
    // the attribute unchanged.
    WriteAttrInt(ids::Attr_CurrentCorrectOption, option);
    if (Shared().calibAbortPending.exchange(false)) CancelDynamicRun();
    return 1;
}

} // namespace q2
