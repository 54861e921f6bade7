/*
 * Sends one frame over the chosen route, offering the untaken rest again until it is gone or the
 * time budget is spent.
 */
#include "drivers/shared/link/SendLoop.h"

#include "fpd/IFpdConnection.h"
#include "platform/clock/TickClock.h"

namespace drv {

namespace {

/// The pause before the rest of a frame is offered again, in ms.
constexpr uint32_t kRetryPauseMs = 1;

} // namespace

bool OfferFrame(IFpdConnection& connection, SendRoute route, const uint8_t* bytes, uint16_t length, uint8_t flag,
                uint32_t startTick, uint32_t budgetMs)
{
    uint16_t remaining = length;
    for (;;) {
        // Checked before each offer, so a frame whose last bytes are taken late still counts as
        // sent.
        if (platform::TicksSince(startTick) > budgetMs) return false;
        // With 100 bytes and 40 taken, remaining is 60 and the next offer starts at byte 40.
        const uint8_t* from = bytes + (length - remaining);
        int32_t taken = 0;
        switch (route) {
        case SendRoute::kBroadcast:
            taken = connection.Broadcast(from, remaining);
            break;
        case SendRoute::kImage:
            taken = connection.SendImageChannel(from, remaining);
            break;
        case SendRoute::kCommand:
            taken = connection.Send(from, remaining, flag);
            break;
        }
        // Zero or a negative count leaves the rest unchanged for the next try.
        if (taken > 0) remaining = taken >= remaining ? 0 : static_cast<uint16_t>(remaining - taken);
        if (remaining == 0) return true;
        platform::Sleep(kRetryPauseMs);
    }
}

} // namespace drv
