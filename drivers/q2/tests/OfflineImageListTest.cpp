// OfflineImageList on its own: the record sizes and packet counts of the
// three list types, and what a long-list packet may store when the panel's
// numbers do not fit the header or the payload.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/q2/services/OfflineImageList.h"

namespace q2 {

namespace {

/// A long-list packet of `type` naming records first..last, followed by
/// `records` records of `size` bytes, record n filled with the byte n.
std::vector<uint8_t> Packet(uint8_t type, uint16_t first, uint16_t last, int records, size_t size)
{
    // The header carries both record numbers low byte first, so `first` = 300 (0x012C) goes out as
    // 0x2C, 0x01.
    std::vector<uint8_t> p = {6, 0, type, static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8),
                              static_cast<uint8_t>(last), static_cast<uint8_t>(last >> 8)};
    // `records` does not depend on `first` and `last`, so a case can name more records than the
    // payload holds.
    for (int n = 0; n < records; ++n) p.insert(p.end(), size, static_cast<uint8_t>(first + n));
    return p;
}

struct TypeCase {
    int32_t type;
    int32_t recordSize;
    int32_t perPacket;
};
class OfflineImageListTypes : public testing::TestWithParam<TypeCase> {};

TEST_P(OfflineImageListTypes, RecordSizeAndPacketCount)
{
    OfflineImageList list;
    EXPECT_FALSE(list.Active());
    EXPECT_EQ(list.Reset(30, GetParam().type), GetParam().perPacket);
    EXPECT_TRUE(list.Active());
    EXPECT_EQ(list.RecordSize(), GetParam().recordSize);
    EXPECT_EQ(list.NextRecordIndex(), 0);
}

// One more record would take each packet past 1400 bytes: 127 * 11 = 1397, 18 * 75 = 1350 and 10 *
// 139 = 1390. Type 9 is expected to get the sizes of type 1.
INSTANTIATE_TEST_SUITE_P(Types, OfflineImageListTypes,
                         testing::Values(TypeCase{1, 11, 127}, TypeCase{2, 75, 18}, TypeCase{3, 139, 10},
                                         TypeCase{9, 11, 127}));

struct PacketCase {
    const char* what;
    uint8_t type;
    uint16_t first;
    uint16_t last;
    int records;
    int32_t stored;          ///< what StorePacket reports
    std::vector<int> filled; ///< slots (from 0) that hold a record afterwards
};
class OfflineImageListPackets : public testing::TestWithParam<PacketCase> {};

TEST_P(OfflineImageListPackets, StoresOnlyWholeRecordsInsideTheCount)
{
    const PacketCase& c = GetParam();
    OfflineImageList list;
    list.Reset(5, 1);
    EXPECT_EQ(list.StorePacket(Packet(c.type, c.first, c.last, c.records, 11)), c.stored);
    std::vector<int> filled;
    // Slot 5 lies one past the count of five, so a record stored beyond the end would show up
    // here.
    for (int i = 0; i < 6; ++i)
        if (!list.Record(i).empty()) filled.push_back(i);
    EXPECT_EQ(filled, c.filled);
}

// Record numbers count from 1 and slots from 0, so records 2 to 4 land in slots 1 to 3. Numbers 4
// to 9 against a count of five keep only 4 and 5, while a zero first number, a first above last or
// another list type rejects the whole packet.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfflineImageListPackets,
    testing::Values(PacketCase{"Whole", 1, 2, 4, 3, 3, {1, 2, 3}},
                    PacketCase{"FewerRecordsThanNamed", 1, 1, 5, 2, 2, {0, 1}},
                    PacketCase{"BeyondTheCount", 1, 4, 9, 6, 2, {3, 4}},
                    PacketCase{"FirstAboveLast", 1, 3, 2, 2, 0, {}},
                    PacketCase{"NumberZero", 1, 0, 2, 3, 0, {}},
                    PacketCase{"OtherListType", 3, 1, 2, 2, 0, {}}),
    [](const testing::TestParamInfo<PacketCase>& info) { return std::string(info.param.what); });

TEST(OfflineImageList, NothingIsStoredBeforeAHeaderAndShortPacketsStoreNothing)
{
    OfflineImageList list;
    EXPECT_EQ(list.StorePacket(Packet(1, 1, 1, 1, 11)), 0);
    list.Reset(3, 1);
    EXPECT_EQ(list.StorePacket(std::vector<uint8_t>{6, 0, 1, 1, 0}), 0);
    // StoreRecord gives -1 for another list type, 0 for a slot past the end or a wrong length, and
    // 1 once stored.
    EXPECT_EQ(list.StoreRecord(2, 0, std::vector<uint8_t>(11)), -1);
    EXPECT_EQ(list.StoreRecord(1, 3, std::vector<uint8_t>(11)), 0);
    EXPECT_EQ(list.StoreRecord(1, 0, std::vector<uint8_t>(10)), 0);
    EXPECT_EQ(list.StoreRecord(1, 0, std::vector<uint8_t>(11)), 1);
}

TEST(OfflineImageList, FindsTheFirstRecordOfTheSearchedId)
{
    OfflineImageList list;
    EXPECT_EQ(list.FindIndexByImageId(), -1);
    EXPECT_EQ(list.FileNameOfImageId(), "");
    list.Reset(4, 1);
    // Slots 2 and 4 (from 1) hold id 0x01020304; the file numbers differ.
    std::vector<uint8_t> record = {0x10, 0, 0, 0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01};
    // Bytes 7 to 10 hold the image id, low byte first. StoreRecord counts slots from 0 but the
    // search answers from 1, so slot 1 is found as 2.
    ASSERT_EQ(list.StoreRecord(1, 1, record), 1);
    // Only the file number changes, so the name "16" (0x10) shows that the earlier slot wins; the
    // later one would give "32".
    record[0] = 0x20;
    ASSERT_EQ(list.StoreRecord(1, 3, record), 1);
    list.SetSearchedImageId(0x01020304);
    EXPECT_EQ(list.FindIndexByImageId(), 2);
    EXPECT_EQ(list.FileNameOfImageId(), "16");
    list.SetSearchedImageId(5);
    EXPECT_EQ(list.FindIndexByImageId(), -1);
}

TEST(OfflineImageList, AHeaderReplacesEveryRecordAndAnEmptyListReportsOnlyTheDeclaration)
{
    OfflineImageList list;
    const std::vector<uint8_t> none = list.BuildXml();
    std::string text;
    // The XML has two bytes per character, low byte first. A byte order mark would enter the text
    // and fail the comparison.
    for (size_t i = 0; i + 1 < none.size(); i += 2)
        if (none[i] != 0) text.push_back(static_cast<char>(none[i]));
    EXPECT_EQ(text, "<?xml version=\"1.0\"?>");
    list.Reset(2, 1);
    ASSERT_EQ(list.StoreRecord(1, 0, std::vector<uint8_t>(11, 1)), 1);
    // Slot 0 was filled just before, so an empty Record(0) shows that the new header dropped the
    // old data.
    list.Reset(0, 1);
    EXPECT_TRUE(list.Record(0).empty());
    EXPECT_EQ(list.RecordCount(), 0);
}

} // namespace

} // namespace q2
