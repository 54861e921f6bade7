// The receive ring on small instances: wrap-around with its mirror, room,
// the reader's resets, and a writer racing a reader and a resetting thread.
#include <atomic>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connections/cxp/RecvBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using SmallRing = CRecvBuffer<8, 4>; // 32 bytes, 8 mirror bytes

Bytes Sequence(uint8_t first, size_t n)
{
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

uint32_t Push(SmallRing& ring, const Bytes& bytes)
{
    return ring.Push(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void ExpectMirrorEqualsHead(const SmallRing& ring)
{
    for (uint32_t i = 0; i < SmallRing::kMirrorLength; ++i)
        EXPECT_EQ(ring.Data()[ring.Capacity() + i], ring.Data()[i]) << "mirror byte " << i;
}

TEST(RecvBufferTest, StartsEmptyWithItsCapacity)
{
    SmallRing ring{};
    EXPECT_EQ(ring.Capacity(), 32u);
    EXPECT_EQ(ring.Buffered(), 0u);
    EXPECT_EQ(ring.Room(), 32u);
    EXPECT_EQ(ring.Contiguous(), 40u);
    ExpectMirrorEqualsHead(ring);
}

TEST(RecvBufferTest, PacketAcrossTheEndIsContiguousThroughTheMirror)
{
    SmallRing ring{};
    ASSERT_EQ(Push(ring, Sequence(0, 29)), 29u);
    ring.Advance(29);
    // Starts 3 bytes before the end: 3 bytes at 29..31, 5 at 0..4.
    const Bytes packet = Sequence(100, 8);
    ASSERT_EQ(Push(ring, packet), 8u);
    EXPECT_EQ(ring.WritePosition(), 5u);
    EXPECT_EQ(ring.Buffered(), 8u);
    ASSERT_GE(ring.Contiguous(), 8u);
    EXPECT_EQ(Bytes(ring.ReadPointer(), ring.ReadPointer() + 8), packet);
    ExpectMirrorEqualsHead(ring);

    ring.Advance(8);
    EXPECT_EQ(ring.ReadPosition(), 5u);
    EXPECT_EQ(ring.Buffered(), 0u);
}

TEST(RecvBufferTest, WritesNearTheStartKeepTheMirror)
{
    SmallRing ring{};
    ASSERT_EQ(Push(ring, Sequence(1, 3)), 3u);
    ASSERT_EQ(Push(ring, Sequence(50, 10)), 10u); // 3..12: its first 5 bytes are mirrored
    ExpectMirrorEqualsHead(ring);
}

TEST(RecvBufferTest, PushRefusesWhatDoesNotFitAndNothingIsStored)
{
    SmallRing ring{};
    EXPECT_EQ(ring.Push(nullptr, 4), 0u);
    const Bytes four = Sequence(0, 4);
    EXPECT_EQ(ring.Push(four.data(), 0), 0u);
    ASSERT_EQ(Push(ring, Sequence(0, 30)), 30u);
    EXPECT_EQ(Push(ring, Sequence(0, 3)), 0u);
    EXPECT_EQ(ring.WriteTotal(), 30u);
    EXPECT_EQ(Push(ring, Sequence(0, 2)), 2u); // exactly full
    EXPECT_EQ(ring.Room(), 0u);
    ring.Advance(5);
    EXPECT_EQ(Push(ring, Sequence(0, 5)), 5u);
    EXPECT_EQ(ring.Buffered(), 32u);
}

TEST(RecvBufferTest, DiscardAdvancesTheReadSideOnly)
{
    SmallRing ring{};
    ASSERT_EQ(Push(ring, Sequence(0, 12)), 12u);
    ring.Advance(4);
    EXPECT_EQ(ring.Discard(), 8u);
    EXPECT_EQ(ring.Buffered(), 0u);
    EXPECT_EQ(ring.ReadPosition(), 12u);
    EXPECT_EQ(ring.ReadTotal(), 12u);
    EXPECT_EQ(ring.WritePosition(), 12u);
    EXPECT_EQ(ring.WriteTotal(), 12u);
    // Delivery goes on with the next bytes stored.
    const Bytes next = Sequence(70, 6);
    ASSERT_EQ(Push(ring, next), 6u);
    EXPECT_EQ(Bytes(ring.ReadPointer(), ring.ReadPointer() + 6), next);
}

TEST(RecvBufferTest, RequestedDiscardDropsOnlyWhatWasBufferedWhenAsked)
{
    SmallRing ring{};
    EXPECT_FALSE(ring.ApplyDiscardRequest());
    ASSERT_EQ(Push(ring, Sequence(0, 10)), 10u);
    ring.RequestDiscard();
    const Bytes later = Sequence(40, 5);
    ASSERT_EQ(Push(ring, later), 5u);
    EXPECT_EQ(ring.Buffered(), 15u); // nothing moves until the reader acts
    EXPECT_TRUE(ring.ApplyDiscardRequest());
    EXPECT_EQ(ring.Buffered(), 5u);
    EXPECT_EQ(Bytes(ring.ReadPointer(), ring.ReadPointer() + 5), later);
    EXPECT_FALSE(ring.ApplyDiscardRequest()); // one request, one reset
    EXPECT_EQ(ring.Buffered(), 5u);
}

TEST(RecvBufferTest, RequestTheReaderAlreadyPassedDropsNothingMore)
{
    SmallRing ring{};
    ASSERT_EQ(Push(ring, Sequence(0, 6)), 6u);
    ring.RequestDiscard();
    ring.Advance(6);
    ASSERT_EQ(Push(ring, Sequence(9, 4)), 4u);
    EXPECT_TRUE(ring.ApplyDiscardRequest());
    EXPECT_EQ(ring.Buffered(), 4u);
}

// One writer pushing numbered packets, one reader taking them whole, and a
// third thread asking for resets all the while: every packet the reader sees
// is whole, and once the resets stop every later packet arrives in order.
TEST(RecvBufferTest, ResetsWhileTheWriterPushesNeverTearAPacket)
{
    using Ring = CRecvBuffer<16, 8>;
    auto ring = std::make_unique<Ring>();
    constexpr uint32_t kPackets = 40000;
    constexpr uint32_t kQuietFrom = 30000; // no resets are asked after this one is stored
    std::atomic<bool> resetting{true};
    std::atomic<bool> resetterDone{false};
    std::atomic<uint32_t> stored{0};

    // A packet: length L (4..16), then L-1 bytes of (number + i).
    auto make = [](uint32_t number) {
        const uint8_t length = static_cast<uint8_t>(4 + number % 13);
        Bytes packet(length);
        packet[0] = length;
        for (uint8_t i = 1; i < length; ++i) packet[i] = static_cast<uint8_t>(number + i);
        return packet;
    };

    std::thread writer([&] {
        for (uint32_t n = 0; n < kPackets; ++n) {
            const Bytes packet = make(n);
            while (ring->Push(packet.data(), static_cast<uint32_t>(packet.size())) == 0) std::this_thread::yield();
            stored.store(n + 1);
            if (n + 1 == kQuietFrom) {
                resetting.store(false);
                // No request may still be on its way once later packets go in.
                while (!resetterDone.load()) std::this_thread::yield();
            }
        }
    });
    std::thread resetter([&] {
        while (resetting.load()) {
            ring->RequestDiscard();
            std::this_thread::yield();
        }
        resetterDone.store(true);
    });

    uint32_t torn = 0;
    std::vector<uint8_t> lastBytes;
    std::vector<Bytes> afterQuiet;
    while (stored.load() < kPackets || ring->Buffered() > 0 || resetting.load()) {
        ring->ApplyDiscardRequest();
        const uint32_t buffered = ring->Buffered();
        if (buffered == 0) {
            std::this_thread::yield();
            continue;
        }
        const uint8_t* data = ring->ReadPointer();
        const uint8_t length = data[0];
        if (length < 4 || length > 16 || length > buffered) {
            ++torn; // a packet is pushed whole, so this must never happen
            ring->Discard();
            continue;
        }
        const uint8_t base = static_cast<uint8_t>(data[1] - 1);
        for (uint8_t i = 1; i < length; ++i)
            if (data[i] != static_cast<uint8_t>(base + i)) ++torn;
        if (!resetting.load()) afterQuiet.emplace_back(data, data + length);
        ring->Advance(length);
    }
    writer.join();
    resetter.join();

    EXPECT_EQ(torn, 0u);
    // The packets stored after the resets ended arrive whole and in order,
    // as the tail of what the reader took.
    ASSERT_GE(afterQuiet.size(), kPackets - kQuietFrom);
    for (uint32_t k = 0; k < kPackets - kQuietFrom; ++k) {
        const uint32_t number = kQuietFrom + k;
        EXPECT_EQ(afterQuiet[afterQuiet.size() - (kPackets - kQuietFrom) + k], make(number)) << number;
    }
}

} // namespace
