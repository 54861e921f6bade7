#include "framework/images/PixelArray.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

constexpr size_t kFramePixels = 1024 * 1024; // a 1024 x 1024 frame, 2 MB

/// Whether every page of [begin, begin + bytes) is mapped in the process.
bool Mapped(const void* begin, size_t bytes)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(begin) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(begin) + bytes;
    std::vector<unsigned char> resident((end - first + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(first), end - first, resident.data()) == 0) return true;
    EXPECT_EQ(errno, ENOMEM) << std::strerror(errno);
    return false;
}

// A frame buffer of an earlier connection came and went first: how the C
// library serves the next ones depends on what it freed before.
class PixelArrayTest : public ::testing::Test {
protected:
    void SetUp() override { MakePixelArray<uint16_t>(kFramePixels).reset(); }
};

// A frame buffer that is let go goes back to the system, as a connection's
// buffers do at each disconnect: its pages are no longer the process's.
TEST_F(PixelArrayTest, AFreedFrameBufferIsNoLongerMapped)
{
    for (int connection = 0; connection < 3; ++connection) {
        PixelArray<uint16_t> frame = MakePixelArray<uint16_t>(kFramePixels);
        ASSERT_TRUE(frame);
        const uint16_t* pixels = frame.get();
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pixels) % kPixelLineBytes, 0u);
        EXPECT_EQ(pixels[0], 0);
        EXPECT_EQ(pixels[kFramePixels - 1], 0);
        frame[kFramePixels - 1] = 7;
        EXPECT_TRUE(Mapped(pixels, kFramePixels * sizeof(uint16_t)));
        frame.reset();
        EXPECT_FALSE(Mapped(pixels, kFramePixels * sizeof(uint16_t))) << "connection " << connection;
    }
}

// Memory moved from one owner to another (a frame into an image) is freed
// once, by its last owner, with the size it was made with.
TEST_F(PixelArrayTest, MovedMemoryIsFreedByItsLastOwner)
{
    PixelArray<uint16_t> composer = MakePixelArray<uint16_t>(kFramePixels, false);
    PixelArray<uint16_t> image = MakePixelArray<uint16_t>(16);
    const uint16_t* frame = composer.get();
    image.swap(composer);
    composer.reset(); // the image's small array
    EXPECT_TRUE(Mapped(frame, kFramePixels * sizeof(uint16_t)));
    image.reset();
    EXPECT_FALSE(Mapped(frame, kFramePixels * sizeof(uint16_t)));
}

// A write past the end of a frame buffer faults at once instead of landing
// in other memory, also when the frame does not fill its last page.
TEST_F(PixelArrayTest, AWritePastTheEndOfAFrameFaults)
{
    for (const size_t pixels : {kFramePixels, kFramePixels + 32}) {
        PixelArray<uint16_t> frame = MakePixelArray<uint16_t>(pixels);
        volatile uint16_t* end = frame.get() + pixels;
        end[-1] = 1;
        EXPECT_DEATH(end[0] = 1, "") << pixels << " pixels";
    }
}

} // namespace
