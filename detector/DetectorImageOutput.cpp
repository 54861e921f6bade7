// CDetectorBase: finished images on their way to the client. A producer
// pushes through the current return policy into the output list; the
// policy's output thread delivers the front image as an image event.
#include <cstdio>
#include <thread>

#include "catalogue/CatalogueIds.h"
#include "detector/DetectorBase.h"
#include "fpd/FpdImageDesc.h"
#include "framework/events/FpdEventManager.h"
#include "framework/files/TimeStamp.h"
#include "framework/images/ReturnImgHolder.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace {

/// A client callback slower than this holds up the image stream (ms).
constexpr uint32_t kSlowCallbackMs = 300;

/// Output images readied for a stream: enough for the first frames while
/// the output thread keeps up; the list keeps more as they are popped.
constexpr uint32_t kReadyOutputImages = 2;

int32_t EventOfKind(int32_t kind)
{
    switch (kind) {
    case kImageKindPreview: return ids::Evt_PreviewImage;
    case kImageKindRetransferred: return ids::Evt_RetransferredImage;
    default: return ids::Evt_Image;
    }
}

} // namespace

bool CDetectorBase::PushImage(const Image& image)
{
    int32_t result = kPushImageRefused;
    {
        std::lock_guard<std::mutex> lock(m_holderMutex);
        iReturnImgType* policy = m_holder ? m_holder->Current() : nullptr;
        if (policy != nullptr) result = policy->PushImage(image, 0);
    }
    return PushOutcome(result);
}

bool CDetectorBase::PushImageTaken(Image& image)
{
    int32_t result = kPushImageRefused;
    {
        std::lock_guard<std::mutex> lock(m_holderMutex);
        iReturnImgType* policy = m_holder ? m_holder->Current() : nullptr;
        if (policy != nullptr) result = policy->PushImageTaken(image, 0);
    }
    return PushOutcome(result);
}

bool CDetectorBase::PushOutcome(int32_t result)
{
    switch (result) {
    case kPushImageStored:
        // The push has woken the output thread. No yield here: on a loaded
        // machine a yield hands the core to whatever else is runnable for a
        // whole time slice, and the image path falls behind the panel.
        return true;
    case kPushImageGivenUp:
        if (m_log != nullptr) m_log->warn("***frame:%d has been received", 0);
        return true;
    case kPushImageRepeated:
        if (m_log != nullptr) m_log->warn("***frame:%d is repetitive", 0);
        return true;
    default:
        if (m_log != nullptr) m_log->warn("Callback image buffer capacity exceed while push last image");
        return false;
    }
}

void CDetectorBase::PrepareImageOutput(uint16_t width, uint16_t height)
{
    try {
        if (m_outputList) m_outputList->Reserve(width, height, kReadyOutputImages);
    } catch (...) {
        Caught("PrepareImageOutput");
    }
}

bool CDetectorBase::OnImageReady()
{
    try {
        if (!CanOutputImage()) {
            if (m_outputList->Pop()) OnImageDone();
            return true;
        }
        if (m_outputList->IsEmpty()) return true;
        m_taskEnds.AwaitEndsBeforeFront();
        return DeliverImage();
    } catch (...) {
        Caught("OnImageReady");
        // The image is dropped: one that cannot go out must not block the rest.
        try {
            if (m_outputList->Pop()) OnImageDone();
        } catch (...) {
            Caught("OnImageReady");
        }
        return false;
    }
}

bool CDetectorBase::DeliverImage()
{
    Image* image = m_outputList->Front();

    DBTimeStamp now;
    GetLocalSystemTime(now);
    char stamp[64];
    std::snprintf(stamp, sizeof(stamp), "%d:%02d:%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    image->Properties().SetText(fpd::kImageTagDateTime, stamp);

    const ImagePropertyView& view = image->Properties().RefreshExportView();
    FpdImageDesc desc{image->Width(), image->Height(), 2, image->Pixels(), view.count, view.items};
    const int32_t eventId = EventOfKind(image->Kind());

    if (m_log != nullptr) m_log->info("Before image callback");
    const uint32_t start = platform::GetTickCount();
    if (m_eventManager != nullptr) m_eventManager->Fire(eventId, nullptr, 0, 0, &desc, sizeof(desc));
    const uint32_t elapsed = platform::TicksSince(start);
    if (m_log != nullptr) {
        if (elapsed > kSlowCallbackMs) m_log->warn("Image callback cost:%u", elapsed);
        m_log->info("After image callback");
    }
    const bool popped = m_outputList->Pop();
    if (popped) OnImageDone();
    return popped;
}

bool CDetectorBase::IsEmpty() { return m_outputList->IsEmpty(); }

int32_t CDetectorBase::GetCapacity() { return static_cast<int32_t>(m_outputList->Capacity()); }

int32_t CDetectorBase::PushImage(const Image& image, uint32_t frameNumber)
{
    try {
        if (!m_outputList->Push(image)) return kPushImageRefused;
        // Counted once stored, before the producer goes on to end its task.
        m_taskEnds.ImageStored();
        return kPushImageStored;
    } catch (...) {
        Caught("PushImage");
        return kPushImageRefused;
    }
}

int32_t CDetectorBase::PushImageTaken(Image& image, uint32_t frameNumber)
{
    try {
        if (!m_outputList->PushTaken(image)) return kPushImageRefused;
        m_taskEnds.ImageStored();
        return kPushImageStored;
    } catch (...) {
        Caught("PushImage");
        return kPushImageRefused;
    }
}

CDetectorBase::Image* CDetectorBase::GetFront(uint32_t frameNumber) { return m_outputList->Front(); }
