/*
 * Feeds hand-built panel payloads to the XML report builders and compares the UTF-16LE blocks they
 * return byte for byte with golden files. Small helpers lay out each payload with its announced
 * count separate from the entries really present, so a test can make the two disagree.
 * ExpectGolden loads the expected block and, on a mismatch, prints both blocks in readable form.
 * Where only a limit matters, the tests count the item elements instead.
 */
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <iconv.h>

#include "drivers/q2/codecs/reports/ImageListReport.h"
#include "drivers/q2/codecs/reports/TemplateListReport.h"
#include "drivers/q2/codecs/reports/WifiScanListReport.h"
#include "framework/util/ByteOrder.h"

namespace q2 {

namespace {

using Bytes = std::vector<uint8_t>;

// The expected data block: the golden text (UTF-8) in UTF-16LE through the C
// library's converter, and the terminating zero character.
Bytes GoldenBlock(const std::string& name)
{
    std::ifstream in(std::string(Q2_GOLDEN_DIR) + "/" + name, std::ios::binary);
    // A function that returns a value cannot use ASSERT, so a missing file is recorded here and
    // the helper goes on with an empty text.
    EXPECT_TRUE(in) << name;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Ample room: UTF-16 needs at most two bytes for each UTF-8 byte, so the conversion cannot run
    // out of space.
    Bytes out(text.size() * 4 + 2);
    char* src = text.data();
    size_t srcLeft = text.size();
    char* dst = reinterpret_cast<char*>(out.data());
    size_t dstLeft = out.size();
    EXPECT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<size_t>(-1));
    iconv_close(cd);
    // iconv lowers dstLeft by what it wrote. For "AB" the buffer has 10 bytes, 6 stay free, and
    // the block shrinks to 4.
    out.resize(out.size() - dstLeft);
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Readable form of a block for failure messages (ASCII only).
std::string Narrow(const Bytes& block)
{
    std::string s;
    // A character whose high byte is not zero, and the terminating zero itself, show as '?'.
    for (size_t i = 0; i + 1 < block.size(); i += 2) s += block[i + 1] == 0 && block[i] != 0 ? char(block[i]) : '?';
    return s;
}

void ExpectGolden(const Bytes& actual, const std::string& golden)
{
    const Bytes expected = GoldenBlock(golden);
    EXPECT_EQ(actual, expected) << "actual:\n" << Narrow(actual) << "\nexpected:\n" << Narrow(expected);
}

void PutText(Bytes& b, const std::string& text, size_t width)
{
    Bytes field(width, 0);
    // Longer text is cut at the width, and text that fills the field has no terminating zero.
    std::memcpy(field.data(), text.data(), std::min(text.size(), width));
    b.insert(b.end(), field.begin(), field.end());
}

int CountOf(const Bytes& block, const std::string& element)
{
    const std::string text = Narrow(block);
    int n = 0;
    for (size_t at = text.find(element); at != std::string::npos; at = text.find(element, at + 1)) ++n;
    return n;
}

// --- HistoricalImageList, short form ---

Bytes ShortReply(uint16_t count, const std::vector<std::tuple<uint32_t, uint16_t, uint8_t>>& items)
{
    // An item takes 4 + 2 + 1 = 7 bytes after the lead byte and the 16-bit count.
    Bytes p{1};
    AppendLe16(p, count);
    for (const auto& [file, delay, attr] : items) {
        AppendLe32(p, file);
        AppendLe16(p, delay);
        p.push_back(attr);
    }
    return p;
}

TEST(ShortImageListTest, NoItemsGiveTheEmptyRoot)
{
    const Bytes reply = ShortReply(0, {});
    ExpectGolden(BuildShortImageListReport(reply.data(), reply.size()), "short_list_empty.xml");
    ExpectGolden(BuildShortImageListReport(reply.data(), 1), "short_list_empty.xml"); // no count at all
}

TEST(ShortImageListTest, FileNumberIsTheCaptureTimeInUtcAndPrintsSigned)
{
    // Five items are announced but three are complete; the four bytes added below are short of the
    // seven a fourth needs. 0x80000000 has the top bit set, so printed signed it is -2147483648.
    Bytes reply = ShortReply(5, {{0, 5, 1}, {60, 65535, 255}, {0x80000000u, 0, 0}});
    reply.insert(reply.end(), {9, 9, 9, 9}); // part of a fourth item: not read
    ExpectGolden(BuildShortImageListReport(reply.data(), reply.size()), "short_list.xml");
}

TEST(ShortImageListTest, AtMost200Items)
{
    // All 250 items are both announced and present, so nothing but the builder's own cap can bring
    // the result to 200.
    std::vector<std::tuple<uint32_t, uint16_t, uint8_t>> items(250, {1, 1, 1});
    const Bytes reply = ShortReply(250, items);
    EXPECT_EQ(CountOf(BuildShortImageListReport(reply.data(), reply.size()), "<item>"), 200);
}

// --- HistoricalImageList, long form ---

class LongImageListTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(LongImageListTest, OneItemPerFilledSlotWithTheTypesTexts)
{
    const int32_t type = GetParam();
    // The fixed part is 4 + 2 + 1 + 4 = 11 bytes; type 2 adds one 64-byte text (75) and type 3 a
    // second one (139).
    const int32_t size = type == 3 ? 139 : type == 2 ? 75 : 11;
    std::vector<Bytes> records;
    for (uint32_t i = 1; i <= 5; ++i) {
        Bytes r;
        AppendLe32(r, 1000 * i);
        AppendLe16(r, uint16_t(i));
        r.push_back(uint8_t(i));
        AppendLe32(r, 100 + i);
        // Item 2 carries a '<' so that the golden text also covers markup escaping.
        if (size >= 75) PutText(r, i == 2 ? "a<b" : "P" + std::to_string(i), 64);
        if (size >= 139) PutText(r, "Name " + std::to_string(i), 64);
        records.push_back(r);
    }
    // The slots point into `records`, which must stay unchanged until the report is built. The
    // null third slot is an empty one and gives no item.
    std::vector<const uint8_t*> slots = {records[0].data(), records[1].data(), nullptr, records[3].data(),
                                         records[4].data()};
    OfflineImageSlots list;
    list.active = true;
    list.listType = type;
    list.recordSize = size;
    list.slots = slots;
    ExpectGolden(BuildLongImageListReport(list), "long_list_type" + std::to_string(type) + ".xml");
}

INSTANTIATE_TEST_SUITE_P(Types, LongImageListTest, ::testing::Values(1, 2, 3));

TEST(LongImageListTest, NeverActivatedIsTheBareDeclaration)
{
    ExpectGolden(BuildLongImageListReport(OfflineImageSlots{}), "long_list_inactive.xml");
}

// --- HWCalibrationFileList ---

Bytes TemplateAnswer(uint8_t type, uint8_t inUse, uint8_t active, uint8_t count,
                     const std::vector<std::pair<std::string, uint8_t>>& entries)
{
    Bytes p{1, type, inUse, active, count};
    for (const auto& [date, index] : entries) {
        PutText(p, date, 32);
        p.push_back(index);
    }
    return p;
}

TEST(TemplateListTest, TypeThreeHasEmptyTypesAndActivityByIndexAndInUseFlag)
{
    // The second date is exactly 32 characters long and fills its field without a terminating
    // zero, so reading must stop at the field's width. A third entry is announced, but the 20
    // bytes added below are short of the 33 it needs.
    Bytes answer = TemplateAnswer(3, 1, 2, 3, {{"2024-01-02 10:00:00", 1}, {"2024-02-03 11:30:00 UTC+08:00 #2", 2}});
    answer.insert(answer.end(), 20, 'z'); // part of a third entry: not read
    // Preset to a value no answer here carries, so that the check below proves the builder
    // reported the type.
    int32_t type = -1;
    ExpectGolden(BuildHwCalibrationFileList(answer.data(), answer.size(), type), "template_list_type3.xml");
    EXPECT_EQ(type, 3);
}

TEST(TemplateListTest, TypeTwoPrintsItsTypeAndEnableWithoutInUseFlag)
{
    const Bytes answer = TemplateAnswer(2, 0, 1, 2, {{"2023-12-31", 1}, {"", 7}});
    int32_t type = -1;
    ExpectGolden(BuildHwCalibrationFileList(answer.data(), answer.size(), type), "template_list_type2.xml");
    EXPECT_EQ(type, 2);
}

// --- WifiScanList ---

Bytes ScanPush(uint32_t count, const std::vector<std::pair<std::string, uint8_t>>& networks)
{
    Bytes p{102, 0};
    AppendLe32(p, count);
    for (const auto& [ssid, level] : networks) {
        PutText(p, ssid, 32);
        p.push_back(level);
        // Filler up to the 36-byte entry size; it is not zero, so an entry read at a wrong offset
        // would change the report.
        p.insert(p.end(), {0xEE, 0xEE, 0xEE});
    }
    return p;
}

TEST(WifiScanListTest, NetworksInPayloadOrderEscapedAndRepaired)
{
    // The third SSID uses all 32 bytes of its field, so no zero marks its end.
    Bytes push = ScanPush(7, {{"LabNet", 80},
                              {"Guest", 35},
                              {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 200},
                              {"a&b<c", 1},
                              {"caf\xE9", 50}, // not UTF-8: U+FFFD, the report stays
                              {"x&#x41;y\t", 0}}); // the system's TinyXML escapes every '&'; below 0x20 as &#x..;
    push.insert(push.end(), 32, 'Q'); // a seventh SSID without its level: not read
    ExpectGolden(BuildWifiScanListReport(push.data(), push.size()), "scan_list.xml");
}

TEST(WifiScanListTest, NoNetworksOrNoCountGiveTheEmptyRoot)
{
    const Bytes push = ScanPush(0, {{"Ignored", 5}});
    ExpectGolden(BuildWifiScanListReport(push.data(), push.size()), "scan_list_empty.xml");
    // Five bytes are one short of the six up to the end of the count, so the count cannot be read.
    ExpectGolden(BuildWifiScanListReport(push.data(), 5), "scan_list_empty.xml");
    ExpectGolden(BuildWifiScanListReport(nullptr, 0), "scan_list_empty.xml");
}

TEST(WifiScanListTest, HugeCountReadsOnlyWhatThePayloadHolds)
{
    // The count times 36 bytes would wrap in 32 bits, so the number of entries has to be bounded
    // by the payload's length.
    const Bytes push = ScanPush(0xFFFFFFFFu, {{"LabNet", 80}, {"Guest", 35}});
    EXPECT_EQ(CountOf(BuildWifiScanListReport(push.data(), push.size()), "<item>"), 2);
}

} // namespace

} // namespace q2
