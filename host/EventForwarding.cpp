// CDetService: the detector's events into the block's event area, one at a
// time under the event lock. The firing driver thread waits, without a time
// limit, until the client has taken the event or the service stops: asleep
// on the pending flag, so that a client that wakes the flag after its take
// (DetServiceWake.h) ends the wait at once, and the flag read again at each
// re-check, so that a client that only clears it is seen as well.
// Nothing is allocated on the way.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "catalogue/CatalogueIds.h"
#include "framework/attributes/AttrValue.h"
#include "host/CopyImageToMailbox.h"
#include "fpd/DetServiceWake.h"
#include "host/DetService.h"

namespace {

/// The image events: image, preview and retransferred image.
bool IsImageEvent(int32_t eventId) { return eventId == ids::Evt_Image || eventId == ids::Evt_PreviewImage || eventId == ids::Evt_RetransferredImage; }

} // namespace

void CDetService::OnDetectorEvent(int32_t detectorId, int32_t eventId, int32_t level, const char* text,
                                  int32_t param1, int32_t param2, int32_t dataLength, void* data)
{
    try {
        if (CDetService* self = s_instance.load(std::memory_order_acquire))
            self->ForwardEvent(detectorId, eventId, level, text, param1, param2, dataLength, data);
    } catch (...) {
        // Nothing may unwind into the driver.
    }
}

void CDetService::ForwardEvent(int32_t detectorId, int32_t eventId, int32_t level, const char* text, int32_t param1,
                               int32_t param2, int32_t dataLength, const void* data)
{
    CAutoLock lock(m_eventLock);
    if (!m_running.load() || m_stopping.load()) return;
    MailboxEvent& event = m_mailbox->event;

    event.detectorId = detectorId;
    event.eventId = eventId;
    event.level = level;
    // At most 255 bytes of text, cut where a character begins, and its zero.
    event.text[0] = '\0';
    if (text != nullptr)
        WriteTextFieldZ(event.text, sizeof(event.text), std::string_view(text, strnlen(text, sizeof(event.text))));
    event.param1 = param1;
    event.param2 = param2;
    event.dataLength = dataLength;

    if (IsImageEvent(eventId)) {
        FpdImageDesc source{};
        const bool described = data != nullptr && dataLength >= static_cast<int32_t>(sizeof(source));
        if (described) std::memcpy(&source, data, sizeof(source));
        if (!described || CopyImageToMailbox(source, event.payload) != 0) {
            // Announced without its image: data length 0 tells the client
            // that the payload is not this event's.
            event.dataLength = 0;
            if (CLog* log = Logger())
                log->warn("Image event %d does not fit in the mailbox (%d x %d pixels, %d properties), "
                          "forwarded without its data",
                          eventId, described ? source.width : 0, described ? source.height : 0,
                          described ? source.propertyCount : 0);
        }
    } else if (dataLength > 0) {
        if (data != nullptr) {
            const uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(dataLength), kMailboxAreaSize);
            std::memcpy(event.payload, data, length);
            event.dataLength = static_cast<int32_t>(length);
        } else {
            event.dataLength = 0;
        }
    }

    MailboxStore(event.pending, 1);
    MailboxWake(event.pending);
    WaitForTake(event.pending);
    MailboxStore(event.pending, 0);
}

void CDetService::WaitForTake(const int32_t& pending) const
{
    while (m_running.load() && !m_stopping.load()) {
        const int32_t value = MailboxLoad(pending);
        if (value == 0) return;
        MailboxWaitWhile(pending, value, m_takeRecheckUs);
    }
}
