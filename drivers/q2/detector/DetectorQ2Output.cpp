// CDetectorQ2 as the calibration plug-in's sink for corrected frames: each
// frame becomes an image with its properties and goes to the image output
// (client events 1001, 1002, 1012), or into m_imageBuffer for the gain and
// defect template flows; and the plug-in's requests for a dark frame.
//
// Threads: the calibration plug-in's threads. No lock of this object is held
// while the image is pushed or the mode is told; the mode is held by
// reference for the call.
#include <algorithm>
#include <cstring>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2CorrectionIds.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

// Compared with the frameKind of the plug-in's record. CorrectFinished handles kKindPreviewRecord
// itself, with a reduced size and few properties; the other kinds go through OutputFullImage.
constexpr uint32_t kKindPreviewRecord = 0x11;
constexpr uint32_t kKindPreview = 0xAB11;
constexpr uint32_t kKindFreeSync21 = 0xAB21;
constexpr uint32_t kKindFreeSync23 = 0xAB23;
constexpr uint32_t kKindStoredRecord = 0xCD;
constexpr int32_t kOffsetMode = 4;
constexpr int32_t kGainMode = 5;
constexpr int32_t kDefectMode = 6;
constexpr uint32_t kDarkRequestPauseMs = 500;
constexpr int32_t kDarkWaitMs = 1000;

/// An image of width x height from the plug-in's pixels, reading no further
/// than `byteCount`; pixels it does not give stay 0.
CDetectorBase::Image MakeImage(int32_t width, int32_t height, const uint16_t* pixels, int32_t byteCount)
{
    // Image sizes are 16 bits wide, so the value is clamped before the cast: 70000 becomes 65535
    // instead of wrapping to 4464, and a negative size becomes 0.
    const auto w = static_cast<uint16_t>(std::clamp(width, 0, 0xFFFF));
    const auto h = static_cast<uint16_t>(std::clamp(height, 0, 0xFFFF));
    CDetectorBase::Image image(w, h, nullptr);
    if (pixels != nullptr && byteCount > 0 && image.Pixels() != nullptr) {
        // The smaller of the two counts bounds the copy, so neither buffer is overrun. An odd last
        // byte is dropped: 7 bytes give 3 pixels.
        const size_t count = std::min(image.PixelCount(), static_cast<size_t>(byteCount) / sizeof(uint16_t));
        std::memcpy(image.Pixels(), pixels, count * sizeof(uint16_t));
    }
    return image;
}

/// MakeImage into an existing image, reusing its pixel memory when the size
/// is unchanged.
void FillImage(CDetectorBase::Image& image, int32_t width, int32_t height, const uint16_t* pixels,
               int32_t byteCount)
{
    const auto w = static_cast<uint16_t>(std::clamp(width, 0, 0xFFFF));
    const auto h = static_cast<uint16_t>(std::clamp(height, 0, 0xFFFF));
    // The sign is tested before the cast, because a negative byteCount turned into size_t would be
    // a huge count. A null pointer also gives 0 pixels.
    const size_t given = pixels != nullptr && byteCount > 0 ? static_cast<size_t>(byteCount) / sizeof(uint16_t) : 0;
    image.Assign(w, h, pixels, given);
}

} // namespace

// Arms the marker that OutputFullImage reads: frames with a smaller image id are then tagged as
// retransferred. An id of 0 disarms it.
void CDetectorQ2::SetRetransferMarker(uint32_t imageId)
{
    m_retransferImageId.store(imageId, std::memory_order_relaxed);
    m_retransferMarked.store(imageId != 0, std::memory_order_relaxed);
}

