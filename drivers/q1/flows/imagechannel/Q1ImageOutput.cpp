// The image channel's output (Q1ImageChannelFlow.h): the calibration
// plug-in's corrected frames (delivered at once in a continuous acquisition
// or as a preview, else held until the machine is ready again; one whose
// correction failed reported lost), and the
// steps the machine runs when it becomes ready (the end-of-image handshake,
// the delivery of the held images).
#include "drivers/q1/flows/imagechannel/Q1ImageChannelFlow.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/services/Q1AcquisitionKinds.h"
#include "drivers/q1/flows/acquisition/Q1AcquisitionFlow.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/proto/Q1Requests.h"
#include "framework/attributes/AttrValue.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace q1_image_output {

constexpr uint32_t kPreviewKind = Enm_Q1Prefix_Preview;
constexpr uint32_t kHandshakeLimitMs = 3000;

/// What the machine is told of a corrected image of acquisition type `type`
/// (`ok`) or of one whose correction failed: a template flow's image goes to
/// its flow, any other to the acquisition.
uint32_t CorrectedMessage(int32_t type, bool ok)
{
    if (q1acq::IsGainType(type)) return ok ? q1msg::kMsgGainImageDelivered : q1msg::kMsgGainImageFailed;
    if (q1acq::IsDefectType(type)) return ok ? q1msg::kMsgDefectImageDelivered : q1msg::kMsgDefectImageFailed;
    return ok ? q1msg::kMsgImageDelivered : q1msg::kMsgCorrectionFailed;
}

} // namespace q1_image_output

void CQ1ImageChannelFlow::OnCorrectedFrame(bool ok, const uint16_t* pixels, int32_t byteCount,
                                           const FpdCaliFrameInfo* info)
{
    using namespace q1_image_output;
    CLog* log = Log();
    if (log != nullptr) log->debug("Correct process finished");
    // Settled once its fate is (output, held, reported lost) and the
    // machine told, whichever way this call leaves. One its acquisition gave
    // up (and reported lost) is dropped.
    const drv::CReturnedFrame returned(m_inCorrection, info);
    if (returned.Kind() == drv::ReturnedFrame::kGivenUp) {
        drv::LogLateFrameDropped(log, "CDetectorQ1::", info != nullptr ? info->frameNumber : 0);
        return;
    }
    const int32_t type = AcquisitionType();
    // The offset flow's type stays until its run has ended (EndOffsetRun),
    // which waits for a dark frame being settled here.
    if (returned.Kind() == drv::ReturnedFrame::kOffsetRunEnded ||
        (returned.Kind() == drv::ReturnedFrame::kOffsetRun && !q1acq::IsOffsetDarkType(type))) {
        drv::LogLateOffsetFrameDropped(log, "CDetectorQ1::", info != nullptr ? info->frameNumber : 0);
        return;
    }
    // A dark frame of the running offset flow was taken for the plug-in's
    // template, which the client asked for, not for the client: the plug-in
    // has counted it, and the flow goes on or ends by its own messages. Not
    // output, held, reported or told to the machine, however it went.
    if (returned.Kind() == drv::ReturnedFrame::kOffsetRun) return;
    const int32_t width = ReadAttrInt(ids::Attr_Width);
    const int32_t height = ReadAttrInt(ids::Attr_Height);
    const int64_t frameBytes = int64_t{width} * height * 2;
    // The plug-in's byte count bounds the read: a shorter frame is a failed
    // correction, never read past its end.
    const bool whole =
        pixels != nullptr && info != nullptr && width > 0 && height > 0 && int64_t{byteCount} >= frameBytes;
    // The answers for a counted stream's frames are counted: its end waits
    // for the last of them.
    const bool streamFrame = type == q1acq::kTypeContinuous;
    if (!ok || !whole) {
        const bool templateImage = q1acq::IsGainType(type) || q1acq::IsDefectType(type);
        // The image of an acquisition is lost: said so, before the answer
        // is counted or posted, so that the task's end sees it and fails.
        // A gain or defect image's failure is its flow's to report, an
        // offset dark frame's is followed by the next whatever the plug-in
        // answers.
        const bool acquisitionImage = !templateImage && !q1acq::IsOffsetDarkType(type);
        if (acquisitionImage) {
            const auto frameNo = static_cast<uint16_t>(info != nullptr ? info->frameNumber : 0);
            ReportFrameLost(frameNo, drv::FrameLoss::kCorrectionFailed);
            m_correctionFailed.store(true, std::memory_order_release);
        }
        if (streamFrame) Flows().Acquisition().CountStreamAnswer();
        // The first sub-frame of the two-frame flow, as when it succeeds:
        // the second, on its way, ends the task and fails it then.
        if (acquisitionImage && info != nullptr && info->frameKind == Enm_Q1Prefix_Image21 && InAcq2Flow()) return;
        Post(CorrectedMessage(type, false));
        return;
    }
    // The image of an earlier frame is refilled: a frame-sized allocation
    // per frame costs more than the copy itself.
    CSpareImage::Lease held(m_spareImage);
    Image& image = *held;
    image.Assign(static_cast<uint16_t>(width), static_cast<uint16_t>(height), pixels,
                 static_cast<size_t>(width) * static_cast<size_t>(height));
    const bool preview = info->frameKind == kPreviewKind;
    if (preview) image.SetKind(kImageKindPreview);
    CImagePropertyList& properties = image.Properties();
    properties.SetProperty(ids::Enm_ImageTag_FrameNo, MakeIntValue(static_cast<int32_t>(info->frameNumber)));
    properties.SetText(ids::Enm_ImageTag_Maker, "Zelmar");
    properties.SetText(ids::Enm_ImageTag_Model, ReadAttrText(ids::Attr_Prod_Description));
    properties.SetProperty(ids::Enm_ImageTag_AvgValue, MakeIntValue(info->averageValue));
    properties.SetProperty(ids::Enm_ImageTag_CenterValue, MakeIntValue(info->centreValue));
    properties.SetProperty(ids::Enm_ImageTag_CorrectFlag, MakeIntValue(static_cast<int32_t>(info->correctFlag)));
    // Delivered at once: the image itself goes into the output list, no
    // second copy of its pixels. An image the client's output refuses is
    // lost, and said so (a stream that lost one ends with 29).
    const auto frameNo = static_cast<uint16_t>(info->frameNumber);
    if (AcquisitionMode() == q1acq::kModeContinuous) {
        if (!d.PushImageTaken(image)) ReportFrameLost(frameNo, drv::FrameLoss::kBufferFull);
    } else if (preview) {
        if (!d.PushImageTaken(image)) ReportFrameLost(frameNo, drv::FrameLoss::kBufferFull);
        return;
    } else {
        // A full list drops the new image. Each held image owns its pixels:
        // the list takes this one over.
        if (!m_previousImages.PushSwap(image)) ReportFrameLost(frameNo, drv::FrameLoss::kBufferFull);
    }
    m_imagesDelivered.store(true, std::memory_order_relaxed);
    // The first sub-frame of the two-frame flow is corrected while the
    // second is on its way: its kMsgImageDelivered would end the task before the second
    // image is stored, which would then wait for a later acquisition.
    if (info->frameKind == Enm_Q1Prefix_Image21 && InAcq2Flow()) return;
    if (streamFrame) Flows().Acquisition().CountStreamAnswer();
    Post(CorrectedMessage(type, true));
}

