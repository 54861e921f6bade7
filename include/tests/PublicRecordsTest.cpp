// Each public header compiles on its own (it is included first here or in the
// framework), and the packed records put their fields at the byte positions a
// peer built elsewhere reads them from.
#include "fpd/DetServiceMailbox.h"
#include "fpd/DetServiceWake.h"
#include "fpd/FpdAttrInfo.h"
#include "fpd/FpdAttrValue.h"
#include "fpd/FpdCaliFrameInfo.h"
#include "fpd/FpdCommand.h"
#include "fpd/FpdConnParams.h"
#include "fpd/FpdDeviceInfo.h"
#include "fpd/FpdImageDesc.h"
#include "fpd/FpdResult.h"
#include "framework/util/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Copies the record's raw object bytes, so the tests can look at fixed offsets without relying on
// the compiler's own field access. Record must be trivially copyable for the memcpy to be valid.
template <class Record>
std::vector<uint8_t> BytesOf(const Record& record)
{
    std::vector<uint8_t> bytes(sizeof(Record));
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
}

// The caller must keep offset + 4 within the vector, as nothing here checks it.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    return ReadLe32(bytes.data() + offset);
}

// Joins two little-endian words, low word first. Each is widened before the shift, because
// shifting a 32-bit value by 32 is undefined.
uint64_t U64At(const std::vector<uint8_t>& bytes, size_t offset)
{
    return uint64_t(U32At(bytes, offset)) | uint64_t(U32At(bytes, offset + 4)) << 32;
}

TEST(PublicRecordsTest, CaliFrameInfoIsLittleEndianAndBytePacked)
{
    FpdCaliFrameInfo info;
    // Clears every byte, so that the count of nonzero bytes at the end sees only the fields set
    // below.
    std::memset(&info, 0, sizeof(info));
    // No value set here contains a zero byte, so each field adds its full width to that count.
    info.frameNumber = 0x01020304;
    info.exposureLine = 0xFFFF;
    info.averageValue = 0x1234;
    info.correctFlag = 0xA0B0C0D0;
    info.exposureStatus = 0xFF;
    info.flag = 0x5A;
    info.imageId = 0x11223344;

    const auto bytes = BytesOf(info);
    EXPECT_EQ(U32At(bytes, 0), 0x01020304u);
    EXPECT_EQ(bytes[12], 0xFF);
    EXPECT_EQ(bytes[13], 0xFF);
    EXPECT_EQ(bytes[20], 0x34);
    EXPECT_EQ(bytes[21], 0x12);
    EXPECT_EQ(U32At(bytes, 24), 0xA0B0C0D0u);
    EXPECT_EQ(bytes[28], 0xFF);
    EXPECT_EQ(bytes[44], 0x5A);
    // Offset 55 is not a multiple of four, so this holds only while the record is byte-packed.
    EXPECT_EQ(U32At(bytes, 55), 0x11223344u);
    // Nothing else was set, so every other byte stays zero.
    size_t nonZero = 0;
    for (uint8_t b : bytes) nonZero += b != 0;
    // The widths of the seven fields set above, 18 bytes in total.
    EXPECT_EQ(nonZero, 4u + 2 + 2 + 4 + 1 + 1 + 4);
}

TEST(PublicRecordsTest, PointersSitAtTheirFourByteAlignedOffsets)
{
    FpdAttrEntry entries[2] = {};
    uint16_t pixels[4] = {};

    FpdImageDesc desc = {};
    desc.width = 2;
    desc.height = 2;
    desc.bytesPerPixel = 2;
    desc.pixels = pixels;
    desc.propertyCount = 2;
    desc.properties = entries;
    auto bytes = BytesOf(desc);
    EXPECT_EQ(U32At(bytes, 8), 2u);
    // Natural 64-bit alignment would move this pointer from 12 to 16; four-byte packing keeps it
    // here.
    EXPECT_EQ(U64At(bytes, 12), reinterpret_cast<uintptr_t>(pixels));
    EXPECT_EQ(U32At(bytes, 20), 2u);
    EXPECT_EQ(U64At(bytes, 24), reinterpret_cast<uintptr_t>(entries));

    FpdParam param = {};
    param.kind = FpdParamKind_Block;
    param.blockLength = 8;
    param.block = pixels;
    bytes = BytesOf(param);
    // Compares with the literal 100, so renumbering the enumerator fails the test.
    EXPECT_EQ(U32At(bytes, 0), 100u);
    EXPECT_EQ(U32At(bytes, 528), 8u);
    EXPECT_EQ(U64At(bytes, 532), reinterpret_cast<uintptr_t>(pixels));

    FpdConnParams conn = {};
    conn.count = 2;
    conn.entries = entries;
    bytes = BytesOf(conn);
    EXPECT_EQ(U32At(bytes, 0), 2u);
    EXPECT_EQ(U64At(bytes, 4), reinterpret_cast<uintptr_t>(entries));
}

} // namespace
