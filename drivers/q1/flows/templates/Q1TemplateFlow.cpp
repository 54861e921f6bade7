// The template flow's offset, gain and defect tasks (Q1TemplateFlow.h).
#include "drivers/q1/flows/templates/Q1TemplateFlow.h"

#include <algorithm>

#include <boost/thread/thread.hpp>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/services/Q1AcquisitionKinds.h"
#include "drivers/q1/flows/imagechannel/Q1ImageChannelFlow.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "platform/clock/TickClock.h"
#include "platform/clock/TickWait.h"
#include "platform/log/Log.h"

namespace q1 {

namespace q1_template_flow {

using namespace q1msg;

// Enm_CorrectOption's software offset bits.
constexpr int32_t kOptionPreOffset = 0x10000;
constexpr int32_t kOptionPostOffset = 0x20000;

} // namespace q1_template_flow

// ---------------------------------------------------------------------------
// Offset

int32_t CQ1TemplateFlow::StartOffsetGeneration()
{
    using namespace q1_template_flow;
    // An abort ends the offset flow through FinishTemplateFlow, which puts
    // the saved option back: it must be the option of now, not that of an
    // earlier gain or defect flow.
    m_savedCorrectOption.store(ReadAttrInt(ids::Attr_CurrentCorrectOption), std::memory_order_relaxed);
    // Busy from the run's start, not only from its first acquisition's: a
    // command admitted only when Ready (a disconnect, another task) would
    // otherwise find the run between its start and that acquisition, or
    // its abort's message not yet taken, and leave it without an end.
    MarkBusy();
    // An abort taken before the first dark frame: its message, behind this
    // one, ends the run.
    if (!OffsetRunGoesOn()) return 1;
    if (InAcq2Flow())
        PostWithData(kMsgStartAcquisition, q1acq::kModeAcq2, q1acq::kTypeAcq2OffsetDarkFirst);
    else
        PostWithData(kMsgStartAcquisition, q1acq::kModePrepAcquire, q1acq::kTypeOffsetDark);
    return 1;
}

CQ1TemplateFlow::OffsetAbort CQ1TemplateFlow::AbortOffsetRun()
{
    OffsetRun course = OffsetRun::kRunning;
    if (m_offsetRun.compare_exchange_strong(course, OffsetRun::kAborted, std::memory_order_acq_rel)) {
        // The pause between two dark frames ends at once.
        { boost::lock_guard<boost::mutex> lock(m_pauseMutex); }
        m_pauseWake.notify_all();
        return OffsetAbort::kTaken;
    }
    switch (course) {
    case OffsetRun::kAborted: return OffsetAbort::kTakenEarlier;
    case OffsetRun::kGenerating: return OffsetAbort::kTooLate;
    default: return OffsetAbort::kNoRun;
    }
}

bool CQ1TemplateFlow::PauseBetweenDarkFrames()
{
    const auto ms = static_cast<uint32_t>(std::max(0, ReadAttrInt(ids::Cfg_PostOffsetStart_DelayTime)));
    // Not an interruption point, as the machine's other pauses are not.
    boost::this_thread::disable_interruption uninterrupted;
    boost::unique_lock<boost::mutex> lock(m_pauseMutex);
    platform::WaitForTicks(lock, m_pauseWake, ms, [this] { return !OffsetRunGoesOn(); });
    return OffsetRunGoesOn();
}

void CQ1TemplateFlow::ContinueOffsetGeneration(int32_t type)
{
    using namespace q1_template_flow;
    CQ1ImageChannelFlow& images = Flows().ImageChannel();
    images.CorrectCurrentImage();
    images.SyncAfterImages();
    // An abort taken meanwhile ends the run with its own message: no
    // further dark frame, no template.
    if (!OffsetRunGoesOn()) return;
    if (ReadAttrInt(ids::Attr_OffsetValidFrames) < ReadAttrInt(ids::Attr_OffsetTotalFrames)) {
        if (!PauseBetweenDarkFrames()) return;
        // The offset flow's acquisitions: a dark frame, or in the two-frame
        // flow its two sub-frames. An abort taken from here on finds the
        // frame's start and lets it go by (StartAcquire).
        if (type == q1acq::kTypeOffsetDark)
            PostWithData(kMsgStartAcquisition, q1acq::kModePrepAcquire, q1acq::kTypeOffsetDark);
        else
            PostWithData(kMsgStartAcquisition, q1acq::kModeAcq2, q1acq::kTypeAcq2OffsetDarkFirst);
        return;
    }
    // The last step: from here on an abort is too late, and before here
    // the template is not begun.
    OffsetRun running = OffsetRun::kRunning;
    if (!m_offsetRun.compare_exchange_strong(running, OffsetRun::kGenerating, std::memory_order_acq_rel)) return;
    IFpdCalibration* calibration = Calibration();
    const int32_t result = calibration != nullptr ? calibration->OffsetGeneration() : fpd::kNotInitialized;
    if (result != 0)
        PostWithData(kMsgTemplateStepFailed, static_cast<uint32_t>(result), 0);
    else
        Post(kMsgOffsetGenerated);
}

int32_t CQ1TemplateFlow::OnOffsetGenerated()
{
    EndOffsetRunCourse();
    // A dark frame the plug-in answers from now on is its own alone.
    Flows().ImageChannel().EndOffsetRun();
    MarkReady();
    SucceedTask();
    Flows().ImageChannel().MarkImagesDelivered();
    return 1;
}

int32_t CQ1TemplateFlow::OnTemplateFailed()
{
    // An abort taken after the step failed has nothing left to end: the run
    // ends here with the step's code, and the plug-in's run is aborted as
    // the abort's end would have.
    if (EndOffsetRunCourse() == OffsetRun::kAborted)
        if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    // Whichever step failed (a dark frame's acquisition, the plug-in's
    // generation), the client is warned of the template the run did not
    // make (Evt_ImageAbandoned, frame 0) beside the task's failure. A dark
    // frame the plug-in answers from now on is its own alone.
    Flows().ImageChannel().EndOffsetRun();
    MarkReady();
    FailTask(static_cast<int32_t>(CurrentMessage().Data()));
    Flows().ImageChannel().ReportFrameLost(0, drv::FrameLoss::kRunFailed);
    return 1;
}

int32_t CQ1TemplateFlow::EndAbortedOffsetRun()
{
    // The acquisition is the run's, as after a run that made its template,
    // also when the abort came before its first dark frame: a request the
    // plug-in made for the run before it was aborted, and that comes only
    // now, finds a dark frame's type and is refused, not taken for the
    // image before the run.
    if (InAcq2Flow())
        SetAcquisition(q1acq::kModeAcq2, q1acq::kTypeAcq2OffsetDarkFirst);
    else
        SetAcquisition(q1acq::kModePrepAcquire, q1acq::kTypeOffsetDark);
    EndOffsetRunCourse();
    Flows().ImageChannel().EndOffsetRun();
    if (IFpdCalibration* calibration = Calibration()) {
        // The plug-in's run ends here: it asks for no further dark frame and
        // makes no template.
        calibration->AbortCalibration();
        calibration->FinishGenerationProcess();
    }
    WriteAttrInt(ids::Attr_CurrentCorrectOption, SavedCorrectOption());
    MarkReady();
    CancelTask();
    if (CLog* log = Log()) log->debug("Finish calibration template generating process");
    WriteAttrInt(ids::Attr_CurrentTransaction, 0);
    return 1;
}

void CQ1TemplateFlow::CutOffsetRun()
{
    if (EndOffsetRunCourse() == OffsetRun::kNone) return;
    Flows().ImageChannel().EndOffsetRun();
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
}

// ---------------------------------------------------------------------------
// Gain and defect

int32_t CQ1TemplateFlow::StartGainFlow() { return StartTemplateFlow(true); }

int32_t CQ1TemplateFlow::StartDefectFlow() { return StartTemplateFlow(false); }

int32_t CQ1TemplateFlow::StartTemplateFlow(bool gain)
{
    using namespace q1_template_flow;
    MarkBusy();
    const int32_t saved = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    m_savedCorrectOption.store(saved, std::memory_order_relaxed);
    const int32_t option = gain && (saved & kOptionPreOffset) != 0 ? kOptionPreOffset : kOptionPostOffset;
    WriteAttrInt(ids::Attr_CurrentCorrectOption, option);
    IFpdCalibration* calibration = Calibration();
    int32_t result = fpd::kNotInitialized;
    if (calibration != nullptr) {
        result = calibration->SetCorrectOption(option);
        if (result == 0) result = gain ? calibration->GainInit() : calibration->DefectInit();
    }
    if (result == 0) {
        SucceedTask();
    } else {
        WriteAttrInt(ids::Attr_CurrentCorrectOption, saved);
        FailTask(result);
        MarkReady();
    }
    return 1;
}

int32_t CQ1TemplateFlow::OnTemplateImageDelivered()
{
    Flows().ImageChannel().MarkImagesDelivered();
    // The client's acquisition of this image (Cmd_StartAcq, Cmd_SyncAcq)
    // ends with it; an image the panel started has no task to end.
    if (ReadAttrInt(ids::Attr_CurrentTask) != 0) SucceedTask();
    return 1;
}

int32_t CQ1TemplateFlow::OnTemplateImageFailed()
{
    Flows().ImageChannel().ReportFrameLost(0, drv::FrameLoss::kRunFailed);
    // The flow goes on, but the acquisition that was to bring the image has
    // failed: with the acquisition's code, or as a failed correction.
    if (ReadAttrInt(ids::Attr_CurrentTask) != 0) {
        const auto code = static_cast<int32_t>(CurrentMessage().Data());
        FailTask(code != 0 ? code : fpd::kCaliGeneralError);
    }
    return 1;
}

int32_t CQ1TemplateFlow::FinishTemplateFlow()
{
    // The abort of an offset run, in whichever state it finds the run; in
    // kReady the message ends nothing else.
    if (m_offsetRun.load(std::memory_order_acquire) == OffsetRun::kAborted) return EndAbortedOffsetRun();
    if (MachineState() == static_cast<int32_t>(q1state::kReady)) return 0;
    Flows().ImageChannel().EndOffsetRun();
    // An abort ends the flow without waiting for its template image with
    // the calibration plug-in: given up, as at a stop.
    Flows().ImageChannel().GiveUpEarlierFrames();
    if (IFpdCalibration* calibration = Calibration()) calibration->FinishGenerationProcess();
    WriteAttrInt(ids::Attr_CurrentCorrectOption, SavedCorrectOption());
    MarkReady();
    // An abort's end is a cancellation: the task it ends did not complete.
    if (m_finishByAbort.exchange(false, std::memory_order_relaxed))
        CancelTask();
    else
        SucceedTask();
    if (CLog* log = Log()) log->debug("Finish calibration template generating process");
    WriteAttrInt(ids::Attr_CurrentTransaction, 0);
    return 1;
}

} // namespace q1
