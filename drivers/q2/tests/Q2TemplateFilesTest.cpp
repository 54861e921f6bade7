// The conversion of template files uploaded from the panel and the
// unpacking of "custom files" containers, on a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "drivers/q2/services/Q2TemplateFiles.h"
#include "framework/files/DefectTemplateFile.h"
#include "framework/files/FpdFileBase.h"
#include "framework/files/GainTemplateFile.h"
#include "framework/util/ByteOrder.h"
#include "testing/TestWorkDir.h"

namespace q2 {

namespace {

// A file that can't be opened gives an empty vector, not a failure, so callers compare contents or
// check existence separately.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads two little-endian bytes from the file's header image; the offset must leave room for both.
uint16_t HeaderU16(const CFpdFileBase& file, uint32_t offset)
{
    return ReadLe16(file.HeaderImage().data() + offset);
}

/// A file in the driver's format with `blocks`, as bytes.
std::vector<uint8_t> Container(const std::string& folder, const std::string& type, const std::vector<std::string>& blocks)
{
    CFpdFileBase file;
    file.SetFileType(type);
    // The length comes from the string's size, so an embedded NUL stays in the block and no
    // terminator is added.
    for (const std::string& b : blocks) file.GetBlocks().emplace_back(b.data(), static_cast<uint32_t>(b.size()));
    const std::string path = folder + "/container.bin";
    EXPECT_EQ(file.Save(path, false), 0);
    std::vector<uint8_t> bytes = ReadAll(path);
    // Removed so that the scratch folder holds only what the code under test writes.
    std::filesystem::remove(path);
    return bytes;
}

// `written` is kept apart from `result` because a result of 0 doesn't imply a file: the type 1 row
// returns 0 and writes nothing.
struct ConvertCase {
    const char* name;
    int type;
    std::vector<uint8_t> data;
    int width;
    int height;
    int result;
    bool written;
};

// Lets googletest print a failing row by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ConvertCase& c) { return out << c.name; }

// Builds a raw gain upload: 12 bytes of header, two lists of `planes` 16-bit values, then the
// pixels. The plane count sits little-endian at bytes 8 and 9, and the value 7 at 10 and 11. `cut`
// takes bytes off the end while the header still announces the full plane count, which is how a
// list comes to run past the data.
std::vector<uint8_t> Gain(uint16_t planes, size_t pixelBytes, size_t cut = 0)
{
    std::vector<uint8_t> data(12 + 4u * planes + pixelBytes, 0x11);
    data[8] = static_cast<uint8_t>(planes & 0xFF);
    data[9] = static_cast<uint8_t>(planes >> 8);
    data[10] = 7;
    data[11] = 0;
    data.resize(data.size() - cut);
    return data;
}

class ConvertTable : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTable, ResultAndFile)
{
    const ConvertCase& c = GetParam();
    TestWorkDir dir;
    const std::string path = dir.File("out.tpl");
    EXPECT_EQ(ConvertHwTemplateFile(72, c.type, path, c.data.data(), static_cast<int>(c.data.size()), c.width, c.height),
              c.result);
    EXPECT_EQ(std::filesystem::exists(path), c.written);
}

// The short rows sit at the limits. With 10 planes the first list ends at 12 + 20 = 32 and the
// second at 52: cutting 21 of 52 bytes leaves 31 and gives -12, cutting 1 leaves 51 and gives -13.
// The defect rows differ by a single byte, 31 against 32. The bad-size rows reuse the data of the
// good ones with width 0, so only the size can cause the refusal.
INSTANTIATE_TEST_SUITE_P(
    Uploads, ConvertTable,
    ::testing::Values(ConvertCase{"GainTooShort", 2, std::vector<uint8_t>(19, 0), 4, 4, -10, false},
                      ConvertCase{"GainFirstListPastEnd", 2, Gain(10, 0, 21), 4, 4, -12, false},
                      ConvertCase{"GainSecondListPastEnd", 2, Gain(10, 0, 1), 4, 4, -13, false},
                      ConvertCase{"GainBadSize", 2, Gain(2, 32), 0, 4, -11, false},
                      ConvertCase{"Gain", 2, Gain(2, 32), 4, 4, 0, true},
                      ConvertCase{"DefectTooShort", 4, std::vector<uint8_t>(8 + 16 + 4 + 3, 0), 4, 4, -20, false},
                      ConvertCase{"Defect", 4, std::vector<uint8_t>(8 + 16 + 4 + 4, 0), 4, 4, 0, true},
                      ConvertCase{"LagTooShort", 5, std::vector<uint8_t>(128, 0), 4, 4, -30, false},
                      ConvertCase{"LagBadSize", 5, std::vector<uint8_t>(160, 0), 0, 4, -31, false},
                      ConvertCase{"Lag", 5, std::vector<uint8_t>(160, 0), 4, 4, 0, true},
                      ConvertCase{"RawOffsetIsNotConverted", 1, std::vector<uint8_t>(64, 0), 4, 4, 0, false}),
    [](const ::testing::TestParamInfo<ConvertCase>& info) { return std::string(info.param.name); });

// The sizes are positive, so the null pointer alone decides the result.
TEST(TemplateFilesTest, NoDataIsMinusOne)
{
    EXPECT_EQ(ConvertHwTemplateFile(72, 2, "/nonexistent/x", nullptr, 100, 4, 4), -1);
    EXPECT_EQ(UnpackCustomFiles("/nonexistent", nullptr, 2000), -1);
}

TEST(TemplateFilesTest, GainHeaderCarriesPlanesPairsAndProduct)
{
    TestWorkDir dir;
    std::vector<uint8_t> data = Gain(2, 32);
    // Only the low bytes are set; the 0x11 fill stays as the high byte, so the header must show
    // 0x1134 and 0x1156. With two planes the second list starts at 12 + 2 * 2 = 16.
    data[12] = 0x34; // first list, plane 0
    data[16] = 0x56; // second list, plane 0
    const std::string path = dir.File("gain.tpl");
    ASSERT_EQ(ConvertHwTemplateFile(72, 2, path, data.data(), static_cast<int>(data.size()), 4, 4), 0);
    CGainTemplateFile file;
    ASSERT_EQ(file.Load(path), 0);
    EXPECT_EQ(file.GetPlanes(), 2);
    EXPECT_EQ(HeaderU16(file, 408), 7);
    EXPECT_EQ(HeaderU16(file, 422), 0x1134);
    EXPECT_EQ(HeaderU16(file, 424), 0x1156);
    // The first argument of the conversion, 72, ends up in the header as well.
    EXPECT_EQ(HeaderU16(file, 398), 72);
    // 4 x 4 pixels of two bytes each; the header and both lists are not part of the block.
    ASSERT_EQ(file.GetBlocks()[0].Length(), 32u);
}

TEST(TemplateFilesTest, DriverFormatDefectDropsItsTextBlockOnlyWhenEqual)
{
    TestWorkDir dir;
    // Block 4 is the text; block 5 starts like it but is longer, block 6 is equal.
    const std::vector<uint8_t> data =
        Container(dir.Path(), "defect", {"pix", "r", "c", "f", "text", "text and more", "text"});
    const std::string path = dir.File("defect.dft");
    ASSERT_EQ(ConvertHwTemplateFile(72, 4, path, data.data(), static_cast<int>(data.size()), 4, 4), 0);
    const std::vector<uint8_t> text = ReadAll(dir.File("defect.txt"));
    EXPECT_EQ(std::string(text.begin(), text.end()), "text");
    CFpdFileBase saved;
    ASSERT_EQ(saved.Load(path), 0);
    // Seven blocks lose the text at index 4 and its equal at index 6. The longer one moves down to
    // index 4 with its 13 characters, which shows that a common prefix is not enough to drop a
    // block.
    ASSERT_EQ(saved.GetBlocks().size(), 5u);
    EXPECT_EQ(saved.GetBlocks()[4].Length(), 13u);
}

struct TextPathCase {
    const char* path;
    const char* text;
};
class DefectTextPathTable : public ::testing::TestWithParam<TextPathCase> {};

TEST_P(DefectTextPathTable, StaysInTheTemplatesFolder)
{
    EXPECT_EQ(DefectTextPath(GetParam().path), GetParam().text);
}

// A three-letter extension is replaced, but only in the last path component and after a non-empty
// stem; otherwise ".txt" is appended. A template already ending in .txt gets a second one, so the
// text never overwrites its own template. Both slash kinds end a folder name.
INSTANTIATE_TEST_SUITE_P(Paths, DefectTextPathTable,
                         ::testing::Values(TextPathCase{"x/defect.dft", "x/defect.txt"},
                                           TextPathCase{"d/ab", "d/ab.txt"},
                                           TextPathCase{"ab", "ab.txt"},
                                           TextPathCase{"x/defect.txt", "x/defect.txt.txt"},
                                           TextPathCase{"x/defect.tmpl", "x/defect.tmpl.txt"},
                                           TextPathCase{"x/.dft", "x/.dft.txt"},
                                           TextPathCase{"a.bcd/ef", "a.bcd/ef.txt"},
                                           TextPathCase{"a.b\\cd", "a.b\\cd.txt"},
                                           TextPathCase{"x\\defect.dft", "x\\defect.txt"}));

TEST(TemplateFilesTest, CustomFilesAreWrittenIntoTheFolder)
{
    TestWorkDir dir;
    std::filesystem::create_directories(dir.File("out"));
    // An older file of the same name must be replaced, not kept or appended to.
    std::ofstream(dir.File("out/a.bin")) << "old";
    // Blocks come in groups of three, the first being the file name and the second its content.
    const std::vector<uint8_t> data = Container(dir.Path(), "custom files", {"a.bin", "new content", "x"});
    EXPECT_EQ(UnpackCustomFiles(dir.File("out"), data.data(), static_cast<int>(data.size())), 0);
    const std::vector<uint8_t> written = ReadAll(dir.File("out/a.bin"));
    EXPECT_EQ(std::string(written.begin(), written.end()), "new content");
}

class UnsafeNames : public ::testing::TestWithParam<std::string> {};

// The bad name is in the second group, so a missing ok.bin proves that names are checked before
// the first file is written.
TEST_P(UnsafeNames, ContainerIsRefusedWithNothingWritten)
{
    TestWorkDir dir;
    // Unpacking one level down keeps the target of "../x" inside the scratch folder, where the
    // last check can look for it.
    std::filesystem::create_directories(dir.File("out/sub"));
    const std::vector<uint8_t> data =
        Container(dir.Path(), "custom files", {"ok.bin", "first", "y", GetParam(), "payload", "z"});
    EXPECT_EQ(UnpackCustomFiles(dir.File("out/sub"), data.data(), static_cast<int>(data.size())), -2);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/sub/ok.bin")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/x")));
}

