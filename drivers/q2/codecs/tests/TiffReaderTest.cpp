#include "drivers/q2/codecs/tiff/TiffReader.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/util/ByteOrder.h"
#include "platform/log/Log.h"
#include "testing/TempFolder.h"

namespace q2 {

namespace {

// Writes TIFF bytes in the file's byte order; the panel's property block is
// little-endian whatever the order.
class TiffWriter {
public:
    explicit TiffWriter(bool bigEndian) : m_big(bigEndian) {}
    std::vector<uint8_t> bytes;

    size_t Size() const { return bytes.size(); }
    void Put16(uint16_t v) { m_big ? AppendBe16(bytes, v) : AppendLe16(bytes, v); }
    void Put32(uint32_t v) { m_big ? AppendBe32(bytes, v) : AppendLe32(bytes, v); }
    void PutLe16(uint16_t v) { AppendLe16(bytes, v); }
    void PutBytes(std::initializer_list<uint8_t> list) { bytes.insert(bytes.end(), list); }
    void PutRaw(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    void Patch32(size_t at, uint32_t v)
    {
        TiffWriter w(m_big);
        w.Put32(v);
        std::memcpy(&bytes[at], w.bytes.data(), 4);
    }
    // One 12-byte directory entry; a SHORT of count 1 sits in the first two bytes.
    void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
    {
        Put16(tag);
        Put16(type);
        Put32(count);
        if (type == 3 && count == 1) {
            Put16(static_cast<uint16_t>(value));
            Put16(0);
        } else {
            Put32(value);
        }
    }

private:
    bool m_big;
};

struct PanelRecord {
    uint16_t id;
    uint16_t type;
    std::vector<uint8_t> value;
};

PanelRecord IntRecord(uint16_t id, int32_t v)
{
    PanelRecord record{id, 0, {}};
    AppendLe32(record.value, static_cast<uint32_t>(v));
    return record;
}
PanelRecord FloatRecord(uint16_t id, float f)
{
    PanelRecord r{id, 1, std::vector<uint8_t>(4)};
    std::memcpy(r.value.data(), &f, 4);
    return r;
}
PanelRecord TextRecord(uint16_t id, const std::string& text)
{
    return {id, 2, std::vector<uint8_t>(text.begin(), text.end())};
}

enum class Link { None, Second, Below, Equal, PastEnd };

// What a fixture file holds; the defaults give a 4 x 3 16-bit image with
// three panel records and eight tags.
struct TiffLayout {
    bool big = false;
    uint16_t magic = 0;                // 0: the right one for the order
    const char* order = nullptr;       // null: "II" or "MM" by `big`
    std::vector<PanelRecord> records = {IntRecord(32769, 7), FloatRecord(32788, 1.5f), TextRecord(40964, "SN123")};
    bool terminate = true;
    uint32_t width = 4;
    uint16_t widthType = 4;
    uint32_t height = 3;
    int64_t stripBytes = -1;           // -1: width x height x 2
    int64_t stripOffset = -1;          // -1: where the pixels are
    uint16_t entryCount = 0;           // 0: the real count
    Link link = Link::None;
    bool clippedTextTag = false;       // tag 305 ASCII, count 1000, at the last 4 bytes
    int extraTags = 0;                 // further LONG tags 60000, 60001 ...
};

struct TiffFile {
    std::vector<uint8_t> bytes;
    uint32_t stripOffset = 0;
    std::vector<uint16_t> pixels;
};

TiffFile MakeTiff(const TiffLayout& s)
{
    TiffFile file;
    TiffWriter w(s.big);
    w.PutRaw(s.order != nullptr ? s.order : (s.big ? "MM" : "II"), 2);
    w.Put16(s.magic != 0 ? s.magic : 42);
    const size_t firstLinkAt = w.Size();
    w.Put32(0);
    for (const PanelRecord& r : s.records) {
        w.PutLe16(r.id);
        w.PutLe16(r.type);
        w.PutLe16(static_cast<uint16_t>(r.value.size()));
        w.PutRaw(r.value.data(), r.value.size());
    }
    if (s.terminate) w.PutBytes({0, 0, 0, 0, 0, 0});
    file.stripOffset = static_cast<uint32_t>(w.Size());
    const uint32_t pixelCount = s.width * s.height < 4096 ? s.width * s.height : 12;
    for (uint32_t i = 0; i < pixelCount; ++i) {
        file.pixels.push_back(static_cast<uint16_t>(i * 7 + 1));
        w.PutLe16(file.pixels.back());
    }
    const uint32_t modelAt = static_cast<uint32_t>(w.Size());
    w.PutRaw("Model-Q2", 9);
    if (w.Size() % 2 != 0) w.PutBytes({0});

    auto directory = [&](uint32_t width, uint32_t height) {
        const uint32_t at = static_cast<uint32_t>(w.Size());
        const uint16_t count = static_cast<uint16_t>(9 + s.extraTags + (s.clippedTextTag ? 1 : 0));
        w.Put16(s.entryCount != 0 ? s.entryCount : count);
        // Not in ascending order on purpose: the reader sorts by tag.
        w.Entry(272, 2, 9, modelAt);
        w.Entry(256, s.widthType, 1, width);
        w.Entry(257, 3, 1, height);
        w.Entry(258, 3, 1, 16);
        w.Entry(273, 4, 1, s.stripOffset >= 0 ? uint32_t(s.stripOffset) : file.stripOffset);
        w.Entry(279, 4, 1, s.stripBytes >= 0 ? uint32_t(s.stripBytes) : pixelCount * 2);
        uint32_t bits;
        const float f = 2.5f;
        std::memcpy(&bits, &f, 4);
        w.Entry(50000, 11, 1, bits);
        w.Entry(50001, 5, 1, 0x12345678); // RATIONAL: a type the reader does not know
        w.Entry(259, 3, 1, 1);
        for (int i = 0; i < s.extraTags; ++i) w.Entry(static_cast<uint16_t>(60000 + i), 4, 1, i);
        if (s.clippedTextTag) w.Entry(305, 2, 1000, 0); // offset patched below
        const size_t linkAt = w.Size();
        w.Put32(0);
        return std::pair<uint32_t, size_t>(at, linkAt);
    };
    const auto [dir1, link1] = directory(s.width, s.height);
    w.Patch32(firstLinkAt, dir1);
    if (s.link == Link::Second) {
        const auto [dir2, link2] = directory(2, 1);
        (void)link2;
        w.Patch32(link1, dir2);
    } else if (s.link == Link::Below) {
        w.Patch32(link1, 8);
    } else if (s.link == Link::Equal) {
        w.Patch32(link1, dir1);
    } else if (s.link == Link::PastEnd) {
        w.Patch32(link1, static_cast<uint32_t>(w.Size() + 100));
    }
    if (s.clippedTextTag) {
        // The entry just before the link of directory 1 is tag 305; its value field ends at the link.
        w.Patch32(link1 - 4, static_cast<uint32_t>(w.Size()));
        w.PutRaw("TAIL", 4);
    }
    file.bytes = std::move(w.bytes);
    return file;
}

// A reader on the bytes of `file` (fmemopen keeps a pointer to them).
class ReaderOnBytes {
public:
    explicit ReaderOnBytes(std::vector<uint8_t> bytes, CLog* log = nullptr) : m_bytes(std::move(bytes)), reader(log)
    {
        reader.SetFile(fmemopen(m_bytes.data(), m_bytes.size(), "rb"));
    }

private:
    std::vector<uint8_t> m_bytes;

public:
    CTiffReader reader;
};

// The descriptor is packed (its pointers sit at offsets 12 and 24): checks
// take copies of the pointers, never references to them.
const uint16_t* Pixels(const FpdImageDesc& d) { return d.pixels; }
const FpdAttrEntry* Properties(const FpdImageDesc& d) { return d.properties; }

FpdImageDesc Untouched()
{
    FpdImageDesc desc{};
    desc.width = -7;
    desc.height = -7;
    desc.bytesPerPixel = -7;
    desc.propertyCount = -7;
    return desc;
}

void ExpectUntouched(const FpdImageDesc& d)
{
    EXPECT_EQ(d.width, -7);
    EXPECT_EQ(d.height, -7);
    EXPECT_EQ(d.bytesPerPixel, -7);
    EXPECT_EQ(Pixels(d), nullptr);
    EXPECT_EQ(d.propertyCount, -7);
    EXPECT_EQ(Properties(d), nullptr);
}

std::vector<int32_t> Ids(const FpdImageDesc& d)
{
    std::vector<int32_t> ids;
    for (int i = 0; i < d.propertyCount; ++i) ids.push_back(d.properties[i].id);
    return ids;
}

const FpdAttrEntry* Find(const FpdImageDesc& d, int32_t id)
{
    for (int i = 0; i < d.propertyCount; ++i)
        if (d.properties[i].id == id) return &d.properties[i];
    return nullptr;
}

class TiffByteOrderTest : public ::testing::TestWithParam<bool> {};

TEST_P(TiffByteOrderTest, ReadsTheImageThePanelRecordsAndTheTagsInAscendingOrder)
{
    TiffLayout layout;
    layout.big = GetParam();
    const TiffFile file = MakeTiff(layout);
    ReaderOnBytes r(file.bytes);
    FpdImageDesc desc{};
    r.reader.ReadImage(desc);

    EXPECT_EQ(desc.width, 4);
    EXPECT_EQ(desc.height, 3);
    EXPECT_EQ(desc.bytesPerPixel, 2);
    ASSERT_NE(Pixels(desc), nullptr);
    EXPECT_EQ(std::vector<uint16_t>(desc.pixels, desc.pixels + 12), file.pixels);
    EXPECT_EQ(Ids(desc), (std::vector<int32_t>{32769, 32788, 40964, 256, 257, 258, 259, 272, 273, 279, 50000, 50001}));
    EXPECT_EQ(desc.properties[0].value.type, FpdValueType_Int);
    EXPECT_EQ(desc.properties[0].value.intValue, 7);
    EXPECT_EQ(desc.properties[1].value.type, FpdValueType_Float);
    EXPECT_FLOAT_EQ(desc.properties[1].value.floatValue, 1.5f);
    EXPECT_EQ(desc.properties[2].value.type, FpdValueType_Text);
    EXPECT_STREQ(desc.properties[2].value.text, "SN123");
    EXPECT_EQ(Find(desc, 258)->value.intValue, 16);
    EXPECT_EQ(Find(desc, 273)->value.intValue, static_cast<int32_t>(file.stripOffset));
    EXPECT_EQ(Find(desc, 272)->value.type, FpdValueType_Text);
    EXPECT_STREQ(Find(desc, 272)->value.text, "Model-Q2");
    EXPECT_EQ(Find(desc, 50000)->value.type, FpdValueType_Float);
    EXPECT_FLOAT_EQ(Find(desc, 50000)->value.floatValue, 2.5f);
    EXPECT_EQ(Find(desc, 50001)->value.type, FpdValueType_Int); // unknown type: integer 0
    EXPECT_EQ(Find(desc, 50001)->value.intValue, 0);
}

INSTANTIATE_TEST_SUITE_P(IntelAndMotorola, TiffByteOrderTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("MM") : std::string("II"); });

TEST(TiffReaderTest, MotorolaShortWidthIsTheHighHalfOfTheValueField)
{
    TiffLayout layout;
    layout.big = true;
    layout.width = 3072;
    layout.widthType = 3;
    const TiffFile file = MakeTiff(layout);
    // The value field holds 0C 00 00 00.
    ReaderOnBytes r(file.bytes);
    FpdImageDesc desc{};
    r.reader.ReadImage(desc);
    EXPECT_EQ(desc.width, 3072);
    EXPECT_EQ(Pixels(desc), nullptr); // the 24-byte strip is shorter than 3072 x 3 x 2
    EXPECT_EQ(desc.propertyCount, 12);
}

TEST(TiffReaderTest, FirstPanelRecordWithIdZeroGivesOnlyTheTags)
{
    TiffLayout layout;
    layout.records.insert(layout.records.begin(), IntRecord(0, 99));
    ReaderOnBytes r(MakeTiff(layout).bytes);
    FpdImageDesc desc{};
    r.reader.ReadImage(desc);
    EXPECT_EQ(Ids(desc), (std::vector<int32_t>{256, 257, 258, 259, 272, 273, 279, 50000, 50001}));
}

TEST(TiffReaderTest, ADescriptorWithPixelsGetsNoPixelsRead)
{
    ReaderOnBytes r(MakeTiff(TiffLayout{}).bytes);
    uint16_t own[12] = {};
    FpdImageDesc desc{};
    desc.pixels = own;
    r.reader.ReadImage(desc);
    EXPECT_EQ(Pixels(desc), own);
    EXPECT_EQ(own[1], 0);
    EXPECT_EQ(desc.width, 4);
}

TEST(TiffReaderTest, SecondReadContinuesWithTheNextDirectoryWithoutRereadingTheBlock)
{
    TiffLayout layout;
    layout.link = Link::Second;
    ReaderOnBytes r(MakeTiff(layout).bytes);
    FpdImageDesc first{};
    r.reader.ReadImage(first);
    EXPECT_EQ(first.width, 4);
    FpdImageDesc second{};
    r.reader.ReadImage(second);
    EXPECT_EQ(second.width, 2);
    EXPECT_EQ(second.height, 1);
    ASSERT_NE(Pixels(second), nullptr);
    EXPECT_EQ(second.propertyCount, 12); // the panel's three records once, and the tags of directory 2
    EXPECT_EQ(second.properties[0].id, 32769);
    FpdImageDesc third = Untouched();
    r.reader.ReadImage(third); // the chain has ended
    ExpectUntouched(third);
}

TEST(TiffReaderTest, SecondReadOfASingleDirectoryFileFillsNothing)
{
    ReaderOnBytes r(MakeTiff(TiffLayout{}).bytes);
    FpdImageDesc first{};
    r.reader.ReadImage(first);
    EXPECT_EQ(first.width, 4);
    FpdImageDesc second = Untouched();
    r.reader.ReadImage(second);
    ExpectUntouched(second);
}

// Files whose header or directory chain is refused: nothing filled, on the
// first read and on every read after it.
struct RefusedCase {
    const char* name;
    TiffLayout layout;
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class TiffRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(TiffRefusedTest, FillsNothingAndTheFailureSticks)
{
    ReaderOnBytes r(MakeTiff(GetParam().layout).bytes);
    FpdImageDesc desc = Untouched();
    r.reader.ReadImage(desc);
    ExpectUntouched(desc);
    FpdImageDesc again = Untouched();
    r.reader.ReadImage(again); // would parse a directory at offset 0 if the failure did not stick
    ExpectUntouched(again);
}

TiffLayout With(void (*change)(TiffLayout&))
{
    TiffLayout layout;
    change(layout);
    return layout;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TiffRefusedTest,
    ::testing::Values(RefusedCase{"IntelMagic43", With([](TiffLayout& s) { s.magic = 43; })},
                      RefusedCase{"MotorolaMagicAsIntel", With([](TiffLayout& s) {
                                      s.big = true;
                                      s.magic = 0x2A00; // written big-endian: reads 0x002A
                                  })},
                      RefusedCase{"BadOrderWord", With([](TiffLayout& s) { s.order = "IM"; })},
                      RefusedCase{"ChainBelow", With([](TiffLayout& s) { s.link = Link::Below; })},
                      RefusedCase{"ChainEqual", With([](TiffLayout& s) { s.link = Link::Equal; })},
                      RefusedCase{"ChainPastTheEnd", With([](TiffLayout& s) { s.link = Link::PastEnd; })},
                      RefusedCase{"EntriesPastTheEnd", With([](TiffLayout& s) { s.entryCount = 0xFFFF; })}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TiffReaderTest, WithoutAFileNothingIsFilled)
{
    CTiffReader reader;
    FpdImageDesc desc = Untouched();
    reader.ReadImage(desc);
    ExpectUntouched(desc);
}

// Strips that do not hold the image: every field but the pixels.
class TiffStripTest : public ::testing::TestWithParam<std::pair<int64_t, int64_t>> {};

TEST_P(TiffStripTest, StripOutsideTheFileOrTooShortFillsNoPixels)
{
    TiffLayout layout;
    layout.stripOffset = GetParam().first;
    layout.stripBytes = GetParam().second;
    ReaderOnBytes r(MakeTiff(layout).bytes);
    FpdImageDesc desc{};
    r.reader.ReadImage(desc);
    EXPECT_EQ(Pixels(desc), nullptr);
    EXPECT_EQ(desc.width, 4);
    EXPECT_EQ(desc.propertyCount, 12);
}

INSTANTIATE_TEST_SUITE_P(Table, TiffStripTest,
                         ::testing::Values(std::make_pair(int64_t{-1}, int64_t{23}),         // one byte short
                                           std::make_pair(int64_t{-1}, int64_t{0xFFFFFFFF}), // far past the end
                                           std::make_pair(int64_t{0xFFFFFFF0}, int64_t{24}), // offset past the end
                                           std::make_pair(int64_t{500}, int64_t{24})));       // runs past the end

TEST(TiffReaderTest, PropertyValuesAreCutToTheirFieldsAndTheRestSkipped)
{
    TiffLayout layout;
    PanelRecord wide{32770, 0, {5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}};
    PanelRecord longText = TextRecord(32771, std::string(600, 'x'));
    layout.records = {wide, longText, IntRecord(32772, 9)};
    ReaderOnBytes r(MakeTiff(layout).bytes);
    FpdImageDesc desc{};
    r.reader.ReadImage(desc);
    ASSERT_GE(desc.propertyCount, 3);
    EXPECT_EQ(desc.properties[0].value.intValue, 5);
    EXPECT_EQ(std::string(desc.properties[1].value.text), std::string(511, 'x'));
    EXPECT_EQ(desc.properties[2].id, 32772); // read after the skipped bytes
    EXPECT_EQ(desc.properties[2].value.intValue, 9);
}

TEST(TiffReaderTest, RecordRunningPastTheEndEndsTheBlock)
{
    // Three records and no terminator; the property block is then followed by
    // the pixels, whose first words read as a record of id 1, type 8: another type ends it.
    TiffLayout layout;
    layout.terminate = false;
    ReaderOnBytes r(MakeTiff(layout).bytes);
    FpdImageDesc desc{};
    r.reader.ReadImage(desc);
    EXPECT_EQ(desc.propertyCount, 12);

    // A lone record whose size runs past the end of the file.
    TiffWriter w(false);
    w.PutRaw("II", 2);
    w.Put16(42);
    w.Put32(0);
    w.PutLe16(32769);
    w.PutLe16(0);
    w.PutLe16(0xFFFF);
    w.PutBytes({1, 2, 3, 4});
    ReaderOnBytes lone(w.bytes);
    FpdImageDesc none = Untouched();
    lone.reader.ReadImage(none); // no directory (offset 0): nothing to fill, and nothing read past the end
    ExpectUntouched(none);
}

TEST(TiffReaderTest, TextTagIsClippedToTheFile)
{
    TiffLayout layout;
    layout.clippedTextTag = true;
    ReaderOnBytes r(MakeTiff(layout).bytes);
    FpdImageDesc desc{};
    r.reader.ReadImage(desc);
    const FpdAttrEntry* software = Find(desc, 305);
    ASSERT_NE(software, nullptr);
    EXPECT_EQ(software->value.type, FpdValueType_Text);
    EXPECT_STREQ(software->value.text, "TAIL");
}

TEST(TiffReaderTest, MoreThan36PropertiesKeepTheFirst36AndLogOnce)
{
    TempFolder dir;
    CLog log(dir.File("Detector.log"));
    TiffLayout layout;
    layout.records.clear();
    for (uint16_t i = 0; i < 30; ++i) layout.records.push_back(IntRecord(static_cast<uint16_t>(1000 + i), i));
    layout.extraTags = 5; // 30 records + 14 tags
    ReaderOnBytes r(MakeTiff(layout).bytes, &log);
    FpdImageDesc desc{};
    r.reader.ReadImage(desc);
    ASSERT_EQ(desc.propertyCount, CTiffReader::kMaxProperties);
    EXPECT_EQ(desc.properties[29].id, 1029);
    EXPECT_EQ(desc.properties[30].id, 256);
    EXPECT_EQ(desc.properties[35].id, 273);
    ASSERT_NE(Pixels(desc), nullptr); // the dropped strip byte count still counts for the image

    TiffLayout many;
    many.records.clear();
    for (uint16_t i = 0; i < 50; ++i) many.records.push_back(IntRecord(static_cast<uint16_t>(2000 + i), i));
    ReaderOnBytes r2(MakeTiff(many).bytes, &log);
    FpdImageDesc desc2{};
    r2.reader.ReadImage(desc2);
    ASSERT_EQ(desc2.propertyCount, CTiffReader::kMaxProperties);
    EXPECT_EQ(desc2.properties[35].id, 2035);
    EXPECT_EQ(desc2.width, 4);

    int warnings = 0;
    for (const std::string& line : ReadFileLines(log.Path()))
        warnings += line.find("more than 36 properties") != std::string::npos;
    EXPECT_EQ(warnings, 2); // once per reader
}

} // namespace

} // namespace q2
