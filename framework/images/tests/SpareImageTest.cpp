#include "framework/images/SpareImage.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Image = CSpareImage::Image;

// A frame refilled through the spare keeps the pixel memory of the last one
// and shows nothing of it.
TEST(SpareImageTest, ALeaseRefillsThePixelMemoryOfTheLastFrame)
{
    CSpareImage spare;
    const std::vector<uint16_t> first(12, 7);
    const std::vector<uint16_t> second(12, 9);
    const uint16_t* memory = nullptr;
    {
        CSpareImage::Lease held(spare);
        held->Assign(4, 3, first.data(), first.size());
        held->SetKind(kImageKindPreview);
        memory = held->Pixels();
    }
    CSpareImage::Lease held(spare);
    EXPECT_EQ(held->Width(), 4); // the last frame's image, not a new one
    held->Assign(4, 3, second.data(), second.size());
    EXPECT_EQ(held->Pixels(), memory);
    EXPECT_EQ(held->Kind(), kImageKindNormal);
    EXPECT_EQ(std::vector<uint16_t>(held->Pixels(), held->Pixels() + 12), second);
}

// While one frame holds the spare, a second gets an image of its own: two
// frames never share pixels.
TEST(SpareImageTest, ASecondLeaseWhileTheFirstIsOutGetsItsOwnImage)
{
    CSpareImage spare;
    spare.Prepare(4, 3);
    CSpareImage::Lease first(spare);
    CSpareImage::Lease second(spare);
    EXPECT_EQ(first->Width(), 4);
    EXPECT_EQ(second->Width(), 0);
    EXPECT_NE(&*first, &*second);
}

// What a swapping push leaves in the lease is what comes back: an image
// handed over to a list is not given back as the spare.
TEST(SpareImageTest, TheImageSwappedAwayIsNotGivenBack)
{
    CSpareImage spare;
    Image taken;
    const uint16_t* memory = nullptr;
    {
        CSpareImage::Lease held(spare);
        held->Assign(2, 2, nullptr, 0);
        memory = held->Pixels();
        held->Swap(taken);
    }
    CSpareImage::Lease held(spare);
    EXPECT_EQ(taken.Pixels(), memory);
    EXPECT_EQ(held->Pixels(), nullptr);
}

} // namespace
