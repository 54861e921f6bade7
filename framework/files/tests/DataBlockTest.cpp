/*
 * Checks how a data block owns its bytes: construction and copying make a buffer of their own, and
 * length 0 means a null pointer. Assign and Resize are tested for when they keep the buffer or its
 * contents and when they start over. Most checks compare whole contents through BlockBytes.
 */
#include "framework/files/DataBlock.h"

#include <gtest/gtest.h>

#include "framework/files/tests/FileTestSupport.h"

TEST(DataBlockTest, ConstructionForms)
{
    const CDataBlock empty;
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_EQ(empty.Length(), 0u);

    const CDataBlock zeros(5);
    EXPECT_EQ(BlockBytes(zeros), Bytes(5, 0));
    EXPECT_EQ(CDataBlock(0u).Data(), nullptr);

    const uint8_t source[] = {1, 2, 3};
    const CDataBlock copy(source, 3);
    EXPECT_NE(copy.Data(), source);
    EXPECT_EQ(BlockBytes(copy), (Bytes{1, 2, 3}));
    EXPECT_EQ(CDataBlock(source, 0).Data(), nullptr);
}

TEST(DataBlockTest, CopiesNeverShareBytes)
{
    const uint8_t source[] = {9, 8, 7, 6};
    CDataBlock original(source, 4);
    CDataBlock copy(original);
    // Separate buffers are required before the write below, which would otherwise change the
    // original too.
    ASSERT_NE(copy.Data(), original.Data());
    copy.Data()[0] = 0;
    EXPECT_EQ(original.Data()[0], 9);

    CDataBlock assigned;
    assigned = original;
    ASSERT_NE(assigned.Data(), original.Data());
    EXPECT_EQ(BlockBytes(assigned), BlockBytes(original));
}

TEST(DataBlockTest, AssignReusesABufferOfTheSameLength)
{
    const uint8_t a[] = {1, 2, 3};
    const uint8_t b[] = {4, 5, 6};
    CDataBlock block(a, 3);
    // Kept to prove that an equal length overwrites the bytes in place, so pointers to the buffer
    // stay usable.
    const uint8_t* buffer = block.Data();
    block.Assign(CDataBlock(b, 3));
    EXPECT_EQ(block.Data(), buffer);
    EXPECT_EQ(BlockBytes(block), (Bytes{4, 5, 6}));

    block.Assign(CDataBlock(a, 2));
    EXPECT_EQ(BlockBytes(block), (Bytes{1, 2}));

    block.Assign(CDataBlock());
    EXPECT_EQ(block.Data(), nullptr);
    EXPECT_EQ(block.Length(), 0u);

    CDataBlock self(a, 3);
    // Assigning a block to itself must not lose its bytes.
    self.Assign(self);
    EXPECT_EQ(BlockBytes(self), (Bytes{1, 2, 3}));
}

TEST(DataBlockTest, ResizeKeepsBytesOnlyForTheSameLength)
{
    const uint8_t a[] = {1, 2, 3};
    CDataBlock block(a, 3);
    block.Resize(3);
    EXPECT_EQ(BlockBytes(block), (Bytes{1, 2, 3}));
    block.Resize(4);
    // A new length gives zeros throughout; the old 1, 2, 3 are not carried over.
    EXPECT_EQ(BlockBytes(block), Bytes(4, 0));
    block.Resize(0);
    EXPECT_EQ(block.Data(), nullptr);
    EXPECT_TRUE(block.Empty());
}