void CQ1ImageChannelFlow::GiveUpLateCorrections()
{
    if (platform::TicksSince(m_lastCorrectionTick.load(std::memory_order_relaxed)) <= drv::kCorrectionSettleMs) return;
    if (m_inCorrection.Count() == 0) return;
    const std::vector<uint32_t> frames = m_inCorrection.GiveUp();
    // A frame a plug-in thread is handing back this moment posts its own
    // message.
    if (frames.empty()) return;
    const int32_t type = AcquisitionType();
    const bool templateImage = q1acq::IsGainType(type) || q1acq::IsDefectType(type);
    CLog* log = Log();
    if (log != nullptr)
        log->alarm("CDetectorQ1::%d frames not back from the calibration plug-in within %u ms, given up",
                   static_cast<int32_t>(frames.size()), drv::kCorrectionSettleMs);
    for (const uint32_t frame : frames) {
        const auto frameNo = static_cast<uint16_t>(frame);
        // A template image's failure is its flow's to report.
        if (templateImage) {
            drv::LogFrameLost(log, "CDetectorQ1::", frameNo, drv::FrameLoss::kNotBackInTime);
            continue;
        }
        ReportFrameLost(frameNo, drv::FrameLoss::kNotBackInTime);
        m_correctionFailed.store(true, std::memory_order_release);
        // Each counts toward a counted stream as an answer does.
        if (type == q1acq::kTypeContinuous) Flows().Acquisition().CountStreamAnswer();
    }
    Post(q1_image_output::CorrectedMessage(type, false));
}

void CQ1ImageChannelFlow::FlushPreviousImages()
{
    // Each held image goes into the output list by exchange, not copied:
    // the list's spare image comes back in its place and stays with the
    // held list, for the next frame to refill. A refused image is left as
    // it was.
    while (Image* front = m_previousImages.Front()) {
        if (!d.PushImageTaken(*front)) {
            const FpdAttrValue* frameNo = front->Properties().Find(ids::Enm_ImageTag_FrameNo);
            ReportFrameLost(static_cast<uint16_t>(frameNo != nullptr ? frameNo->intValue : 0), drv::FrameLoss::kBufferFull);
        }
        m_previousImages.Pop();
    }
}

void CQ1ImageChannelFlow::SyncAfterImages()
{
    Responses().Clear();
    CQ1RequestT<kQ1CmdImageDone> done;
    SendCmd(done);
    m_imagesDelivered.store(false, std::memory_order_relaxed);
    const uint32_t start = platform::GetTickCount();
    uint8_t ack = 0;
    while (!(GetAck(kQ1CmdImageDone, ack) && ack != 0)) {
        if (platform::TicksSince(start) >= q1_image_output::kHandshakeLimitMs || IsBeingDestroyed()) return;
        platform::Sleep(1);
    }
}

} // namespace q1
