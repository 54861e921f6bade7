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



// Full images and previews through one spare, each push handing back the
// memory of the other size (as a swapping push may): every lease of a size
// still finds memory of that size, and none is made anew.
TEST(SpareImageTest, LeasesOfTwoSizesEachRefillMemoryOfTheirOwnSize)
{
    CSpareImage spare;
    spare.Prepare(8, 6);
    Image listSide; // what a swapping push holds: the other size's image
    listSide.Assign(4, 3, nullptr, 0);
    std::vector<const uint16_t*> memory;
    for (int frame = 0; frame < 6; ++frame) {
        const bool preview = frame % 2 == 1;
        const uint16_t width = preview ? 4 : 8;
        const uint16_t height = preview ? 3 : 6;
        CSpareImage::Lease held(spare, width, height);
        ASSERT_EQ(held->Width(), width) << "frame " << frame;
        ASSERT_EQ(held->Height(), height) << "frame " << frame;
        held->Assign(width, height, nullptr, 0);
        memory.push_back(held->Pixels());
        held->Swap(listSide);
    }
    // Two arrays took turns: frame n refilled the memory of frame n - 2.
    for (size_t n = 2; n < memory.size(); ++n) EXPECT_EQ(memory[n], memory[n - 2]) << n;
    EXPECT_NE(memory[0], memory[1]);
    EXPECT_EQ(spare.KeptCount(), 1u);
}

// A size with nothing kept gets a new empty image and leaves the kept one
// of the other size for its own frames; an image given back without pixels
// is not kept, and no more than kKept are.
TEST(SpareImageTest, ASizeWithNothingKeptLeavesTheOtherSizesImageAlone)
{
    CSpareImage spare;
    spare.Prepare(8, 6);
    {
        CSpareImage::Lease preview(spare, 4, 3);
        EXPECT_EQ(preview->Width(), 0);
        EXPECT_EQ(spare.KeptCount(), 1u);
        preview->Assign(4, 3, nullptr, 0);
    }
    EXPECT_EQ(spare.KeptCount(), 2u);
    {
        CSpareImage::Lease empty(spare, 2, 2); // nothing of that size: new, stays empty
        CSpareImage::Lease third(spare, 2, 2);
        third->Assign(2, 2, nullptr, 0);
    }
    EXPECT_EQ(spare.KeptCount(), 2u);
    CSpareImage::Lease full(spare, 8, 6);
    EXPECT_EQ(full->Width(), 8);
    CSpareImage::Lease preview(spare, 4, 3);
    EXPECT_EQ(preview->Width(), 4);
}
} // namespace
