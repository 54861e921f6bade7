// Kept<T>: the memory a per-frame step reuses. A lease finds what the last
// lease left (its storage, not a new allocation); a lease taken while
// another is out gets an empty object of its own, and of the two given back
// the first is kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "drivers/corvo/detector/CorvoKept.h"
#include "framework/files/DataBlock.h"

namespace corvo {

namespace {

TEST(CorvoKeptTest, ALeaseFindsTheStorageTheLastOneLeft)
{
    Kept<std::vector<uint8_t>> kept;
    const uint8_t* storage = nullptr;
    {
        Kept<std::vector<uint8_t>>::Lease lease(kept);
        EXPECT_TRUE(lease->empty());
        lease->assign(18432, 1);
        storage = lease->data();
    }
    Kept<std::vector<uint8_t>>::Lease again(kept);
    EXPECT_EQ(again->size(), 18432u);
    EXPECT_EQ(again->data(), storage);
    // A refill of the same size stays in that storage.
    again->assign(18432, 0);
    EXPECT_EQ(again->data(), storage);
}

TEST(CorvoKeptTest, ALeaseTakenWhileAnotherIsOutGetsItsOwnAndTheFirstBackIsKept)
{
    Kept<CDataBlock> kept;
    const uint8_t* first = nullptr;
    {
        Kept<CDataBlock>::Lease outer(kept);
        outer->Resize(64);
        first = outer->Data();
        {
            Kept<CDataBlock>::Lease inner(kept);
            EXPECT_TRUE(inner->Empty());
            inner->Resize(32);
            EXPECT_NE(inner->Data(), first);
        }
        // The inner one went back first and is kept; the outer one, given
        // back while it is, is dropped.
    }
    Kept<CDataBlock>::Lease next(kept);
    EXPECT_EQ(next->Length(), 32u);
    EXPECT_NE(next->Data(), first);
}

} // namespace

} // namespace corvo
