// Firmware packs and correction-file layouts: the image taken from block 5,
// the packs refused, and the "correction.gn" and ".lag" bytes against layouts
// computed here; headers that do not fit are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "drivers/q2/common/transfer/Q2UpdateFileFormats.h"
#include "fpd/FpdResult.h"
#include "framework/files/CommonTemplateFile.h"
#include "framework/files/DefectTemplateFile.h"
#include "framework/files/FirmwarePackFile.h"
#include "framework/files/GainTemplateFile.h"
#include "testing/TempFolder.h"

namespace q2 {

namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// vector, which then fails the comparison with the expected bytes.
std::vector<uint8_t> ReadFileAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test a fresh scratch folder and a builder for firmware packs, sound or deliberately
// wrong. Files never carry over from one test to the next, so a test may check that a target does
// not exist.
class Q2UpdateFileFormatsTest : public testing::Test {
protected:
    void SetUp() override { m_root = m_scratch.Path(); }

    /// A pack of `blocks` blocks whose block 5 holds `slotBytes` bytes with
    /// `announced` as its image length.
    std::string Pack(size_t blocks, uint32_t slotBytes, uint32_t announced, const char* type = "firmware packages")
    {
        // Built through the base class, which lets the caller choose any type text and block
        // count, including those the firmware reader must refuse.
        CFpdFileBase pack;
        pack.SetFileType(type);
        pack.SetWord98(1);
        pack.GetBlocks().assign(blocks, CDataBlock(uint32_t{4}));
        // With five blocks or fewer there is no block 5 to fill.
        if (blocks > 5) {
            CDataBlock slot(slotBytes);
            // The values repeat every 256 bytes, so a byte shows where it came from: offset 266
            // holds 10.
            for (uint32_t i = 0; i < slotBytes; ++i) slot.Data()[i] = static_cast<uint8_t>(i);
            // The image length lies at offsets 262 to 265, little-endian. A block shorter than 266
            // bytes has no room for the whole field, so it is left alone.
            if (slotBytes >= 266)
                for (int i = 0; i < 4; ++i) slot.Data()[262 + i] = static_cast<uint8_t>(announced >> (8 * i));
            pack.GetBlocks()[5] = slot;
        }
        const std::string path = (m_root / "fw_v2.1.pack").string();
        // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT.
        EXPECT_EQ(pack.Save(path, true), 0);
        return path;
    }