// Takes one result from the plug-in. Reduced previews are built and pushed here; other frames are
// filtered, handed to OutputFullImage and then reported to the acquisition mode. A failed
// correction or a missing record ends at once, with no image and no OnAcquireEnd.
void CDetectorQ2::CorrectFinished(bool ok, const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo* info)
{
    if (IsBeingDestroyed() || !ok || info == nullptr) return;
    try {
        FpdCaliFrameInfo record;
        // The bytes are copied into a local record, so later reads don't depend on the alignment
        // or lifetime of the plug-in's pointer.
        std::memcpy(&record, info, sizeof(record));
        const uint32_t kind = record.frameKind;
        CLog* log = Log.Get();

        if (kind == kKindPreviewRecord) {
            // At least 1, since both sizes are divided by it. With a divisor of 4, a width of 3072
            // gives a preview 768 wide.
            const int32_t divisor = std::max(1, m_previewDivisor.load(std::memory_order_relaxed));
            Image image = MakeImage(ReadAttrInt(ids::Attr_Width) / divisor, ReadAttrInt(ids::Attr_Height) / divisor,
                                    pixels, byteCount);
            image.Properties().SetProperty(ids::Enm_ImageTag_ExposureLine, MakeIntValue(record.exposureLine));
            image.Properties().SetProperty(ids::Enm_ImageTag_ImageID,
                                           MakeIntValue(static_cast<int32_t>(record.imageId)));
            image.SetKind(kImageKindPreview);
            if (log != nullptr)
                log->debug("CDetectorQ2::%x CorrectFinished frameNo:%d, ImageID:%d", kind,
                           static_cast<int32_t>(record.frameNumber), static_cast<int32_t>(record.imageId));
            if (!PushImage(image)) {
                m_outputRefused.fetch_add(1, std::memory_order_relaxed);
                if (log != nullptr) log->warn("CDetectorQ2::Image buffer is full, can not push prev-image.");
            }
            // This path leaves before the mode is fetched, so a reduced preview never triggers
            // OnAcquireEnd.
            return;
        }
        // In free-sync trigger mode, previews of sub-flows 3 and 4 are dropped before the mode
        // hears of them.
        if (kind == kKindPreview && ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync) {
            const int32_t subFlow = ReadAttrInt(ids::Attr_UROM_FreesyncSubFlow);
            if (subFlow == 3 || subFlow == 4) return;
        }
        // A free-sync frame without offset correction is not delivered.
        if ((kind == kKindFreeSync21 || kind == kKindFreeSync23) &&
            (record.correctFlag & static_cast<uint32_t>(q2corr::kOffsetGroup)) == 0)
            return;

        const std::shared_ptr<AcquireImgMode> mode = AcqMode();
        OutputFullImage(pixels, byteCount, record, mode);
        // Called after the image was pushed, buffered or dropped, so the mode learns of the end
        // only when output is over. A refused push doesn't prevent it, but an exception from
        // OutputFullImage does.
        if (mode) mode->OnAcquireEnd();
    } catch (...) {
        Caught("CorrectFinished");
    }
}

