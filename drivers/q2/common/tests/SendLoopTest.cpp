// The shared send loop against a connection whose counts are outside input:
// negative counts take nothing, a count above the offer takes only the rest,
// and an offer that never completes fails once the budget has passed.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "drivers/q2/common/Q2SendLoop.h"
#include "drivers/q2/common/tests/FakeConnection.h"
#include "platform/clock/TickClock.h"
#include "testing/TickPump.h"

namespace q2 {

namespace {

/// Answers each offer with the next scripted count (then with the offer's
/// length) and records what it was offered.
class ScriptedCounts final : public IFpdConnection {
public:
    int32_t Connect(const FpdConnParams*, IFpdConnDataSink*) override { return 0; }
    bool IsConnected() override { return true; }
    void Close() override {}
    bool SetImageParam(int32_t, int32_t, int32_t, int32_t) override { return true; }
    bool HasAcquireControl() override { return false; }
    int32_t GetState() override { return 0; }
    bool StartAcquire(int32_t) override { return true; }
    void AbortAcquire() override {}
    int32_t Send(const uint8_t* data, uint16_t length, uint8_t flag) override
    {
        flags.push_back(flag);
        return Offer(data, length);
    }
    int32_t Broadcast(const uint8_t* data, uint16_t length) override
    {
        ++broadcasts;
        return Offer(data, length);
    }
    int32_t SendImageChannel(const uint8_t* data, uint16_t length) override
    {
        ++imageSends;
        return Offer(data, length);
    }
    int32_t ResetRecvBuffer() override { return 0; }
    int32_t SetLogLevel(int32_t) override { return 0; }
    int32_t Scan(FpdScanEntry*, int32_t*) override { return 0; }

    std::deque<int32_t> counts;
    std::vector<uint8_t> firstBytes; ///< the first byte of every offer
    std::vector<uint8_t> flags;
    int broadcasts = 0;
    int imageSends = 0;

private:
    int32_t Offer(const uint8_t* data, uint16_t length)
    {
        firstBytes.push_back(data[0]);
        if (counts.empty()) return length;
        const int32_t count = counts.front();
        counts.pop_front();
        return count;
    }
};

TEST(SendLoopTest, CountsFromThePlugInAreClampedToWhatWasOffered)
{
    ScriptedCounts connection;
    connection.counts = {-5, 3, 1000};
    const uint8_t bytes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_TRUE(OfferFrame(connection, SendRoute::kCommand, bytes, 8, 9, platform::GetTickCount(), 1000));
    // -5 took nothing (offered again from byte 0), 3 took bytes 0-2, 1000
    // took the remaining five and ends the frame.
    EXPECT_EQ(connection.firstBytes, (std::vector<uint8_t>{0, 0, 3}));
    EXPECT_EQ(connection.flags, (std::vector<uint8_t>{9, 9, 9}));
}

TEST(SendLoopTest, ABroadcastGoesThroughBroadcastAlone)
{
    ScriptedCounts connection;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_TRUE(OfferFrame(connection, SendRoute::kBroadcast, bytes, 4, 1, platform::GetTickCount(), 1000));
    EXPECT_EQ(connection.broadcasts, 1);
    EXPECT_TRUE(connection.flags.empty());
}

TEST(SendLoopTest, ImageRouteOffersTheRestOnTheImageChannel)
{
    ScriptedCounts connection;
    connection.counts = {2, 1000};
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_TRUE(OfferFrame(connection, SendRoute::kImage, bytes, 4, 1, platform::GetTickCount(), 1000));
    EXPECT_EQ(connection.imageSends, 2);
    EXPECT_EQ(connection.broadcasts, 0);
    EXPECT_TRUE(connection.flags.empty());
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

} // namespace q2
