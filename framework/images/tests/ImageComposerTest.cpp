/*
 * Drives CImageComposer as a panel and its reader would: Init sets the geometry, AddPacket puts
 * packets into one of two frame buffers, TakeImage, GetInfo and CopyReceived look at the current
 * buffer, and ClearCurrent or HandOverCurrent releases it and moves on to the other. The small
 * helpers below build the header and pixels for one packet or read the current frame back. Single
 * tests pin down the order of release, the placement of packets and what unwritten pixels read.
 * Parameterised tests then run whole split frames, bad packets and bad geometries through the same
 * calls. One test runs the composer from two threads, so that releases meet packets still being
 * copied.
 */
#include "framework/images/ImageComposer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "fpd/FpdResult.h"
#include "framework/images/tests/PacketGenerator.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace {

// The composer's results under the names these tests use.
constexpr int32_t kOk = fpd::kOk;
constexpr int32_t kNotInitialised = fpd::kNotInitialized;
constexpr int32_t kBadLengths = fpd::kInvalidFileFormat;
constexpr int32_t kInvalidPacketNumber = fpd::kInvalidPacketNumber;
constexpr int32_t kPacketLostOverflow = fpd::kPacketLost;

// Sends a generated packet with its own line, number and length, so split-frame tests feed the
// composer exactly what SplitFrame made.
int32_t Add(CImageComposer& composer, const TestPacket& packet)
{
    return composer.AddPacket(packet.header, packet.line, packet.packet, packet.pixels.data(),
                              static_cast<int32_t>(packet.pixels.size()));
}

// The header and pixels live only for this call, so what a test reads later must be the composer's
// own copy. pixelsPerPacket sizes the vector and is also the length passed on, so it must not be
// negative; tests of negative lengths call AddPacket directly.
int32_t AddOne(CImageComposer& composer, uint16_t frame, uint16_t line, uint16_t packet, int32_t pixelsPerPacket,
               uint16_t value = 1)
{
    uint8_t header[6];
    FillHeader(header, frame);
    const std::vector<uint16_t> pixels(pixelsPerPacket, value);
    return composer.AddPacket(header, line, packet, pixels.data(), pixelsPerPacket);
}

// TakeImage reports the length in bytes, hence the division by 2 for 16-bit pixels. The result is
// a copy and stays valid after the buffer is released. Taking does not release the frame: a second
// call reads the same one until ClearCurrent, ClearAll, HandOverCurrent or a new Init. Without a
// frame the result is empty.
std::vector<uint16_t> TakePixels(CImageComposer& composer)
{
    uint8_t header[6];
    uint16_t* pixels = nullptr;
    int32_t length = 0;
    if (!composer.TakeImage(header, &pixels, &length)) return {};
    return std::vector<uint16_t>(pixels, pixels + length / 2);
}

// Reads the number out of the header that TakeImage fills in. The frame stays current afterwards,
// which is why tests call ClearCurrent before asking for the next number.
uint16_t TakenFrameNumber(CImageComposer& composer)
{
    uint8_t header[6];
    uint16_t* pixels = nullptr;
    int32_t length = 0;
    EXPECT_TRUE(composer.TakeImage(header, &pixels, &length));
    return CPacketsBuf::FrameNumberOf(header);
}

// Without Init there is no buffer to write to. The packet must start no frame, yet it still counts
// as refused.
TEST(ImageComposerTest, PacketBeforeInitIsRefused)
{
    CImageComposer composer;
    EXPECT_EQ(AddOne(composer, 1, 0, 0, 4), kNotInitialised);
    EXPECT_EQ(composer.State(), 0);
    EXPECT_FALSE(composer.IsComplete());
    EXPECT_EQ(composer.RefusedPackets(), 1u);
}

TEST(ImageComposerTest, PacketNumberMustBeBelowTheCount)
{
    CImageComposer composer;
    // 100 packets of one pixel each give valid numbers 0 to 99, so 100 is the first number out of
    // range and 99 writes the very last pixel.
    ASSERT_EQ(composer.Init(kDriveModePlain, 10, 10, 100, 1, 16), kOk);
    EXPECT_EQ(AddOne(composer, 1, 0, 100, 1), kInvalidPacketNumber);
    EXPECT_EQ(composer.State(), 0);
    EXPECT_EQ(AddOne(composer, 1, 0, 99, 1, 42), kOk);
    EXPECT_EQ(TakePixels(composer)[99], 42);
    EXPECT_EQ(composer.PacketCount(), 100);
}

TEST(ImageComposerTest, TwoFramesFillBothBuffersAndAThirdWaits)
{
    CImageComposer composer;
    ASSERT_EQ(composer.Init(kDriveModePlain, 4, 2, 2, 4, 16), kOk);
    EXPECT_EQ(composer.State(), 0);
    EXPECT_EQ(AddOne(composer, 5, 0, 0, 4), kOk);
    // State counts the buffers that hold a frame: one packet is enough to occupy one, whether or
    // not the frame is complete.
    EXPECT_EQ(composer.State(), 1);
    EXPECT_EQ(AddOne(composer, 6, 0, 0, 4), kOk);
    // Packets find their buffer by frame number, not by arrival: frame 5 still gets its second
    // packet after frame 6 has begun.
    EXPECT_EQ(AddOne(composer, 5, 0, 1, 4), kOk);
    EXPECT_EQ(AddOne(composer, 6, 0, 1, 4), kOk);
    EXPECT_EQ(composer.State(), 2);
    // Both buffers are taken by frames 5 and 6, so frame 7 has nowhere to go. Its packet is
    // refused rather than overwriting an older frame, and frame 5 stays current.
    EXPECT_EQ(AddOne(composer, 7, 0, 0, 4), kPacketLostOverflow);
    EXPECT_EQ(TakenFrameNumber(composer), 5);

    composer.ClearCurrent();
    EXPECT_EQ(composer.State(), 1);
    EXPECT_EQ(TakenFrameNumber(composer), 6);
    // The buffer freed by releasing frame 5 takes frame 7, while frame 6 stays current. Frames
    // therefore come out in the order they began: 5, 6, 7.
    EXPECT_EQ(AddOne(composer, 7, 0, 0, 4), kOk);
    EXPECT_EQ(composer.State(), 2);
    composer.ClearCurrent();
    EXPECT_EQ(TakenFrameNumber(composer), 7);
    composer.ClearCurrent();
    EXPECT_EQ(composer.State(), 0);
    EXPECT_FALSE(composer.IsInUse());
}

