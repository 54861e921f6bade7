// corvo::CDetectorQ2 as the calibration plug-in's event sink for frames: a
// corrected frame tagged and handed to the client (or kept for a template
// generation), a frame the plug-in failed reported lost, a frame its
// acquisition gave up dropped, and the plug-in's requests for a dark frame.
// On the calibration plug-in's threads; they reach the machine only by
// posting, and by the record of frames in the plug-in that an acquisition's
// end waits for (AwaitCorrections, on the machine's thread).
#include <algorithm>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/corvo/flows/templates/CorvoTemplateFlow.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/shared/calibration/CorrectionsInFlight.h"
#include "fpd/ICalibrationEventSink.h"
#include "framework/attributes/Attr.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

constexpr uint32_t kPreviewPrefix = 0xAB11;
/// The free-sync sub-flow whose previews the client does not get.
constexpr int32_t kFreeSyncPreviewOnly = ids::Enm_FreesyncSubFlow_3;
/// The pause before a dark frame is asked for, in ms.
constexpr uint32_t kDarkRequestPauseMs = 500;

} // namespace

void CDetectorQ2::TakeCorrectedFrame(bool ok, const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo* info)
{
    // Settled once this call has settled the frame's fate (output, kept or
    // reported lost), whichever way it leaves: an acquisition's end waits
    // for that. One its end gave up (and reported lost) is dropped.
    const drv::CReturnedFrame returned(m_correctionsInFlight, info);
    if (returned.Kind() == drv::ReturnedFrame::kGivenUp) {
        drv::LogLateFrameDropped(Log.Get(), "CDetectorQ2::", info != nullptr ? info->frameNumber : 0);
        return;
    }
    try {
        const std::shared_ptr<q2::AcquireImgMode> mode = m_modes.Current();
        const int32_t kind = mode ? mode->GetMode() : 0;
        // An offset run's dark frame is the plug-in's alone once the run has
        // ended; the run's mode is left only once its frame being settled
        // is (EndOffsetRun).
        if (returned.Kind() == drv::ReturnedFrame::kOffsetRunEnded ||
            (returned.Kind() == drv::ReturnedFrame::kOffsetRun && kind != corvomode::kOffsetTemplate)) {
            drv::LogLateOffsetFrameDropped(Log.Get(), "CDetectorQ2::", info != nullptr ? info->frameNumber : 0);
            return;
        }
        if (!ok || info == nullptr || pixels == nullptr || byteCount <= 0) {
            CorrectionFailed(info, kind);
            return;
        }
        const bool preview = info->frameKind == kPreviewPrefix;
        if (preview && ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync &&
            ReadAttrInt(ids::Attr_UROM_FreesyncSubFlow) == kFreeSyncPreviewOnly)
            return;
        CLog* log = Log.Get();
        const int32_t width = m_shared.imageWidth.load(std::memory_order_relaxed);
        const int32_t height = m_shared.imageHeight.load(std::memory_order_relaxed);
        if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) {
            // No image of that size can carry it.
            CorrectionFailed(info, kind);
            return;
        }
        // The plug-in's pixels are valid only during this call: they are
        // copied once, into the image of an earlier frame (no frame-sized
        // allocation per frame), and that image itself goes to the output.
        CSpareImage::Lease held(m_spareImage);
        Image& image = *held;
        // No more than the image holds and the plug-in handed over is read.
        image.Assign(static_cast<uint16_t>(width), static_cast<uint16_t>(height), pixels,
                     static_cast<size_t>(byteCount) / sizeof(uint16_t));
        CImagePropertyList& tags = image.Properties();
        tags.SetText(ids::Enm_ImageTag_Maker, "Zelmar");
        tags.SetText(ids::Enm_ImageTag_Model, ReadAttrText(ids::Attr_Prod_Description));
        tags.SetProperty(ids::Enm_ImageTag_CorrectFlag, MakeIntValue(static_cast<int32_t>(info->correctFlag)));
        tags.SetProperty(ids::Enm_ImageTag_FrameNo, MakeIntValue(static_cast<int32_t>(info->frameNumber)));
        tags.SetProperty(ids::Enm_ImageTag_ExposureDelay, MakeIntValue(static_cast<int32_t>(info->exposureDelay)));
        tags.SetProperty(ids::Enm_ImageTag_ExposureLine, MakeIntValue(static_cast<int32_t>(info->exposureLine)));
        const auto stage = static_cast<int8_t>(m_shared.freeSyncExposureState.load(std::memory_order_relaxed));
        tags.SetProperty(ids::Enm_ImageTag_ExposureStatus, MakeIntValue(stage < kFreeSyncExposureLine ? -1 : 2));
        tags.SetProperty(ids::Enm_ImageTag_VantorProductNO, MakeIntValue(ReadAttrInt(ids::Cfg_ProductNo)));
        tags.SetText(ids::Enm_ImageTag_FpdSerialNo, ReadAttrText(ids::Attr_UROM_SerialNo));
        tags.SetProperty(ids::Enm_ImageTag_AvgValue, MakeIntValue(static_cast<int32_t>(info->averageValue)));
        tags.SetProperty(ids::Enm_ImageTag_CenterValue, MakeIntValue(static_cast<int32_t>(info->centreValue)));
        if (log != nullptr)
            log->debug("CDetectorQ2::CorrectFinished frameNo:%d", static_cast<int32_t>(info->frameNumber));
        if (preview) image.SetKind(kImageKindPreview);

        if (kind == corvomode::kOffsetTemplate) {
            // an offset generation keeps nothing
        } else if (kind == corvomode::kGainTemplate || kind == corvomode::kDefectTemplate ||
                   kind == corvomode::kLagTemplate) {
            if (!m_shared.abortPending.load(std::memory_order_relaxed)) {
                if (m_imageRing.Count() > 0) {
                    m_imageRing.Clear();
                    if (log != nullptr) log->debug("CDetectorQ2::Second Image buffer is full, clear period data...");
                }
                m_imageRing.Push(image);
            }
        } else if (!PushImageTaken(image)) {
            // The client's image buffer refused it: lost, and said so.
            ReportFrameLost(static_cast<uint16_t>(info->frameNumber), drv::FrameLoss::kBufferFull);
        }
        if (mode) mode->OnAcquireEnd();
    } catch (...) {
        Caught("CorrectFinished");
    }
}

