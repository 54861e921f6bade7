// OfferFrame: the send loop of the drivers' command links, and their
// numbering rule (NextSequenceNumber). A connection
// plug-in may take a frame in pieces; the rest is offered again every 1 ms
// until every byte is taken or the frame's budget has passed.
//
// The plug-in's counts are outside input: a negative count took nothing, and
// a count above what was offered took the rest, never more.
//
// Stateless; runs on the caller's thread, which the sleeps hold. The caller
// serialises sends (its send lock) so that two frames never interleave.
#pragma once

#include <cstdint>

class IFpdConnection;

namespace drv {

/// The sequence number of a sequence sync, and the one that follows the
/// panel's reset; after 255 the number goes on with 2.
inline constexpr uint8_t kSyncSequence = 0;
inline constexpr uint8_t kResetSequence = 1;
inline constexpr uint8_t kFirstOrdinarySequence = 2;

/// The number that follows `current`.
constexpr uint8_t NextSequenceNumber(uint8_t current)
{
    return current == 0xFF ? kFirstOrdinarySequence : static_cast<uint8_t>(current + 1);
}

/// How a frame reaches the panel.
enum class SendRoute : uint8_t {
    kCommand,   ///< IFpdConnection::Send with the flag byte
    kBroadcast, ///< IFpdConnection::Broadcast
    kImage,     ///< IFpdConnection::SendImageChannel (the image acknowledgements)
};

/// Offers the `length` bytes at `bytes` until the connection has taken them
/// all (true), or false as soon as more than `budgetMs` have passed since
/// `startTick` before an offer. `flag` is passed to Send only.
bool OfferFrame(IFpdConnection& connection, SendRoute route, const uint8_t* bytes, uint16_t length, uint8_t flag,
                uint32_t startTick, uint32_t budgetMs);

} // namespace drv