TEST(ImageComposerTest, HandOverGivesTheFrameAndTheArrayGivenReadsZeroUntilWritten)
{
    CImageComposer composer;
    ASSERT_EQ(composer.Init(kDriveModePlain, 4, 2, 2, 4, 16), kOk);
    PixelArray<uint16_t> none;
    // Makes an array of the size this geometry needs, 2 packets of 4 pixels, filled with a value
    // no packet sends, so that old content showing through is recognisable.
    auto dirty = [](uint16_t value) {
        PixelArray<uint16_t> pixels = MakePixelArray<uint16_t>(8);
        std::fill_n(pixels.get(), 8, value);
        return pixels;
    };
    PixelArray<uint16_t> first = dirty(0xEEEE);
    // With no frame to give, the call must leave the caller's array alone: it still holds its old
    // values and can be offered again.
    EXPECT_FALSE(composer.HandOverCurrent(first)) << "no frame yet";
    EXPECT_EQ(first[0], 0xEEEE);

    EXPECT_EQ(AddOne(composer, 5, 0, 0, 4, 7), kOk); // packet 1 of frame 5 never comes
    EXPECT_EQ(AddOne(composer, 6, 0, 0, 4, 9), kOk);
    EXPECT_EQ(AddOne(composer, 6, 0, 1, 4, 9), kOk);
    // An empty array cannot replace the buffer that would be given away, so the call fails even
    // though a frame is waiting, and both frames stay where they are.
    EXPECT_FALSE(composer.HandOverCurrent(none));
    EXPECT_EQ(composer.State(), 2);
    // The arrays change places: first now holds the pixels of frame 5, and the composer keeps the
    // array of 0xEEEE as that buffer. Packet 1 never came, so pixels 4 to 7 must read 0 in what is
    // handed over.
    ASSERT_TRUE(composer.HandOverCurrent(first));
    EXPECT_EQ(std::vector<uint16_t>(first.get(), first.get() + 8), (std::vector<uint16_t>{7, 7, 7, 7, 0, 0, 0, 0}));
    EXPECT_EQ(composer.State(), 1);
    EXPECT_EQ(TakenFrameNumber(composer), 6);

    PixelArray<uint16_t> second = dirty(0xDDDD);
    ASSERT_TRUE(composer.HandOverCurrent(second));
    EXPECT_EQ(std::vector<uint16_t>(second.get(), second.get() + 8), std::vector<uint16_t>(8, 9));
    EXPECT_EQ(composer.State(), 0);

    // Both buffers now hold the arrays given, full of old values: a frame
    // shows only what its own packets wrote.
    EXPECT_EQ(AddOne(composer, 7, 0, 1, 4, 3), kOk);
    EXPECT_EQ(TakePixels(composer), (std::vector<uint16_t>{0, 0, 0, 0, 3, 3, 3, 3}));
    composer.ClearCurrent();
    // Releasing frame 7 moves on to the other buffer, which holds the array of 0xDDDD, so both
    // exchanged arrays are checked. This time it is the second packet that is missing.
    EXPECT_EQ(AddOne(composer, 8, 0, 0, 4, 4), kOk);
    EXPECT_EQ(TakePixels(composer), (std::vector<uint16_t>{4, 4, 4, 4, 0, 0, 0, 0}));
}

// Dual order, 10 pixels a row in packets of 4: the last two pixels of each
// row lie in no slot, so no packet writes them; they read 0 in a new buffer
// and in an array handed over full of old values.
TEST(ImageComposerTest, PixelsOutsideEverySlotReadZero)
{
    CImageComposer composer;
    // Each row of 10 has room for two packets of 4, and the buffer holds 4 * 4 = 16 pixels. Row 1
    // starts at pixel 10, so packet 2 fills 10 to 13 and packet 3 would fill 14 to 17 but is cut
    // after 15.
    ASSERT_EQ(composer.Init(kDriveModeDual, 10, 2, 4, 4, 16), kOk);
    auto fullFrame = [&](uint16_t frame, uint16_t value) {
        EXPECT_EQ(AddOne(composer, frame, 0, 0, 4, value), kOk);
        EXPECT_EQ(AddOne(composer, frame, 0, 1, 4, value), kOk);
        EXPECT_EQ(AddOne(composer, frame, 2, 2, 4, value), kOk);
        EXPECT_EQ(AddOne(composer, frame, 2, 3, 4, value), kOk);
    };
    // Pixels 8 and 9 are the end of row 0 that no slot covers; the six values after them are the
    // part of row 1 that fits in the buffer.
    const std::vector<uint16_t> sevens{7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 7, 7, 7, 7};
    fullFrame(5, 7);
    EXPECT_EQ(TakePixels(composer), sevens);

    PixelArray<uint16_t> given = MakePixelArray<uint16_t>(16);
    std::fill_n(given.get(), 16, 0xEEEE);
    ASSERT_TRUE(composer.HandOverCurrent(given));
    EXPECT_EQ(std::vector<uint16_t>(given.get(), given.get() + 16), sevens);
    // The hand-over made the other buffer current, so frame 6 goes there. Only once it is released
    // does the next frame reach the buffer with the given array.
    fullFrame(6, 8); // the other buffer
    composer.ClearCurrent();
    fullFrame(9, 3); // the buffer that holds the array given
    EXPECT_EQ(TakePixels(composer), (std::vector<uint16_t>{3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 3, 3, 3, 3, 3, 3}));
}