// The explicit length 3 keeps the NUL inside the last name; a plain literal would end at "a".
INSTANTIATE_TEST_SUITE_P(Names, UnsafeNames,
                         ::testing::Values("../x", "/tmp/x", "a/b", "", ".", "..", "a\\b", std::string("a\0b", 3)));

TEST(TemplateFilesTest, ContainerShapesAreChecked)
{
    TestWorkDir dir;
    // Three blocks make a complete group, so the type alone is wrong here.
    const std::vector<uint8_t> wrongType = Container(dir.Path(), "defect", {"a", "b", "c"});
    EXPECT_EQ(UnpackCustomFiles(dir.Path(), wrongType.data(), static_cast<int>(wrongType.size())), -2);
    const std::vector<uint8_t> notGroups = Container(dir.Path(), "custom files", {"a", "b"});
    EXPECT_EQ(UnpackCustomFiles(dir.Path(), notGroups.data(), static_cast<int>(notGroups.size())), -2);
    // A container that lost its tail is refused whole, leaving no partial a.bin.
    std::vector<uint8_t> cut = Container(dir.Path(), "custom files", {"a.bin", std::string(600, 'q'), "c"});
    cut.resize(cut.size() - 100);
    EXPECT_EQ(UnpackCustomFiles(dir.Path(), cut.data(), static_cast<int>(cut.size())), -2);
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.bin")));
    // These 1024 bytes count as nothing to unpack and give 0, unlike the malformed containers
    // above.
    const std::vector<uint8_t> small(1024, 'I');
    EXPECT_EQ(UnpackCustomFiles(dir.Path(), small.data(), static_cast<int>(small.size())), 0);
}

TEST(TemplateFilesTest, PlainFileNames)
{
    EXPECT_TRUE(IsPlainFileName("a.bin"));
    // Leading dots are allowed; the refused names are exactly "." and "..", not names that start
    // like them.
    EXPECT_TRUE(IsPlainFileName("..a"));
    EXPECT_FALSE(IsPlainFileName("a/"));
}

} // namespace

} // namespace q2