    /// The test's folder under TMPDIR, removed with what the test wrote.
    TempFolder m_scratch;
    fs::path m_root;
};

TEST_F(Q2UpdateFileFormatsTest, FirmwareImageFromBlockFive)
{
    std::vector<uint8_t> image;
    std::string description;
    // The block has 10 bytes after offset 266 but announces 8, so a reader that took everything up
    // to the block's end would fail the size check.
    ASSERT_EQ(ExtractFirmwareImage(Pack(16, 266 + 10, 8), image, description), fpd::kOk);
    ASSERT_EQ(image.size(), 8u);
    // The first image byte is 266 modulo 256, which is 10, so this also proves where the image
    // starts.
    for (size_t i = 0; i < image.size(); ++i) EXPECT_EQ(image[i], static_cast<uint8_t>(266 + i));
    EXPECT_EQ(FirmwareImageName("/packs/fw_v2.1.pack"), "fw_v2.1");
    // Backslashes separate folders here whatever platform the test runs on.
    EXPECT_EQ(FirmwareImageName("C:\\packs\\fw_v2.1.pack"), "fw_v2.1");
    EXPECT_EQ(FirmwareImageName("/packs/firmware"), "firmware");
}

// One pack to refuse. Each row breaks a single condition and keeps the others valid, so a failure
// points at one check.
struct PackCase {
    const char* what;
    size_t blocks;
    uint32_t slotBytes;
    // Image length written into block 5. In a block of 300 bytes, 300 - 266 = 34 fit, so 35 is the
    // smallest length that runs past the end.
    uint32_t announced;
    const char* type;
};
// Adds the parameter to the existing fixture, so the rows can use its Pack builder.
class Q2RefusedPack : public Q2UpdateFileFormatsTest, public testing::WithParamInterface<PackCase> {};
TEST_P(Q2RefusedPack, Gives16)
{
    const PackCase& c = GetParam();
    std::vector<uint8_t> image;
    std::string description;
    EXPECT_EQ(ExtractFirmwareImage(Pack(c.blocks, c.slotBytes, c.announced, c.type), image, description),
              fpd::kInvalidFileFormat)
        << c.what;
    // A refused pack must not leave part of an image behind.
    EXPECT_TRUE(image.empty());
}
// The block counts lie one below and one above the required 16, and 265 is one byte short of the
// smallest block accepted. `what` is printed on failure, since these tests are named by number.
INSTANTIATE_TEST_SUITE_P(Packs, Q2RefusedPack,
                         testing::Values(PackCase{"15 blocks", 15, 300, 4, "firmware packages"},
                                         PackCase{"17 blocks", 17, 300, 4, "firmware packages"},
                                         PackCase{"block 5 of 265", 16, 265, 0, "firmware packages"},
                                         PackCase{"image past block 5", 16, 300, 35, "firmware packages"},
                                         PackCase{"other type", 16, 300, 4, "gain"}));

TEST_F(Q2UpdateFileFormatsTest, MissingPack)
{
    std::vector<uint8_t> image;
    std::string description;
    EXPECT_EQ(ExtractFirmwareImage((m_root / "none.pack").string(), image, description), fpd::kFileNotExist);
}

/// A gain template with `pairs` pairs in its header table.
std::string GainTemplate(const fs::path& root, uint16_t pairs, std::vector<uint8_t>& expected)
{
    // Also fills `expected` with the bytes the conversion should write, computed here without
    // calling the code under test.
    CGainTemplateFile gain;
    EXPECT_EQ(gain.Create(3, 2, 0), 0);
    auto header = gain.HeaderImage();
    auto put16 = [&](uint32_t at, uint16_t v) {
        header[at] = static_cast<uint8_t>(v);
        header[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put16(410, pairs);
    put16(408, 0x0707);
    // The table is written for 150 pairs at most. With `pairs` at 151 only the count is too large,
    // and no write goes past the 1024-byte header.
    for (uint32_t i = 0; i < pairs && i < 150; ++i) {
        // The high byte tells the halves apart, 0x01 for first values and 0x02 for second ones, so
        // a wrong order shows up in the comparison.
        put16(422 + 4 * i, static_cast<uint16_t>(0x100 + i));
        put16(424 + 4 * i, static_cast<uint16_t>(0x200 + i));
    }
    CDataBlock& block = gain.GetBlocks()[0];
    for (uint32_t i = 0; i < block.Length(); ++i) block.Data()[i] = static_cast<uint8_t>(0x40 + i);
    const std::string path = (root / "gain.tpl").string();
    EXPECT_EQ(gain.Save(path, true), 0);
    // Width 3 and height 2 in four bytes each, then the pair count and word 408 in two bytes each,
    // low byte first.
    expected = {3, 0, 0, 0, 2, 0, 0, 0, static_cast<uint8_t>(pairs), static_cast<uint8_t>(pairs >> 8), 7, 7};
    // Each value is 0x100 + i, low byte first; i stays below 256, so it never carries into the
    // high byte.
    for (uint32_t i = 0; i < pairs; ++i) expected.insert(expected.end(), {static_cast<uint8_t>(i), 0x01});
    for (uint32_t i = 0; i < pairs; ++i) expected.insert(expected.end(), {static_cast<uint8_t>(i), 0x02});
    for (uint32_t i = 0; i < block.Length(); ++i) expected.push_back(static_cast<uint8_t>(0x40 + i));
    return path;
}

TEST_F(Q2UpdateFileFormatsTest, GainLayout)
{
    // No pairs, a few, and the most the header can hold.
    for (uint16_t pairs : {uint16_t{0}, uint16_t{2}, uint16_t{150}}) {
        std::vector<uint8_t> expected;
        const std::string source = GainTemplate(m_root, pairs, expected);
        const fs::path target = m_root / "correction.gn";
        // 2 is the file type number of a gain template; the empty braces pass no defect export.
        ASSERT_EQ(ConvertTemplate(source, target.string(), 2, {}), fpd::kOk) << pairs;
        EXPECT_EQ(ReadFileAll(target), expected) << pairs;
    }
}

TEST_F(Q2UpdateFileFormatsTest, TemplateRefusals)
{
    std::vector<uint8_t> expected;
    // One pair more than allowed.
    const std::string gain = GainTemplate(m_root, 151, expected);
    const std::string target = (m_root / "out").string();
    EXPECT_EQ(ConvertTemplate(gain, target, 2, {}), fpd::kTemplateMismatch);
    // The same file is refused for its kind before its pair count is looked at, hence the other
    // code.
    EXPECT_EQ(ConvertTemplate(gain, target, 5, {}), fpd::kInvalidParamType);
    EXPECT_EQ(ConvertTemplate((m_root / "none").string(), target, 2, {}), fpd::kTemplateNotExist);
    const std::string good = GainTemplate(m_root, 2, expected);
    // No root is given, so the missing folders are not created and the write fails.
    EXPECT_EQ(ConvertTemplate(good, (m_root / "no/such/dir/out").string(), 2, {}), fpd::kOpenFileFailed);
}

// The panel-size check takes only a gain or defect template of its type's
// kind whose size is known on both sides; the rest is the conversion's to
// judge.
TEST_F(Q2UpdateFileFormatsTest, TemplateSizeAgainstThePanels)
{
    std::vector<uint8_t> expected;
    const std::string gain = GainTemplate(m_root, 1, expected); // 3 x 2
    std::string why;
    EXPECT_EQ(CheckTemplateSize(gain, 2, 3, 2, why), fpd::kOk);
    EXPECT_EQ(CheckTemplateSize(gain, 2, 4, 2, why), fpd::kTemplateMismatch);
    EXPECT_EQ(why, gain + " is a 3 x 2 template, the panel's images are 4 x 2");
    EXPECT_EQ(CheckTemplateSize(gain, 2, 3, 3, why), fpd::kTemplateMismatch);
    EXPECT_EQ(CheckTemplateSize(gain, 2, 0, 0, why), fpd::kOk) << "the panel's size not known";
    // The sizes differ as well, yet the result is kOk: a file of another kind is left for the
    // conversion to refuse.
    EXPECT_EQ(CheckTemplateSize(gain, 4, 4, 2, why), fpd::kOk) << "a gain template as a defect one";
    EXPECT_EQ(CheckTemplateSize(gain, 5, 4, 2, why), fpd::kOk) << "lag: no size check";
    EXPECT_EQ(CheckTemplateSize((m_root / "none").string(), 2, 4, 2, why), fpd::kOk);

    CDefectTemplateFile defect;
    // Three maps in one buffer: 6 bytes for 3 x 2 pixels, then 2, then 3. They start at offsets 0,
    // 6 and 8, as passed to Create.
    const std::vector<uint8_t> maps(3 * 2 + 2 + 3, 0);
    ASSERT_EQ(defect.Create(3, 2, maps.data(), maps.data() + 6, maps.data() + 8, nullptr), 0);
    const std::string defectPath = (m_root / "defect.dft").string();
    ASSERT_EQ(defect.Save(defectPath, true), 0);
    EXPECT_EQ(CheckTemplateSize(defectPath, 4, 3, 2, why), fpd::kOk);
    // Swapped sides have the same pixel count, so this fails unless width and height are each
    // compared.
    EXPECT_EQ(CheckTemplateSize(defectPath, 4, 2, 3, why), fpd::kTemplateMismatch);
    EXPECT_EQ(why, defectPath + " is a 3 x 2 template, the panel's images are 2 x 3");
}

// A gain template's data against its own size (3 x 2, one plane of 12
// bytes): one whole plane in block 0 goes, under any count at offset 410
// (0 included); less than one plane is refused with 15 by the check before
// a download, whether the panel's size is known or not, and by the
// conversion, which then writes nothing; both name the file, its size and
// its block's length.
struct GainDataRow {
    const char* name;
    // The count set in the header, independent of how much data block 0 really holds.
    uint16_t planes;
    uint32_t blockBytes;
    /// The reason after the path; null: the template goes.
    const char* reason;
};
// GoogleTest finds this by the row's namespace and prints the name; without it a failure would
// show the struct's raw bytes.
void PrintTo(const GainDataRow& row, std::ostream* os) { *os << row.name; }

class Q2GainData : public Q2UpdateFileFormatsTest, public testing::WithParamInterface<GainDataRow> {};

TEST_P(Q2GainData, OnlyAWholePlaneGoes)
{
    const GainDataRow& row = GetParam();
    CGainTemplateFile gain;
    // Zero cannot be used to ask for an empty block: GainTemplate passes 0 and gets one with data.
    // The "EmptyBlock" row therefore asks for 1 byte and has the block replaced below.
    ASSERT_EQ(gain.Create(3, 2, row.blockBytes != 0 ? row.blockBytes : 1), 0);
    if (row.blockBytes == 0) gain.GetBlocks()[0] = CDataBlock();
    gain.SetPlanes(row.planes);
    const std::string path = (m_root / "gain.tpl").string();
    ASSERT_EQ(gain.Save(path, true), 0);
    const fs::path target = m_root / "correction.gn";
    const int32_t code = row.reason != nullptr ? fpd::kTemplateMismatch : fpd::kOk;
    const std::string reason = row.reason != nullptr ? path + row.reason : "";
    // The panel's size once known and matching, once unknown. The outcome must be the same, since
    // the data is judged against the template's own size.
    for (const auto& [panelWidth, panelHeight] : {std::pair{3, 2}, std::pair{0, 0}}) {
        std::string why;
        EXPECT_EQ(CheckTemplateSize(path, 2, panelWidth, panelHeight, why), code) << panelWidth;
        // For rows that go, `reason` is empty, so this also checks that no text is left behind.
        EXPECT_EQ(why, reason) << panelWidth;
    }
    std::string why;
    EXPECT_EQ(ConvertTemplate(path, target.string(), 2, {}, &why), code);
    EXPECT_EQ(why, reason);
    // The target exists only after success, which shows that a refusal comes before anything is
    // written.
    EXPECT_EQ(fs::exists(target), row.reason == nullptr);
}
// One plane is 3 x 2 x 2 = 12 bytes, so 12 and 11 sit on either side of the limit.
// "PlanesBeyondTheBlock" claims 24 bytes' worth but still goes, because only one plane is
// required.
INSTANTIATE_TEST_SUITE_P(
    Rows, Q2GainData,
    testing::Values(GainDataRow{"OnePlane", 1, 12, nullptr},
                    GainDataRow{"PlanesBeyondTheBlock", 2, 12, nullptr},
                    GainDataRow{"CountOfZero", 0, 12, nullptr},
                    GainDataRow{"OneByteShort", 1, 11,
                                " is a 3 x 2 gain template whose block 0 holds 11 bytes, fewer than one plane's 12"},
                    GainDataRow{"EmptyBlock", 1, 0,
                                " is a 3 x 2 gain template whose block 0 holds 0 bytes, fewer than one plane's 12"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q2UpdateFileFormatsTest, LagLayout)
{
    CCommonTemplateFile lag;
    // Eight bytes, that is 2 x 2 pixels of 16 bits.
    const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(lag.SetImage(2, 2, pixels.data(), static_cast<uint32_t>(pixels.size())), 0);
    lag.SetFileType("lag");
    const std::string source = (m_root / "lag.tpl").string();
    ASSERT_EQ(lag.Save(source, true), 0);
    const fs::path target = m_root / "correction.lag";
    ASSERT_EQ(ConvertTemplate(source, target.string(), 5, {}), fpd::kOk);
    // The pixels start at 128. Width and height are 32-bit little-endian at offsets 0 and 4, so
    // setting their low bytes is enough.
    std::vector<uint8_t> expected(128, 0);
    expected[0] = 2;
    expected[4] = 2;
    expected.insert(expected.end(), pixels.begin(), pixels.end());
    EXPECT_EQ(ReadFileAll(target), expected);
    // A sound lag template is still refused when it is converted as a gain one.
    EXPECT_EQ(ConvertTemplate(source, target.string(), 2, {}), fpd::kInvalidParamType);
}

} // namespace

} // namespace q2
