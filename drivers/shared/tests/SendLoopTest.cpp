// The shared send loop against a connection whose counts are outside input:
// negative counts take nothing, a count above the offer takes only the rest,
// and an offer that never completes fails once the budget has passed.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/shared/link/SendLoop.h"
#include "platform/clock/TickClock.h"
#include "testing/FakeConnection.h"
#include "testing/TickPump.h"

namespace drv {

namespace {

using fpdtest::FakeConnection;
using fpdtest::SendChannel;
using fpdtest::SendOffer;

/// The first byte of every offer, in order.
std::vector<uint8_t> FirstBytes(FakeConnection& connection)
{
    std::vector<uint8_t> bytes;
    for (const SendOffer& offer : connection.Offers()) bytes.push_back(offer.firstByte);
    return bytes;
}

/// The flags of the offers through Send, in order.
std::vector<uint8_t> CommandFlags(FakeConnection& connection)
{
    std::vector<uint8_t> flags;
    for (const SendOffer& offer : connection.Offers())
        if (offer.channel == SendChannel::Command) flags.push_back(offer.flag);
    return flags;
}

TEST(SendLoopTest, CountsFromThePlugInAreClampedToWhatWasOffered)
{
    FakeConnection connection;
    connection.counts = {-5, 3, 1000};
    const uint8_t bytes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_TRUE(OfferFrame(connection, SendRoute::kCommand, bytes, 8, 9, platform::GetTickCount(), 1000));
    // -5 took nothing (offered again from byte 0), 3 took bytes 0-2, 1000
    // took the remaining five and ends the frame.
    EXPECT_EQ(FirstBytes(connection), (std::vector<uint8_t>{0, 0, 3}));
    EXPECT_EQ(CommandFlags(connection), (std::vector<uint8_t>{9, 9, 9}));
}

TEST(SendLoopTest, ABroadcastGoesThroughBroadcastAlone)
{
    FakeConnection connection;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_TRUE(OfferFrame(connection, SendRoute::kBroadcast, bytes, 4, 1, platform::GetTickCount(), 1000));
    EXPECT_EQ(connection.OfferCount(SendChannel::Broadcast), 1u);
    EXPECT_TRUE(CommandFlags(connection).empty());
}

TEST(SendLoopTest, ImageRouteOffersTheRestOnTheImageChannel)
{
    FakeConnection connection;
    connection.imageChannel = true;
    connection.counts = {2, 1000};
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_TRUE(OfferFrame(connection, SendRoute::kImage, bytes, 4, 1, platform::GetTickCount(), 1000));
    EXPECT_EQ(connection.OfferCount(SendChannel::Image), 2u);
    EXPECT_EQ(connection.OfferCount(SendChannel::Broadcast), 0u);
    EXPECT_TRUE(CommandFlags(connection).empty());
}

TEST(SendLoopTest, AnOfferNeverTakenFailsJustPastTheBudget)
{
    FakeConnection connection;
    connection.takePerCall = 0;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    bool sent = true;
    uint32_t took = 0;
    OnMovingFakeTick([&] {
        const uint32_t start = platform::GetTickCount();
        sent = OfferFrame(connection, SendRoute::kCommand, bytes, 4, 0, start, 1000);
        took = platform::TicksSince(start);
    });
    EXPECT_FALSE(sent);
    EXPECT_GT(took, 1000u);
    EXPECT_LT(took, 1020u);
}

TEST(SendLoopTest, NumbersRunToTwoHundredFiftyFiveThenTwo)
{
    EXPECT_EQ(NextSequenceNumber(0), 1);
    EXPECT_EQ(NextSequenceNumber(254), 255);
    EXPECT_EQ(NextSequenceNumber(255), 2);
}

} // namespace

} // namespace drv