// In dual order an even line n fills row n / 2 from the top, and an odd line fills a row counted
// from the bottom with both its packets and their pixels mirrored.
TEST(ImageComposerTest, DualOrderPlacesOddLinesFromTheBottomReversed)
{
    CImageComposer composer;
    ASSERT_EQ(composer.Init(kDriveModeDual, 8, 4, 8, 4, 16), kOk);
    uint8_t header[6];
    FillHeader(header, 1);
    const uint16_t first[4] = {1, 2, 3, 4};
    const uint16_t second[4] = {5, 6, 7, 8};
    const uint16_t third[4] = {9, 10, 11, 12};
    ASSERT_EQ(composer.AddPacket(header, 0, 0, first, 4), kOk);
    ASSERT_EQ(composer.AddPacket(header, 1, 2, second, 4), kOk);
    ASSERT_EQ(composer.AddPacket(header, 1, 3, third, 4), kOk);
    const std::vector<uint16_t> pixels = TakePixels(composer);
    ASSERT_EQ(pixels.size(), 32u);
    const std::vector<uint16_t> row0(pixels.begin(), pixels.begin() + 8);
    const std::vector<uint16_t> row3(pixels.begin() + 24, pixels.end());
    EXPECT_EQ(row0, (std::vector<uint16_t>{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(row3, (std::vector<uint16_t>{12, 11, 10, 9, 8, 7, 6, 5}));
}

TEST(ImageComposerTest, PlainOrderPlacesPacketKAtKTimesItsLength)
{
    CImageComposer composer;
    ASSERT_EQ(composer.Init(kDriveModePlain, 8, 4, 8, 4, 16), kOk);
    ASSERT_EQ(AddOne(composer, 1, 0, 5, 4, 7), kOk);
    const std::vector<uint16_t> pixels = TakePixels(composer);
    // Packet 5 starts at 5 * 4 = 20 and ends before 24; everything outside that slot must read 0.
    for (size_t i = 0; i < pixels.size(); ++i) EXPECT_EQ(pixels[i], i >= 20 && i < 24 ? 7 : 0) << i;
}

TEST(ImageComposerTest, CompleteOnceEveryPacketArrivedInAnyOrder)
{
    CImageComposer composer;
    ASSERT_EQ(composer.Init(kDriveModePlain, 4, 4, 4, 4, 16), kOk);
    EXPECT_FALSE(composer.IsComplete());
    // The highest number comes first, so completeness has to come from which packets arrived, not
    // from having seen the last one.
    for (uint16_t packet : {3, 0, 2}) {
        ASSERT_EQ(AddOne(composer, 1, 0, packet, 4), kOk);
        EXPECT_FALSE(composer.IsComplete());
    }
    ASSERT_EQ(AddOne(composer, 1, 0, 1, 4), kOk);
    EXPECT_TRUE(composer.IsComplete());
}

TEST(ImageComposerTest, LengthCountsThePacketsWhateverTheImageSize)
{
    CImageComposer composer;
    // The image has 64 pixels, but 3 packets of 5 hold only 15. The buffer and the reported length
    // follow the packets, so the length is 30 bytes.
    ASSERT_EQ(composer.Init(kDriveModePlain, 8, 8, 3, 5, 16), kOk);
    ASSERT_EQ(AddOne(composer, 1, 0, 0, 5), kOk);
    uint8_t header[6];
    uint16_t* pixels = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(composer.TakeImage(header, &pixels, &length));
    EXPECT_EQ(length, 2 * 3 * 5);
    EXPECT_NE(pixels, nullptr);
}

TEST(ImageComposerTest, InfoGivesHeaderFlagsAndTicks)
{
    // The fake clock makes the ticks exact: the first packet arrives at 1000 and the second 500
    // later. It is switched on and off through static calls, so the test turns it off again at its
    // end.
    platform::FakeClock::Enable(1000);
    CImageComposer composer;
    ASSERT_EQ(composer.Init(kDriveModePlain, 4, 3, 3, 4, 16), kOk);
    ComposerFrameInfo info{};
    EXPECT_FALSE(composer.GetInfo(&info));
    ASSERT_EQ(AddOne(composer, 9, 0, 2, 4), kOk);
    platform::FakeClock::Advance(500);
    ASSERT_EQ(AddOne(composer, 9, 0, 0, 4), kOk);
    ASSERT_TRUE(composer.GetInfo(&info));
    EXPECT_EQ(CPacketsBuf::FrameNumberOf(info.header), 9);
    EXPECT_EQ(info.header[0], 0xA5);
    EXPECT_EQ(info.header[5], 0x22);
    EXPECT_EQ(info.packetCount, 3);
    EXPECT_EQ(info.firstPacketTick, 1000u);
    EXPECT_EQ(info.lastPacketTick, 1500u);
    // Flags are indexed by packet number, not by arrival. Packets 2 and 0 came, in that order, so
    // only entry 1 is clear.
    EXPECT_EQ(std::vector<uint8_t>(info.flags, info.flags + 3), (std::vector<uint8_t>{1, 0, 1}));
    platform::FakeClock::Disable();
}

TEST(ImageComposerTest, CopiedReceivedMapOutlivesTheBuffer)
{
    CImageComposer composer;
    ASSERT_EQ(composer.Init(kDriveModePlain, 4, 3, 3, 4, 16), kOk);
    // Starts with one stale entry, so the later comparison shows that the copy replaces the
    // vector's content and does not append to it.
    std::vector<uint8_t> flags{7};
    uint8_t header[6] = {};
    EXPECT_FALSE(composer.CopyReceived(header, flags));
    ASSERT_EQ(AddOne(composer, 9, 0, 1, 4), kOk);
    ASSERT_TRUE(composer.CopyReceived(header, flags));
    EXPECT_EQ(CPacketsBuf::FrameNumberOf(header), 9);
    composer.ClearCurrent();
    // Checked after the release on purpose: the flags belong to the caller and must not change
    // when the buffer is emptied.
    EXPECT_EQ(flags, (std::vector<uint8_t>{0, 1, 0}));
}

TEST(ImageComposerTest, ClearAllEmptiesBothAndKeepsTheCurrentIndex)
{
    CImageComposer composer;
    // One packet is the whole image here, so each AddOne below makes a complete frame and fills a
    // buffer by itself.
    ASSERT_EQ(composer.Init(kDriveModePlain, 4, 1, 1, 4, 16), kOk);
    ASSERT_EQ(AddOne(composer, 1, 0, 0, 4, 3), kOk);
    composer.ClearCurrent(); // buffer 1 current now
    ASSERT_EQ(AddOne(composer, 2, 0, 0, 4, 3), kOk);
    ASSERT_EQ(AddOne(composer, 3, 0, 0, 4, 3), kOk);
    composer.ClearAll();
    EXPECT_EQ(composer.State(), 0);
    ASSERT_EQ(AddOne(composer, 4, 0, 0, 4, 5), kOk);
    EXPECT_EQ(TakePixels(composer), (std::vector<uint16_t>{5, 5, 5, 5}));
    // Had the index moved, the next frame would land in the current buffer.
    ASSERT_EQ(AddOne(composer, 5, 0, 0, 4), kOk);
    // Releasing frame 4 makes the other buffer current, and frame 5 must be waiting there.
    composer.ClearCurrent();
    EXPECT_EQ(TakenFrameNumber(composer), 5);
}

TEST(ImageComposerTest, InitAgainDiscardsTheFrames)
{
    CImageComposer composer;
    ASSERT_EQ(composer.Init(kDriveModePlain, 4, 1, 1, 4, 16), kOk);
    ASSERT_EQ(AddOne(composer, 1, 0, 0, 4), kOk);
    // A second Init is allowed while a frame is held. It drops that frame and takes the new
    // geometry, here two packets instead of one.
    ASSERT_EQ(composer.Init(kDriveModePlain, 4, 2, 2, 4, 16), kOk);
    EXPECT_EQ(composer.State(), 0);
    EXPECT_EQ(composer.PacketCount(), 2);
}

// A frame buffer smaller than the rows: a dual-order slot past its end is
// cut, and the packet still counts as received.
TEST(ImageComposerTest, SlotPastTheBufferIsCutAndFlagged)
{
    CImageComposer composer;
    ASSERT_EQ(composer.Init(kDriveModeDual, 8, 4, 4, 4, 16), kOk); // 16 pixels: two rows
    ASSERT_EQ(AddOne(composer, 1, 1, 3, 4, 9), kOk);               // row 3, beyond the buffer
    ComposerFrameInfo info{};
    ASSERT_TRUE(composer.GetInfo(&info));
    EXPECT_EQ(info.flags[3], 1);
    EXPECT_EQ(TakePixels(composer), std::vector<uint16_t>(16, 0));
}

// A reversed packet cut at the end of the buffer keeps its last pixels,
// which come first.
TEST(ImageComposerTest, ReversedPacketCutAtTheEndKeepsItsLastPixels)
{
    CImageComposer composer;
    ASSERT_EQ(composer.Init(kDriveModeDual, 10, 4, 3, 4, 16), kOk); // 12 pixels; row 1 starts at 10
    uint8_t header[6];
    FillHeader(header, 1);
    const uint16_t pixels[4] = {1, 2, 3, 4};
    ASSERT_EQ(composer.AddPacket(header, 5, 1, pixels, 4), kOk); // line 5: row 1, first slot, reversed
    // Reversed, the packet reads 4, 3, 2, 1 from pixel 10 on. Only pixels 10 and 11 exist, so 4
    // and 3 stay. Cutting the packet before reversing it would leave 2 and 1 instead.
    EXPECT_EQ(TakePixels(composer), (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3}));
}

// Packets are copied without the composer's lock while the machine takes,
// releases and hands over the frame they belong to. Whatever it is given
// holds whole packets only, no copy lands in an array after it was handed
// over, and at rest a packet is flagged exactly when its pixels are in.
TEST(ImageComposerTest, TakeReleaseAndHandOverWaitForThePacketBeingCopied)
{
    constexpr int32_t kPackets = 32;
    constexpr int32_t kPixels = 256;
    constexpr size_t kTotal = size_t{kPackets} * kPixels;
    constexpr uint16_t kSent = 0x5A5A;
    // The two values must differ from each other and from 0: the checks tell a sent pixel, an
    // untouched one and a cleared one apart by value alone.
    constexpr uint16_t kPoison = 0xBADD;
    CImageComposer composer;
    ASSERT_EQ(composer.Init(kDriveModePlain, kPixels, kPackets, kPackets, kPixels, 16), kOk);
    // The panel sends frame 1 over and over: each release makes the next
    // packet begin it again.
    std::atomic<bool> stop{false};
    std::thread panel([&] {
        const std::vector<uint16_t> pixels(kPixels, kSent);
        uint8_t header[6];
        FillHeader(header, 1);
        while (!stop.load())
            for (uint16_t k = 0; k < kPackets; ++k) composer.AddPacket(header, 0, k, pixels.data(), kPixels);
        // After the machine's last step: the frame is there to be checked.
        composer.AddPacket(header, 0, 0, pixels.data(), kPixels);
    });
    // Each slot must hold a single value throughout. Slots full of kSent and slots full of zeros
    // both pass, since a frame may lack packets; a mixture means the copy was seen half done.
    auto wholePackets = [&](const uint16_t* pixels) {
        for (int32_t k = 0; k < kPackets; ++k) {
            const uint16_t* first = pixels + size_t(k) * kPixels;
            if (std::count(first, first + kPixels, first[0]) != kPixels) return false;
        }
        return true;
    };
    PixelArray<uint16_t> held = MakePixelArray<uint16_t>(kTotal);
    std::fill_n(held.get(), kTotal, kPoison);
    int32_t handedOver = 0;
    // Rounds go on until frames were handed over in the middle of the
    // panel's packets, however late its thread runs.
    for (int32_t round = 0; (round < 3000 || handedOver < 20) && !HasFailure(); ++round) {
        switch (round % 4) {
        case 0: {
            uint8_t header[6];
            uint16_t* pixels = nullptr;
            int32_t length = 0;
            composer.TakeImage(header, &pixels, &length); // zeroes the slots no packet wrote
            break;
        }
        case 1:
            composer.ClearCurrent();
            break;
        case 2:
            composer.ClearAll();
            break;
        default:
            // The composer gave this array away in an earlier hand-over and it has been filled
            // with kPoison since. A single changed pixel would mean that a copy begun before the
            // exchange was still writing to it.
            ASSERT_EQ(std::count(held.get(), held.get() + kTotal, kPoison), static_cast<ptrdiff_t>(kTotal))
                << "a packet landed in an array after it was handed over";
            // The panel may not have begun a frame since the buffers were last released. Then
            // nothing was exchanged, held keeps its fill, and the round does not count.
            if (!composer.HandOverCurrent(held)) break;
            ++handedOver;
            ASSERT_TRUE(wholePackets(held.get())) << "a frame handed over in the middle of a packet's copy";
            // held is now the array the composer was using a moment ago. Filling it again sets the
            // trap for late writes, which is checked the next time this case is reached.
            std::fill_n(held.get(), kTotal, kPoison);
            break;
        }
    }
    stop.store(true);
    panel.join();

    std::vector<uint8_t> flags;
    uint8_t header[6];
    ASSERT_TRUE(composer.CopyReceived(header, flags));
    const std::vector<uint16_t> pixels = TakePixels(composer);
    ASSERT_EQ(pixels.size(), kTotal);
    for (int32_t k = 0; k < kPackets; ++k) {
        const auto first = pixels.begin() + k * kPixels;
        // Both directions matter: a flagged packet must be there in full, and an unflagged one
        // must read 0. Old kPoison from an array handed in would fail here.
        const uint16_t expected = flags[size_t(k)] != 0 ? kSent : 0;
        EXPECT_EQ(std::count(first, first + kPixels, expected), kPixels) << "packet " << k;
    }
}

// Pixels take whole bytes: up to 8 bits fit in one, while 10, 12 and 16 bits take two, so 1000
// bytes at 10 bits give 500 pixels. A depth of 0 or less gives 0, a packet length that Init
// refuses.
TEST(ImageComposerTest, PixelsPerPacketFromBytesAndBitDepth)
{
    EXPECT_EQ(ComposerPixelsPerPacket(1024, 16), 512);
    EXPECT_EQ(ComposerPixelsPerPacket(1024, 12), 512);
    EXPECT_EQ(ComposerPixelsPerPacket(1024, 8), 1024);
    EXPECT_EQ(ComposerPixelsPerPacket(1000, 10), 500);
    EXPECT_EQ(ComposerPixelsPerPacket(1024, 0), 0);
    EXPECT_EQ(ComposerPixelsPerPacket(1024, -8), 0);
    EXPECT_EQ(ComposerPixelsPerPacket(0, 16), 0);
}

// --- Frames split by a panel, shuffled, with lost and repeated packets ---

struct SplitCase {
    const char* name;
    int32_t driveMode;
    int width;
    int height;
    int pixelsPerPacket;
    // Sets both the sending order and the content of the image, so a failing case can be repeated
    // exactly.
    uint32_t seed;
    int dropEvery;      ///< every n-th packet in sending order is lost (0: none)
    int duplicateEvery; ///< every n-th packet is sent twice (0: none)
};

// GoogleTest finds this overload through the argument's type and prints the case's name in
// messages instead of its raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class ComposerSplitTest : public ::testing::TestWithParam<SplitCase> {};

// Keeps its own model of the buffer in expected: it is updated for each packet that is sent and
// left at 0 for each one that is lost. The composer must match it while packets are missing, and
// match the source image once they have been sent again.
TEST_P(ComposerSplitTest, ReassemblesTheImageAndReportsTheLostPackets)
{
    const SplitCase& c = GetParam();
    const std::vector<uint16_t> image = KnownImage(c.width, c.height, static_cast<uint16_t>(c.seed));
    std::vector<TestPacket> packets = SplitFrame(image, c.width, c.height, c.pixelsPerPacket, c.driveMode, 77);
    const int32_t packetCount = static_cast<int32_t>(packets.size());
    Shuffle(packets, c.seed);

    CImageComposer composer;
    ASSERT_EQ(composer.Init(c.driveMode, c.width, c.height, packetCount, c.pixelsPerPacket, 16), kOk);
    // Two earlier frames, taken and released, leave both buffers used: what
    // they held must not show through the lost packets of the next frame.
    for (uint16_t earlier : {75, 76}) {
        // The product is cut to 16 bits: 75 * 1000 becomes 9464 and 76 * 1000 becomes 10464. That
        // still gives the two earlier frames separate starting values.
        const std::vector<uint16_t> old = KnownImage(c.width, c.height, static_cast<uint16_t>(earlier * 1000));
        for (const TestPacket& packet : SplitFrame(old, c.width, c.height, c.pixelsPerPacket, c.driveMode, earlier))
            ASSERT_EQ(Add(composer, packet), kOk);
        ASSERT_TRUE(composer.IsComplete());
        ASSERT_EQ(TakePixels(composer).size(), static_cast<size_t>(packetCount) * c.pixelsPerPacket);
        // Releasing each frame makes the other buffer current, so frame 75 uses one, frame 76 the
        // other, and frame 77 begins in the first again.
        composer.ClearCurrent();
    }
    // These point into packets, so that vector must not be resized or reordered from here on.
    std::vector<const TestPacket*> lost;
    std::vector<uint16_t> expected(static_cast<size_t>(packetCount) * c.pixelsPerPacket, 0);
    for (size_t i = 0; i < packets.size(); ++i) {
        const TestPacket& packet = packets[i];
        // Goes by sending index, not by packet number: with 7, the packets at 1, 8, 15 and so on
        // are lost. Index 0 always gets through, so a frame exists even in the lossiest case.
        if (c.dropEvery > 0 && i % c.dropEvery == 1) {
            lost.push_back(&packet);
            continue;
        }
        ASSERT_EQ(Add(composer, packet), kOk) << "packet " << packet.packet;
        if (c.duplicateEvery > 0 && i % c.duplicateEvery == 0) {
            ASSERT_EQ(Add(composer, packet), kOk) << "repeated packet " << packet.packet;
        }
        // positions gives each pixel's place in the image, so the model needs no placement rule of
        // its own and works for both drive modes.
        for (size_t k = 0; k < packet.positions.size(); ++k) expected[packet.positions[k]] = packet.pixels[k];
    }

    EXPECT_EQ(composer.IsComplete(), lost.empty());
    ComposerFrameInfo info{};
    ASSERT_TRUE(composer.GetInfo(&info));
    EXPECT_EQ(CPacketsBuf::FrameNumberOf(info.header), 77);
    std::set<uint16_t> missing;
    for (int32_t k = 0; k < info.packetCount; ++k)
        if (info.flags[k] == 0) missing.insert(static_cast<uint16_t>(k));
    std::set<uint16_t> dropped;
    for (const TestPacket* packet : lost) dropped.insert(packet->packet);
    EXPECT_EQ(missing, dropped);
    // What arrived is in place; what was lost reads 0.
    EXPECT_EQ(TakePixels(composer), expected);

    // The panel sends the lost packets again.
    for (const TestPacket* packet : lost) ASSERT_EQ(Add(composer, *packet), kOk);
    // The frame was already taken once with its gaps zeroed. Taking it does not close it: late
    // packets still go into the same buffer and complete it.
    EXPECT_TRUE(composer.IsComplete());
    std::vector<uint16_t> pixels = TakePixels(composer);
    // The buffer can be longer than the image because the last packet is full length. At 33 x 7
    // there are 231 pixels, which need 24 packets of 10, so 9 padding pixels are dropped here.
    pixels.resize(image.size());
    EXPECT_EQ(pixels, image);
    // Neither the repeated packets nor those sent late count as refusals.
    EXPECT_EQ(composer.RefusedPackets(), 0u);
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Frames, ComposerSplitTest,
    ::testing::Values(SplitCase{"PlainInOrder", kDriveModePlain, 64, 48, 16, 0, 0, 0},
                      SplitCase{"PlainShuffledLossyRepeated", kDriveModePlain, 64, 48, 16, 11, 7, 5},
                      SplitCase{"PlainPacketsSpanRows", kDriveModePlain, 30, 20, 64, 12, 4, 3},
                      SplitCase{"PlainPaddedLastPacket", kDriveModePlain, 33, 7, 10, 13, 5, 0},
                      SplitCase{"DualInOrder", kDriveModeDual, 64, 48, 16, 0, 0, 0},
                      SplitCase{"DualShuffledLossyRepeated", kDriveModeDual, 64, 48, 16, 21, 7, 5},
                      SplitCase{"DualOddHeight", kDriveModeDual, 48, 33, 8, 22, 3, 4},
                      SplitCase{"DualOnePacketPerRow", kDriveModeDual, 40, 10, 40, 23, 2, 2},
                      SplitCase{"DualPacketsOfTwelve", kDriveModeDual, 48, 9, 12, 24, 6, 0}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// Two frames whose packets interleave fill both buffers; a third frame is
// refused until the first is released.
TEST(ImageComposerTest, InterleavedFramesAreReassembledApart)
{
    constexpr int kWidth = 32;
    constexpr int kHeight = 16;
    constexpr int kPerPacket = 8;
    const std::vector<uint16_t> first = KnownImage(kWidth, kHeight, 1);
    const std::vector<uint16_t> second = KnownImage(kWidth, kHeight, 2);
    std::vector<TestPacket> packets = SplitFrame(first, kWidth, kHeight, kPerPacket, kDriveModeDual, 100);
    // Has to be read before the second frame is appended: one frame is 32 * 16 / 8 = 64 packets,
    // whereas the vector holds 128 afterwards.
    const int32_t packetCount = static_cast<int32_t>(packets.size());
    const std::vector<TestPacket> next = SplitFrame(second, kWidth, kHeight, kPerPacket, kDriveModeDual, 101);
    packets.insert(packets.end(), next.begin(), next.end());
    Shuffle(packets, 5);

    CImageComposer composer;
    ASSERT_EQ(composer.Init(kDriveModeDual, kWidth, kHeight, packetCount, kPerPacket, 16), kOk);
    for (const TestPacket& packet : packets) ASSERT_EQ(Add(composer, packet), kOk);
    EXPECT_EQ(composer.State(), 2);
    const std::vector<TestPacket> third = SplitFrame(first, kWidth, kHeight, kPerPacket, kDriveModeDual, 102);
    EXPECT_EQ(Add(composer, third[0]), kPacketLostOverflow);

    // The buffer that saw the first packet is current.
    const uint16_t firstFrame = CPacketsBuf::FrameNumberOf(packets[0].header);
    EXPECT_TRUE(composer.IsComplete());
    EXPECT_EQ(TakenFrameNumber(composer), firstFrame);
    EXPECT_EQ(TakePixels(composer), firstFrame == 100 ? first : second);
    composer.ClearCurrent();
    EXPECT_TRUE(composer.IsComplete());
    EXPECT_EQ(TakePixels(composer), firstFrame == 100 ? second : first);
    // The very packet that was refused above is now accepted, because the release left a buffer
    // free.
    EXPECT_EQ(Add(composer, third[0]), kOk);
}

// --- Hostile packets: refused before any write ---

struct HostileCase {
    const char* name;
    int32_t driveMode;
    uint16_t line;
    uint16_t packet;
    int32_t pixelCount; ///< pixels the packet really holds (its buffer is exactly this long)
    bool nullPixels;
    bool nullHeader;
    int32_t expected;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class ComposerHostilePacketTest : public ::testing::TestWithParam<HostileCase> {};

// Geometry: 8 x 4, 4 pixels per packet, 8 packets (two per row).
TEST_P(ComposerHostilePacketTest, IsRefusedAndWritesNothing)
{
    const HostileCase& c = GetParam();
    CImageComposer composer;
    ASSERT_EQ(composer.Init(c.driveMode, 8, 4, 8, 4, 16), kOk);
    uint8_t header[6];
    FillHeader(header, 3);
    // On the heap and exactly as long as the packet, so that reading past it
    // is caught by the sanitizer.
    std::vector<uint16_t> pixels(static_cast<size_t>(std::max(c.pixelCount, 0)), 0xBEEF);
    const int32_t result = composer.AddPacket(c.nullHeader ? nullptr : header, c.line, c.packet,
                                              c.nullPixels ? nullptr : pixels.data(), c.pixelCount);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(composer.RefusedPackets(), 1u);
    EXPECT_EQ(composer.State(), 0) << "a refused packet started a frame";

    // One good packet of the same frame: it is the only thing in the buffer.
    ASSERT_EQ(AddOne(composer, 3, 0, 0, 4, 1), kOk);
    const std::vector<uint16_t> taken = TakePixels(composer);
    ASSERT_EQ(taken.size(), 32u);
    for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i < 4 ? 1 : 0) << "pixel " << i;
    ComposerFrameInfo info{};
    ASSERT_TRUE(composer.GetInfo(&info));
    EXPECT_EQ(std::vector<uint8_t>(info.flags, info.flags + 8), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Packets, ComposerHostilePacketTest,
    ::testing::Values(
        HostileCase{"DualEvenLinePastTheLastRow", kDriveModeDual, 8, 0, 4, false, false, kInvalidPacketNumber},
        HostileCase{"DualOddLineGivesANegativeRow", kDriveModeDual, 9, 1, 4, false, false, kInvalidPacketNumber},
        HostileCase{"DualLargestLine", kDriveModeDual, 65535, 1, 4, false, false, kInvalidPacketNumber},
        HostileCase{"DualLargestEvenLine", kDriveModeDual, 65534, 1, 4, false, false, kInvalidPacketNumber},
        HostileCase{"PacketNumberEqualsTheCount", kDriveModePlain, 0, 8, 4, false, false, kInvalidPacketNumber},
        HostileCase{"LargestPacketNumber", kDriveModeDual, 0, 65535, 4, false, false, kInvalidPacketNumber},
        HostileCase{"PacketLongerThanItsSlot", kDriveModePlain, 0, 7, 5, false, false, kBadLengths},
        HostileCase{"DualPacketLongerThanItsSlot", kDriveModeDual, 1, 3, 9, false, false, kBadLengths},
        HostileCase{"PacketShorterThanItsSlot", kDriveModePlain, 0, 7, 3, false, false, kBadLengths},
        HostileCase{"EmptyPacket", kDriveModeDual, 1, 3, 0, false, false, kBadLengths},
        HostileCase{"NegativeLength", kDriveModePlain, 0, 1, -4, false, false, kBadLengths},
        HostileCase{"NoPixels", kDriveModePlain, 0, 1, 4, true, false, kBadLengths},
        HostileCase{"NoHeader", kDriveModePlain, 0, 1, 4, false, true, kBadLengths}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

TEST(ImageComposerTest, PlainOrderDoesNotUseTheLine)
{
    CImageComposer composer;
    ASSERT_EQ(composer.Init(kDriveModePlain, 8, 4, 8, 4, 16), kOk);
    // A line of 65535 is refused in dual order but means nothing here: packet 7 goes to pixel 7 *
    // 4 = 28 by its number alone.
    EXPECT_EQ(AddOne(composer, 1, 65535, 7, 4, 2), kOk);
    EXPECT_EQ(TakePixels(composer)[28], 2);
}

// --- Geometry from the panel's configuration ---

struct GeometryCase {
    const char* name;
    int32_t driveMode;
    int32_t width;
    int32_t height;
    int32_t packetCount;
    int32_t pixelsPerPacket;
    int32_t bitDepth;
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class ComposerGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

// Begins with a working composer that holds a frame, so it also shows that a refused Init gives up
// the earlier geometry and frame and does not carry on with them.
TEST_P(ComposerGeometryTest, IsRefusedAndLeavesTheComposerUninitialised)
{
    const GeometryCase& c = GetParam();
    CImageComposer composer;
    ASSERT_EQ(composer.Init(kDriveModePlain, 8, 4, 8, 4, 16), kOk);
    ASSERT_EQ(AddOne(composer, 1, 0, 0, 4), kOk);
    EXPECT_EQ(composer.Init(c.driveMode, c.width, c.height, c.packetCount, c.pixelsPerPacket, c.bitDepth),
              kBadLengths);
    EXPECT_EQ(composer.State(), 0);
    EXPECT_EQ(composer.PacketCount(), 0);
    // The null pointers are acceptable only because an uninitialised composer returns before it
    // writes through them.
    EXPECT_FALSE(composer.TakeImage(nullptr, nullptr, nullptr));
    EXPECT_EQ(AddOne(composer, 1, 0, 0, 4), kNotInitialised);
    // Neither a length of 4 nor one of 1 changes the answer: the missing Init is reported ahead of
    // any complaint about the length.
    EXPECT_EQ(AddOne(composer, 1, 0, 0, 1), kNotInitialised);
}

// The upper limits are each passed by a narrow margin. Packet numbers are 16 bits wide, so at most
// 65536 exist and 65537 is refused. A side of 8193 exceeds 8192, and 65536 * 1025 = 67174400
// pixels exceed 8192 * 8192 = 67108864. In dual order a packet of 9 leaves no slot in a row of 8.
INSTANTIATE_TEST_SUITE_P(
    Geometries, ComposerGeometryTest,
    ::testing::Values(GeometryCase{"ZeroPixelsPerPacket", kDriveModeDual, 8, 4, 8, 0, 16},
                      GeometryCase{"ZeroPixelsPerPacketPlain", kDriveModePlain, 8, 4, 8, 0, 16},
                      GeometryCase{"NegativePixelsPerPacket", kDriveModePlain, 8, 4, 8, -4, 16},
                      GeometryCase{"DualPacketWiderThanARow", kDriveModeDual, 8, 4, 8, 9, 16},
                      GeometryCase{"ZeroBitDepth", kDriveModeDual, 8, 4, 8, 4, 0},
                      GeometryCase{"NegativeBitDepth", kDriveModePlain, 8, 4, 8, 4, -16},
                      GeometryCase{"ZeroWidth", kDriveModeDual, 0, 4, 8, 4, 16},
                      GeometryCase{"ZeroHeight", kDriveModePlain, 8, 0, 8, 4, 16},
                      GeometryCase{"NegativeHeight", kDriveModeDual, 8, -4, 8, 4, 16},
                      GeometryCase{"WidthAboveTheLargestImage", kDriveModePlain, 8193, 4, 8, 4, 16},
                      GeometryCase{"NoPackets", kDriveModePlain, 8, 4, 0, 4, 16},
                      GeometryCase{"MorePacketsThanNumbers", kDriveModePlain, 8, 4, 65537, 4, 16},
                      GeometryCase{"BufferAboveTheLargestImage", kDriveModePlain, 8192, 8192, 65536, 1025, 16}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

// Plain order allows packets longer than a row.
TEST(ImageComposerTest, PlainPacketsMayBeWiderThanARow)
{
    CImageComposer composer;
    // Two packets of 16 cover the 32 pixels, each spanning two rows. Packet 1 fills 16 to 31, so
    // the last pixel shows that it was placed whole.
    EXPECT_EQ(composer.Init(kDriveModePlain, 8, 4, 2, 16, 16), kOk);
    EXPECT_EQ(AddOne(composer, 1, 0, 1, 16, 4), kOk);
    EXPECT_EQ(TakePixels(composer)[31], 4);
}

TEST(ImageComposerTest, RefusalsAreCountedAndLoggedOncePerFrame)
{
    namespace fs = boost::filesystem;
    // The random part of the name keeps runs at the same time from sharing a log file.
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("composer-%%%%%%%%");
    fs::create_directories(dir);
    const std::string path = (dir / "Detector.log").string();
    {
        // Declared before the composer and so destroyed after it: the composer holds a plain
        // pointer to the log. Both are gone before the file is read below.
        CLog log(path);
        CImageComposer composer;
        composer.SetLog(&log);
        ASSERT_EQ(composer.Init(kDriveModeDual, 8, 4, 8, 4, 16), kOk);
        // Three refusals in frame 1 and two in frame 2 give a count of 5 but only two log lines.
        // The second refusal in frame 2 has another cause and still adds no line, because the
        // limit is per frame and not per result.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(AddOne(composer, 1, 9, 1, 4), kInvalidPacketNumber);
        EXPECT_EQ(AddOne(composer, 2, 0, 8, 4), kInvalidPacketNumber);
        EXPECT_EQ(AddOne(composer, 2, 0, 0, 5), kBadLengths);
        EXPECT_EQ(composer.RefusedPackets(), 5u);
    }
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Image packet refused with 25: frame 1, line 9, packet 1"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("frame 2"), std::string::npos) << lines[1];
    fs::remove_all(dir);
}

} // namespace