// Fills a recycled image, tags it, settles its kind and then lets the mode decide: offset mode
// drops it, gain and defect modes buffer it, and other modes, or no mode at all, push it to the
// output.
void CDetectorQ2::OutputFullImage(const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo& record,
                                  const std::shared_ptr<AcquireImgMode>& mode)
{
    CLog* log = Log.Get();
    const uint32_t kind = record.frameKind;
    // The image of the previous frame is refilled: a frame-sized allocation
    // per frame costs more than the copy itself (every page faults in anew).
    std::unique_ptr<Image> held;
    {
        // The lock covers just the pointer move. From then on this call owns the image alone; a
        // second call running meanwhile finds the slot empty and allocates its own.
        std::lock_guard<std::mutex> lock(m_spareImageMutex);
        held = std::move(m_spareImage);
    }
    if (!held) held = std::make_unique<Image>();
    Image& image = *held;
    FillImage(image, ReadAttrInt(ids::Attr_Width), ReadAttrInt(ids::Attr_Height), pixels, byteCount);
    // Its destructor returns the image on each way out below, exceptions included. It is declared
    // after `held`, so it runs while `held` still owns the image. One spare is kept: if another
    // call has filled the slot already, this image is freed with `held`.
    struct GiveBack {
        CDetectorQ2& self;
        std::unique_ptr<Image>& held;
        ~GiveBack()
        {
            std::lock_guard<std::mutex> lock(self.m_spareImageMutex);
            if (!self.m_spareImage) self.m_spareImage = std::move(held);
        }
    } giveBack{*this, held};
    CImagePropertyList& properties = image.Properties();
    const CAttr* description = Attribute.GetAt(ids::Attr_Prod_Description);
    const CAttr* serial = Attribute.GetAt(ids::Attr_UROM_SerialNo);
    properties.SetText(ids::Enm_ImageTag_Maker, "Zelmar");
    // A missing attribute gives an empty text rather than a null dereference; the serial number
    // below is treated alike.
    properties.SetText(ids::Enm_ImageTag_Model, description != nullptr ? description->GetString() : std::string());
    properties.SetProperty(ids::Enm_ImageTag_CorrectFlag, MakeIntValue(static_cast<int32_t>(record.correctFlag)));
    properties.SetProperty(ids::Enm_ImageTag_FrameNo, MakeIntValue(static_cast<int32_t>(record.frameNumber)));
    properties.SetProperty(ids::Enm_ImageTag_ExposureDelay, MakeIntValue(static_cast<int32_t>(record.exposureDelay)));
    properties.SetProperty(ids::Enm_ImageTag_ExposureLine, MakeIntValue(record.exposureLine));
    // 0xFF is passed on as -1; other values stay as they are, so 2 remains 2.
    properties.SetProperty(ids::Enm_ImageTag_ExposureStatus,
                           MakeIntValue(record.exposureStatus == 0xFF ? -1 : int32_t{record.exposureStatus}));
    properties.SetProperty(ids::Enm_ImageTag_VantorProductNO, MakeIntValue(ReadAttrInt(ids::Cfg_ProductNo)));
    properties.SetText(ids::Enm_ImageTag_FpdSerialNo, serial != nullptr ? serial->GetString() : std::string());
    if (log != nullptr)
        log->debug("CDetectorQ2::%x CorrectFinished frameNo:%d, ImageID:%d", kind,
                   static_cast<int32_t>(record.frameNumber), static_cast<int32_t>(record.imageId));
    properties.SetProperty(ids::Enm_ImageTag_AvgValue, MakeIntValue(record.averageValue));
    properties.SetProperty(ids::Enm_ImageTag_CenterValue, MakeIntValue(record.centreValue));
    properties.SetProperty(ids::Enm_ImageTag_ImageID, MakeIntValue(static_cast<int32_t>(record.imageId)));

    int32_t type = kind == kKindPreview ? kImageKindPreview : kImageKindNormal;
    if (m_retransferMarked.load(std::memory_order_relaxed) && kind != kKindPreview) {
        // With the marker at 120, frames 118 and 119 are tagged as retransferred. Frame 120 is
        // normal and disarms the marker, so a later frame 50 is normal too. Previews neither get
        // this tag nor disarm the marker.
        if (record.imageId < m_retransferImageId.load(std::memory_order_relaxed)) {
            type = kImageKindRetransferred;
        } else {
            m_retransferMarked.store(false, std::memory_order_relaxed);
            m_retransferImageId.store(0, std::memory_order_relaxed);
        }
    }
    // Comes after the marker test because it overrides the result: a stored record counts as
    // retransferred whatever its id. It can still have disarmed the marker above.
    if (kind == kKindStoredRecord) type = kImageKindRetransferred;
    image.SetKind(type);

    const int32_t modeId = mode ? mode->GetMode() : 0;
    // The finished image isn't delivered in offset mode, yet the caller still reports
    // OnAcquireEnd.
    if (modeId == kOffsetMode) return;
    if (modeId == kGainMode || modeId == kDefectMode) {
        if (m_calibAbortPending.load()) return;
        // The buffer is emptied before each push, so the template flow finds the latest frame and
        // not a backlog.
        if (m_imageBuffer.Count() > 0) {
            m_imageBuffer.Clear();
            if (log != nullptr) log->debug("CDetectorQ2::Second Image buffer is full, clear period data...");
        }
        // The image returns to the spare slot when this call ends and the next frame overwrites
        // it. Push, like PushImage below, must therefore not leave the receiver relying on this
        // object.
        m_imageBuffer.Push(image);
        return;
    }
    if (!PushImage(image)) {
        m_outputRefused.fetch_add(1, std::memory_order_relaxed);
        if (log != nullptr) log->warn("CDetectorQ2::Image buffer is full, FrameNo:%d", static_cast<int32_t>(record.frameNumber));
    }
}

// Turns the plug-in's request into an event for the main state machine, chosen by type and mode.
// The pauses block the calling thread. The result is false only during destruction; an unknown
// type posts nothing and still returns true.
bool CDetectorQ2::RequestDarkImage(int32_t value, int32_t type)
{
    if (IsBeingDestroyed()) return false;
    try {
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Request Dark image");
        m_requestedDarkParam.store(value, std::memory_order_relaxed);
        switch (type) {
        case 0:
            if (CurrentModeId() == kOffsetMode) {
                m_waitMs.store(kDarkWaitMs, std::memory_order_relaxed);
                // The wait time and the acknowledge state are set before the event is posted,
                // because its handler may run at once.
                ResetAckState();
                PostMain(q2main::kEvOffsetDarkImage);
            } else {
                // A negative setting counts as 0; cast unclamped, -1 would mean a sleep of about
                // 49 days.
                platform::Sleep(static_cast<uint32_t>(std::max(0, ReadAttrInt(ids::Cfg_PostOffsetStart_DelayTime))));
                PostMain(q2main::kEvPostOffsetDark);
            }
            break;
        case 1:
            platform::Sleep(kDarkRequestPauseMs);
            PostMain(q2main::kEvLagDarkImage);
            break;
        case 2:
            platform::Sleep(kDarkRequestPauseMs);
            PostMain(q2main::kEvDarkImageKind2);
            break;
        default:
            break;
        }
        // Taken after the pauses above, so they don't count as time without image packets.
        m_lastImagePacketTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    } catch (...) {
        Caught("RequestDarkImage");
    }
    return true;
}

} // namespace q2
