// The Corvo status reports against golden files: the shock log written as
// "ShockLog.txt" (UTF-16LE, no byte-order mark, the local time pinned), the
// device read-outs (Wi-Fi status and settings, power, run time) and the
// stored-image and hardware template lists as event data. Hostile payloads:
// counts above what was sent, items too short for their key.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drivers/corvo/proto/CorvoWifiCodec.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"
#include "drivers/corvo/tests/CorvoGolden.h"
#include "drivers/corvo/tests/CorvoPinnedClock.h"
#include "testing/PlantedFile.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvotest {

namespace {

using Bytes = std::vector<uint8_t>;

/// A shock-log record: year, month, day, hour, minute, second, height.
Bytes ShockRecord(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
                  uint8_t height)
{
    // Fourteen bytes in all: the year goes high byte first (2023 is 07 E7), offsets 7 to 12 are
    // 0xEE filler, and the height ends the record at offset 13.
    Bytes r{static_cast<uint8_t>(year >> 8), static_cast<uint8_t>(year), month, day, hour, minute, second};
    r.insert(r.end(), 6, 0xEE);
    r.push_back(height);
    return r;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    // A braced part such as {2} arrives as a run holding that one byte, while Bytes(13, 1) is
    // thirteen bytes of 1.
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

/// One stored image: file number (LE32), delay (LE16), attribute.
Bytes Image(uint32_t fileNumber, uint16_t delay, uint8_t attribute)
{
    // Seven bytes, low byte first in both numbers: file number 1683356889 becomes D9 FC 55 64 and
    // delay 300 becomes 2C 01.
    return {static_cast<uint8_t>(fileNumber),       static_cast<uint8_t>(fileNumber >> 8),
            static_cast<uint8_t>(fileNumber >> 16), static_cast<uint8_t>(fileNumber >> 24),
            static_cast<uint8_t>(delay),            static_cast<uint8_t>(delay >> 8),
            attribute};
}

/// A template list: type, in-use flag, selected index, then per template 32
/// name bytes and its index.
Bytes TemplateList(uint8_t type, uint8_t inUse, uint8_t selected, std::initializer_list<uint8_t> indexes)
{
    // Five header bytes, then 33 per template, so two templates make 71 bytes. The count at offset
    // 4 follows the index list; a row that needs a false count has to patch it afterwards.
    Bytes r{0x01, type, inUse, selected, static_cast<uint8_t>(indexes.size())};
    for (uint8_t index : indexes) {
        r.insert(r.end(), 32, 'n');
        r.push_back(index);
    }
    return r;
}

class CorvoStatusReportsTest : public CorvoDetectorTest {
protected:
    void SetUp() override { ASSERT_NE(Create(), nullptr); }

    void Shock(const Bytes& p) { m_detector->DecodeShockLog(p.data(), static_cast<int32_t>(p.size())); }
    void Info(const Bytes& p) { m_detector->DecodeDeviceInfo(p.data(), static_cast<int32_t>(p.size())); }
    Bytes ShockFile()
    {
        // Opened in binary so the UTF-16 bytes come back untouched. A missing file is recorded as
        // a failure and gives empty bytes.
        std::ifstream in(m_detector->ReadAttrText(ids::Attr_WorkDir) + "ShockLog.txt", std::ios::binary);
        EXPECT_TRUE(in);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    /// The data of the only event `id` fired so far.
    Bytes OnlyEventData(int32_t id)
    {
        const std::vector<RecordedEvent> events = m_client.EventsOf(id);
        EXPECT_EQ(events.size(), 1u) << id;
        return events.empty() ? Bytes() : events.front().block;
    }

    // A member is built before SetUp runs, so the clock exists by the time the detector is
    // created.
    PinnedClock m_clock;
};

struct ShockCase {
    const char* name;
    Bytes payload;
    const char* golden;
};

class CorvoShockLogTable : public CorvoStatusReportsTest, public ::testing::WithParamInterface<ShockCase> {};

TEST_P(CorvoShockLogTable, WritesTheGoldenText)
{
    Shock(GetParam().payload);
    EXPECT_EQ(ShockFile(), Utf16(GoldenText(GetParam().golden), false));
}

const Bytes kTwoRecords =
    Concat({ShockRecord(2023, 5, 6, 7, 8, 9, 75), ShockRecord(2024, 12, 31, 23, 59, 58, 120)});

// The first byte is the announced count. The last three rows share one golden file because only
// whole records are written: a count of 3 with 28 record bytes gives two, and thirteen further
// bytes are one short of a third.
INSTANTIATE_TEST_SUITE_P(
    Corvo, CorvoShockLogTable,
    ::testing::Values(ShockCase{"NoRecords", {0}, "shock_log_empty.txt"},
                      ShockCase{"TwoRecords", Concat({{2}, kTwoRecords}), "shock_log_two.txt"},
                      ShockCase{"ThreeAnnouncedTwoSent", Concat({{3}, kTwoRecords}), "shock_log_two.txt"},
                      ShockCase{"ThirdRecordCut", Concat({{3}, kTwoRecords, Bytes(13, 1)}), "shock_log_two.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorvoStatusReportsTest, ASecondShockLogReplacesTheFile)
{
    Shock(Concat({{2}, kTwoRecords}));
    // The second log holds no records, so text left over from the first would show in the
    // comparison.
    Shock({0});
    EXPECT_EQ(ShockFile(), Utf16(GoldenText("shock_log_empty.txt"), false));
}

// A link, a dangling link, a FIFO or a folder at "ShockLog.txt": the write
// is refused at once and named in the log; nothing is written through it.
class CorvoShockLogPlanted : public CorvoStatusReportsTest,
                             public ::testing::WithParamInterface<fpdtest::PlantedKind> {};

TEST_P(CorvoShockLogPlanted, IsRefusedAndLeftAsItIs)
{
    const std::string dir = m_detector->ReadAttrText(ids::Attr_WorkDir);
    const std::string outside = dir + "outside.txt";
    ASSERT_EQ(fpdtest::Plant(dir + "ShockLog.txt", GetParam().planted, outside), "");
    Shock(Concat({{2}, kTwoRecords}));
    EXPECT_EQ(fpdtest::PlantedIntact(dir + "ShockLog.txt", GetParam().planted, outside), "");
    EXPECT_TRUE(Contains(m_dir->Log(), "refused to write " + dir + "ShockLog.txt")) << m_dir->Log();
}

INSTANTIATE_TEST_SUITE_P(Planted, CorvoShockLogPlanted, ::testing::ValuesIn(fpdtest::kPlantedKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorvoStatusReportsTest, PowerStatusReadOut)
{
    // Six data bytes follow the leading 1 and the key 0x63. The first is the charge, where 0xFF
    // means no battery and reads as 0 remaining.
    Info({1, 0x63, 0xFF, 1, 0, 0, 0, 1});
    EXPECT_EQ(Read(ids::Attr_Battery_Exist), 0);
    EXPECT_EQ(Read(ids::Attr_Battery_Remaining), 0);
    EXPECT_EQ(Read(ids::Attr_Battery_ChargingStatus), 1);
    EXPECT_EQ(Read(ids::Attr_Battery_ExternalPower), 1);
    Info({1, 0x63, 57, 0, 1, 1, 0, 0});
    EXPECT_EQ(Read(ids::Attr_Battery_Exist), 1);
    EXPECT_EQ(Read(ids::Attr_Battery_Remaining), 57);
    // The third and fourth data bytes set the warning: 1 and 1 give 2 here, and 1 and 0 give 1 in
    // the next item.
    EXPECT_EQ(Read(ids::Attr_Battery_PowerWarnStatus), 2);
    Info({1, 0x63, 40, 0, 1, 0, 0, 0});
    EXPECT_EQ(Read(ids::Attr_Battery_PowerWarnStatus), 1);
    // Five data bytes: nothing changes.
    Info({1, 0x63, 0xFF, 1, 0, 0, 0});
    // Had the short item been taken, its 0xFF would have turned the 40 into 0.
    EXPECT_EQ(Read(ids::Attr_Battery_Remaining), 40);
    EXPECT_EQ(Read(ids::Attr_Battery_PowerWarnStatus), 1);
}

TEST_F(CorvoStatusReportsTest, AShortWifiStatusLeavesTheRestOfTheRecordZero)
{
    Bytes full{1, 0x61};
    // The link's name, then five little-endian words of 3 (band to interface).
    for (int i = 0; i < 42; ++i) full.push_back(static_cast<uint8_t>(i < 5 ? 'a' + i : (i >= 32 && i % 2 == 0 ? 3 : 0)));
    Info(full);
    EXPECT_EQ(m_detector->Records().linkStatus.linkedAp, "abcde");
    EXPECT_EQ(Read(ids::Attr_NetworkInterface), 3);
    EXPECT_EQ(Read(ids::Attr_WifiStatu_WorkingBand), 3);
    // Cuts the item after 20 data bytes: the name's five letters are in, the words from offset 32
    // on are not. The record is filled afresh, so the earlier 3s turn to 0 instead of staying. A
    // short power item, by contrast, is dropped whole.
    const Bytes shortItem(full.begin(), full.begin() + 2 + 20);
    Info(shortItem);
    EXPECT_EQ(m_detector->Records().linkStatus.linkedAp, "abcde");
    EXPECT_EQ(Read(ids::Attr_NetworkInterface), 0);
    EXPECT_EQ(Read(ids::Attr_WifiStatu_WorkingBand), 0);
}

TEST_F(CorvoStatusReportsTest, WifiSettingsNeedTheWholeBlock)
{
    WifiSettingsRecord settings;
    // Decoding a zeroed block first gives the record the values the decoder itself produces, so
    // that only apSsid is set by hand before encoding.
    DecodeWifiSettings(q2::WifiSettingsBlock{}, settings);
    settings.apSsid = "corvo-ap";
    q2::WifiSettingsBlock block{};
    EncodeWifiSettings(settings, block);
    const Bytes item = Concat({{1, 0x62}, Bytes(block.begin(), block.end())});
    // One byte short of the block, the item is ignored; complete, it fills both wifiSettings and
    // wifiSettingsWrite.
    Info(Bytes(item.begin(), item.end() - 1));
    EXPECT_EQ(m_detector->Records().wifiSettings.apSsid, "");
    Info(item);
    EXPECT_EQ(m_detector->Records().wifiSettings.apSsid, "corvo-ap");
    EXPECT_EQ(m_detector->Records().wifiSettingsWrite.apSsid, "corvo-ap");
}

TEST_F(CorvoStatusReportsTest, RunTimeIsTheWordAtBytesEightToEleven)
{
    // Offsets count from the leading 1. Bytes 8 to 11 are 10 0E 00 00, low byte first 0x0E10,
    // which is 3600; the 0xFF bytes at 2 to 5 would show if they were read instead.
    Info({1, 0x65, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0x0E, 0, 0});
    Info({1, 0x65, 0, 0, 0, 0, 0, 0, 0x10, 0x0E, 0}); // 11 bytes: nothing
    const std::vector<RecordedEvent> living = m_client.EventsOf(16);
    ASSERT_EQ(living.size(), 1u);
    EXPECT_EQ(living[0].param1, 3600);
    EXPECT_EQ(living[0].param2, 0);
}

TEST_F(CorvoStatusReportsTest, ImageListAgainstGoldenFile)
{
    const Bytes list = Concat({{1, 2, 0}, Image(0, 300, 2), Image(1683356889, 0, 255)});
    m_detector->BuildHistoricalImageListXml(list.data(), static_cast<int32_t>(list.size()));
    const Bytes data = OnlyEventData(14);
    const Bytes expected = Utf16(GoldenText("image_list.xml"), true);
    EXPECT_EQ(data, expected);
    // The reported length is in bytes, so it is the size of the encoded text and not its number of
    // characters.
    EXPECT_EQ(m_client.EventsOf(14).front().dataLength, static_cast<int32_t>(expected.size()));
}

TEST_F(CorvoStatusReportsTest, AnEmptyImageListIsTheDeclarationAndAnEmptyRoot)
{
    // A count of zero still fires the event, unlike the confirmations, whose first byte is 2 or 3.
    const Bytes list{1, 0, 0};
    m_detector->BuildHistoricalImageListXml(list.data(), static_cast<int32_t>(list.size()));
    EXPECT_EQ(OnlyEventData(14), Utf16(GoldenText("image_list_empty.xml"), true));
}

TEST_F(CorvoStatusReportsTest, ImageListReportsAtMostTwoHundredOfWhatWasSent)
{
    // All 250 images are really present, so the 200 found below come from the cap and not from
    // missing data.
    Bytes list{1, 250, 0};
    for (uint32_t k = 0; k < 250; ++k) list = Concat({list, Image(k, 0, 0)});
    m_detector->BuildHistoricalImageListXml(list.data(), static_cast<int32_t>(list.size()));
    // Three announced, one whole item sent.
    const Bytes cut = Concat({{1, 3, 0}, Image(7, 0, 0), Bytes(6, 0)});
    // Thirteen item bytes follow the header: seven make an image, the other six are one short of a
    // second and are left out.
    m_detector->BuildHistoricalImageListXml(cut.data(), static_cast<int32_t>(cut.size()));
    const std::vector<RecordedEvent> events = m_client.EventsOf(14);
    ASSERT_EQ(events.size(), 2u);
    const auto items = [](const Bytes& data) {
        const std::string item = "<item>";
        size_t n = 0;
        std::string narrow;
        // Keeps the low byte of each UTF-16LE unit, which is enough to find the ASCII tag. The
        // closing tag has a slash and is not counted.
        for (size_t i = 0; i < data.size(); i += 2) narrow.push_back(static_cast<char>(data[i]));
        for (size_t at = narrow.find(item); at != std::string::npos; at = narrow.find(item, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(items(events[0].block), 200u);
    EXPECT_EQ(items(events[1].block), 1u);
}

TEST_F(CorvoStatusReportsTest, TransferConfirmationsFireNoEvent)
{
    // The first byte tells the kinds apart: 1 brings a list and its event, while 2 and 3, sent
    // here, bring none.
    const Bytes confirm{2, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 9, 0};
    const Bytes stop{3};
    m_detector->BuildHistoricalImageListXml(confirm.data(), static_cast<int32_t>(confirm.size()));
    m_detector->BuildHistoricalImageListXml(stop.data(), static_cast<int32_t>(stop.size()));
    EXPECT_TRUE(m_client.EventsOf(14).empty());
}

struct TemplateCase {
    const char* name;
    Bytes record;
    // Expected in the event's param1. It is the record's own type byte, so the unknown type 7
    // arrives as 7.
    int32_t type;
    const char* golden;
};

class CorvoTemplateListTable : public CorvoStatusReportsTest, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(CorvoTemplateListTable, FiresEventTwelveWithTheType)
{
    m_detector->BuildHWCalibrationFileListXml(GetParam().record.data(), static_cast<int32_t>(GetParam().record.size()));
    const std::vector<RecordedEvent> events = m_client.EventsOf(12);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].param1, GetParam().type);
    EXPECT_EQ(events[0].block, Utf16(GoldenText(GetParam().golden), true));
}

INSTANTIATE_TEST_SUITE_P(
    Corvo, CorvoTemplateListTable,
    ::testing::Values(TemplateCase{"SelectedNotInUse", TemplateList(4, 0, 3, {1, 3}), 4, "template_list.xml"},
                      TemplateCase{"UnknownTypeInUse", TemplateList(7, 1, 3, {3}), 7, "template_list_type7.xml"},
                      // Three announced, two sent.
                      TemplateCase{"CountAboveWhatWasSent",
                                   [] {
                                       Bytes r = TemplateList(4, 0, 3, {1, 3});
                                       // TemplateList writes the true count, so it is raised to 3
                                       // afterwards. The record stays 71 bytes where three
                                       // templates would need 104, and the output must equal that
                                       // of the first row, which announces two.
                                       r[4] = 3;
                                       return r;
                                   }(),
                                   4, "template_list.xml"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace corvotest

} // namespace corvo