void CDetectorQ2::CorrectionFailed(const FpdCaliFrameInfo* info, int32_t modeKind)
{
    // An offset generation keeps none of its frames: the plug-in counts
    // them itself, and its OffsetGeneration answers for a run short of one.
    if (modeKind == corvomode::kOffsetTemplate) return;
    const auto frame = static_cast<uint16_t>(info != nullptr ? info->frameNumber : 0);
    // Counted before the report: the end that waits for this frame reads
    // both once it is back.
    m_shared.failedCorrections.fetch_add(1, std::memory_order_relaxed);
    ReportFrameLost(frame, drv::FrameLoss::kCorrectionFailed);
}

void CDetectorQ2::AwaitCorrections(uint32_t boundMs)
{
    if (m_correctionsInFlight.AwaitNone(boundMs)) return;
    const std::vector<uint32_t> frames = m_correctionsInFlight.GiveUp();
    if (CLog* log = Log.Get())
        log->warn("CDetectorQ2::%d frames not back from the calibration plug-in within %u ms, given up",
                  static_cast<int32_t>(frames.size()), boundMs);
    // Each is lost to the acquisition as a failed correction is: counted
    // before its report, so that the end fails with the correction's code.
    for (const uint32_t frame : frames) {
        m_shared.failedCorrections.fetch_add(1, std::memory_order_relaxed);
        ReportFrameLost(static_cast<uint16_t>(frame), drv::FrameLoss::kNotBackInTime);
    }
    // A frame a plug-in thread is handing back this moment is the
    // acquisition's: its fate comes first.
    m_correctionsInFlight.AwaitSettling(drv::kCorrectionSettleMs);
}

void CDetectorQ2::GiveUpEarlierFrames()
{
    m_correctionsInFlight.GiveUpEarlierFrames(Log.Get(), "CDetectorQ2::");
    m_correctionsInFlight.AwaitSettling(drv::kCorrectionSettleMs);
}

void CDetectorQ2::GiveUpCutCorrections()
{
    m_correctionsInFlight.GiveUpCutFrames(Log.Get(), "CDetectorQ2::");
    m_correctionsInFlight.AwaitSettling(drv::kCorrectionSettleMs);
}

void CDetectorQ2::CountInCorrection(const FpdCaliFrameInfo& info, bool offsetRun)
{
    if (m_earlierCorrectionsLeft.exchange(false, std::memory_order_acq_rel))
        m_correctionsInFlight.GiveUpEarlierFrames(Log.Get(), "CDetectorQ2::");
    if (offsetRun) {
        m_correctionsInFlight.CountInOffsetFrame(info);
        m_flows->Templates().OffsetFrameHanded();
    } else
        m_correctionsInFlight.CountIn(info);
}

bool CDetectorQ2::RequestDarkImage(int32_t value, int32_t type)
{
    if (IsBeingDestroyed()) return true;
    try {
        if (CLog* log = Log.Get()) log->info("CDetectorQ2::Request Dark image");
        m_shared.darkRequestValue.store(value, std::memory_order_relaxed);
        // The plug-in's kinds (fpd::kDarkFor*, ICalibrationEventSink.h);
        // another kind posts nothing.
        switch (type) {
        case fpd::kDarkForOffset:
            // The offset generation's dark capture; otherwise the panel's
            // post-offset dark frame.
            if (m_modes.CurrentId() == corvomode::kOffsetTemplate) {
                platform::Sleep(kDarkRequestPauseMs);
                Post(corvomsg::kMsgDarkForOffsetCapture);
            } else {
                platform::Sleep(static_cast<uint32_t>(std::max(ReadAttrInt(ids::Cfg_PostOffsetStart_DelayTime), 0)));
                Post(corvomsg::kMsgDarkForHardwarePost);
            }
            break;
        case fpd::kDarkForPreOffset:
            // The pre-offset capture of an offset generation or cycle.
            platform::Sleep(kDarkRequestPauseMs);
            Post(corvomsg::kMsgDarkForPreOffsetCapture);
            break;
        case fpd::kDarkForCycle:
            platform::Sleep(kDarkRequestPauseMs);
            Post(corvomsg::kMsgDarkForOffsetCycle);
            break;
        default:
            break;
        }
        m_shared.lastImageTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    } catch (...) {
        Caught("RequestDarkImage");
    }
    return true;
}

} // namespace corvo
