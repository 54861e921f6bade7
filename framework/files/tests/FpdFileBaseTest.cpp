/*
 * Tests the common data file: a 1024-byte header followed by blocks, each a 16-byte head and a
 * payload. Expected files are assembled byte by byte with the support helpers and compared with
 * what a save writes, then read back through Load and ParseBuffer. A table of damaged inputs fixes
 * what the object holds after a failure, not just the result code. The saving tests check that a
 * refused or failed save leaves the target and the folder as they were, and which header fields
 * have changed by then.
 */
#include "fpd/FpdResult.h"
#include "framework/files/FpdFileBase.h"

#include <csignal>
#include <regex>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "framework/files/Scrambler.h"
#include "framework/files/tests/FileTestSupport.h"
#include "framework/util/ByteOrder.h"
#include "testing/DeadlockGuard.h"
#include "testing/TextChecks.h"

namespace {

class FpdFileBaseTest : public ScratchDirTest {};

// Reads a word straight from the header in memory, so a test can look at the block count at 396
// without saving first.
uint16_t HeaderU16(const CFpdFileBase& file, size_t offset)
{
    return ReadLe16(file.HeaderImage().data() + offset);
}

} // namespace

TEST_F(FpdFileBaseTest, NewObjectSavesTheBareHeader)
{
    CFpdFileBase file;
    const std::string path = PathOf("empty");
    ASSERT_EQ(file.SaveAs(path), 0);
    // Apart from the magic and the header size the bytes are zero, the time stamp included,
    // because SaveAs does not stamp.
    EXPECT_EQ(ReadBytes(path), MakeHeader("", 0, 0));
    EXPECT_EQ(file.GetMagic(), 0x4949);
    EXPECT_EQ(file.GetHeaderSize(), 1024u);
}

TEST_F(FpdFileBaseTest, PlainRoundTripUsesTheByteLayout)
{
    CFpdFileBase file;
    file.SetFileType("gain");
    file.SetShortText("short");
    file.SetLongText("long text");
    file.SetWord98(0x0102);
    file.SetWord398(0x0304);
    file.SetWord400(0x0506);
    file.SetWidth(640);
    file.SetHeight(480);
    file.HeaderImage()[500] = 0xAB; // the file kind's area is carried through
    // The lengths include an empty block, which is stored as a head alone, and odd sizes, which
    // show that payloads follow each other without padding.
    const std::vector<Bytes> payloads = {Bytes{}, Pattern(1), Pattern(12), Pattern(53), Pattern(300)};
    for (const Bytes& p : payloads)
        file.GetBlocks().emplace_back(p.data(), static_cast<uint32_t>(p.size()));

    const std::string path = PathOf("plain");
    ASSERT_EQ(file.SaveAs(path), 0);

    // Built from literal offsets rather than the setters, so a field that moved would show up even
    // if its getter and setter still agreed.
    Bytes expected = MakeFile("gain", payloads);
    PutText(expected, 100, "short");
    PutText(expected, 132, "long text");
    PutU16(expected, 98, 0x0102);
    PutU16(expected, 398, 0x0304);
    PutU16(expected, 400, 0x0506);
    PutU16(expected, 402, 640);
    PutU16(expected, 404, 480);
    expected[500] = 0xAB;
    EXPECT_EQ(ReadBytes(path), expected);
    // The data size counts the heads too: 80 bytes of heads and 366 of payload make 446.
    EXPECT_EQ(GetU32(expected, 392), 5u * 16 + 1 + 12 + 53 + 300);

    CFpdFileBase loaded;
    ASSERT_EQ(loaded.Load(path), 0);
    EXPECT_EQ(loaded.GetFileType(), "gain");
    EXPECT_EQ(loaded.GetShortText(), "short");
    EXPECT_EQ(loaded.GetLongText(), "long text");
    EXPECT_EQ(loaded.GetWord98(), 0x0102);
    EXPECT_EQ(loaded.GetWord398(), 0x0304);
    EXPECT_EQ(loaded.GetWord400(), 0x0506);
    EXPECT_EQ(loaded.GetWidth(), 640);
    EXPECT_EQ(loaded.GetHeight(), 480);
    EXPECT_EQ(loaded.HeaderImage()[500], 0xAB);
    ASSERT_EQ(loaded.GetBlocks().size(), payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i)
        EXPECT_EQ(BlockBytes(loaded.GetBlocks()[i]), payloads[i]) << "block " << i;
}

// Each length drives the scrambler differently. 12 gives 53 % 12 = 5 chunks of 2 bytes and a tail
// of 2; 54 gives 53 chunks of 1 byte and a tail of 1; 106 gives 53 chunks of 2 with no tail; 1000
// gives 53 chunks of 18 and a tail of 46.
TEST_F(FpdFileBaseTest, ScrambledRoundTripWithEveryAwkwardLength)
{
    // 1 and 53 divide the key length; 0 is never scrambled.
    const std::vector<Bytes> payloads = {Pattern(1, 5),  Bytes{},         Pattern(53, 9),  Pattern(12, 2),
                                         Pattern(54, 3), Pattern(106, 4), Pattern(1000, 6)};
    CFpdFileBase file;
    file.SetScrambled(1);
    for (const Bytes& p : payloads)
        file.GetBlocks().emplace_back(p.data(), static_cast<uint32_t>(p.size()));
    const std::string path = PathOf("scrambled");
    ASSERT_EQ(file.SaveAs(path), 0);

    // The object keeps plain payloads; the file holds scrambled ones.
    for (size_t i = 0; i < payloads.size(); ++i) {
        EXPECT_EQ(BlockBytes(file.GetBlocks()[i]), payloads[i]);
    }
    std::vector<Bytes> onDisk;
    for (const Bytes& p : payloads)
        onDisk.push_back(ScrambledCopy(p));
    const Bytes bytes = ReadBytes(path);
    EXPECT_EQ(bytes, MakeFile("", onDisk, 1));
    for (size_t i = 0; i < payloads.size(); ++i) {
        // An empty payload equals its scrambled form, so the check that scrambling changed
        // something leaves it out.
        if (!payloads[i].empty()) {
            EXPECT_NE(onDisk[i], payloads[i]) << "block " << i;
        }
    }

    CFpdFileBase loaded;
    ASSERT_EQ(loaded.Load(path), 0);
    // Load and ParseBuffer must undo the scrambling alike, so both results go through the same
    // checks.
    CFpdFileBase parsed;
    ASSERT_EQ(parsed.ParseBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    for (const CFpdFileBase* f : {&loaded, &parsed}) {
        EXPECT_EQ(f->GetScrambled(), 1);
        ASSERT_EQ(f->GetBlocks().size(), payloads.size());
        for (size_t i = 0; i < payloads.size(); ++i)
            EXPECT_EQ(BlockBytes(f->GetBlocks()[i]), payloads[i]) << "block " << i;
    }

    // And back out again: the same bytes.
    const std::string again = PathOf("again");
    // The keystream depends on nothing but the key and the length, and SaveAs keeps the stamp, so
    // a second save reproduces the file exactly.
    ASSERT_EQ(loaded.SaveAs(again), 0);
    EXPECT_EQ(ReadBytes(again), bytes);
}

// ---- malformed and edge inputs, through Load and through ParseBuffer ----

struct InputCase {
    const char* name;
    // A function rather than the bytes, so that the input is built when the test runs and not when
    // the table is set up.
    Bytes (*build)();
    int result;
    int blocksAfter;      // -1: the list from before the load
    const char* typeAfter; // "prior": the header from before the load
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

Bytes EmptyInput() { return {}; }
// 1023 bytes, one short of a header.
Bytes HeaderCutShort()
{
    Bytes header = MakeHeader("t", 0, 0);
    header.pop_back();
    return header;
}
// Announces 100 bytes of data with nothing behind the header.
Bytes DataSizePastTheEnd() { return MakeHeader("t", 0, 100); }
// In 32 bits 1024 + 0xFFFFFFFF wraps to 1023, which would seem to fit this 1024-byte input; the
// sum has to be made wider or avoided.
Bytes DataSizeAtTheLimit() { return MakeHeader("t", 0, 0xFFFFFFFF); }
Bytes ThreeAnnouncedTwoPresent()
{
    // The data size of 41 matches the two blocks present, so the loss is noticed only when the
    // third head is looked for.
    Bytes file = MakeHeader("t", 3, 2 * 16 + 4 + 5);
    AppendBlock(file, Pattern(4));
    AppendBlock(file, Pattern(5));
    return file;
}
Bytes BlockHeadCutShort()
{
    Bytes file = MakeHeader("t", 1, 0);
    file.resize(1024 + 8, 0);
    // The length field is present and 0, so the refusal must come from the 8 missing bytes of the
    // head and not from the payload length.
    PutU32(file, 1024, 0);
    return file;
}
Bytes PayloadPastTheEnd()
{
    Bytes file = MakeHeader("t", 1, 0);
    AppendBlock(file, Pattern(50));
    // Overwrites the true length of 50, so the head promises twice the bytes that follow.
    PutU32(file, 1024, 100);
    return file;
}
Bytes LargestLength()
{
    Bytes file = MakeHeader("t", 2, 0);
    AppendBlock(file, Pattern(3));
    AppendBlock(file, Pattern(3));
    // The second head starts at 1024 + 16 + 3. Its length added to a 32-bit position would wrap to
    // a small number, and the first block is expected to remain in the list.
    PutU32(file, 1024 + 19, 0xFFFFFFFF);
    return file;
}
Bytes TrailingBytes()
{
    Bytes file = MakeFile("t", {Pattern(7)});
    // The header still announces 23 bytes of data; the 100 extra ones are beyond it and do not
    // make the load fail.
    file.resize(file.size() + 100, 0xEE);
    return file;
}
Bytes NoMagic()
{
    Bytes file = MakeFile("t", {Pattern(3)});
    file[0] = 'X';
    file[1] = 'X';
    return file;
}
Bytes NoBlocks() { return MakeHeader("t", 0, 0); }
// The flag asks for unscrambling while there is nothing to unscramble, so zero lengths have to
// pass through that path.
Bytes ZeroLengthBlock() { return MakeFile("t", {Bytes{}, Bytes{}}, 1); }

// Takes the parameter through WithParamInterface because ScratchDirTest already derives from the
// Test class; TestWithParam would bring in a second one.
class FpdFileInputTest : public ScratchDirTest, public ::testing::WithParamInterface<InputCase> {
protected:
    // Gives the object a tag and a block of its own, so Check can tell data that was kept from
    // data that was replaced.
    void Prepare(CFpdFileBase& file)
    {
        file.SetFileType("prior");
        file.GetBlocks().emplace_back(Pattern(9).data(), 9u);
    }
    void Check(const CFpdFileBase& file, int result)
    {
        const InputCase& c = GetParam();
        EXPECT_EQ(result, c.result);
        if (c.blocksAfter < 0) {
            // Stops here on a wrong count, since the next line reads the first block.
            ASSERT_EQ(file.GetBlocks().size(), 1u);
            EXPECT_EQ(BlockBytes(file.GetBlocks()[0]), Pattern(9));
        } else {
            EXPECT_EQ(file.GetBlocks().size(), static_cast<size_t>(c.blocksAfter));
        }
        EXPECT_EQ(file.GetFileType(), c.typeAfter);
    }
};

TEST_P(FpdFileInputTest, Load)
{
    const Bytes bytes = GetParam().build();
    CFpdFileBase file;
    Prepare(file);
    const int result = file.Load(WriteBytes("input", bytes));
    Check(file, result);
}

TEST_P(FpdFileInputTest, ParseBuffer)
{
    const Bytes bytes = GetParam().build();
    CFpdFileBase file;
    Prepare(file);
    // A copy of exactly the input's size, so that a read past it shows up under the sanitizers.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(bytes.size(), 1)]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    const int result = file.ParseBuffer(exact.get(), static_cast<uint32_t>(bytes.size()));
    Check(file, result);
}

// The columns show how far a load gets. Below 1024 bytes nothing changes. With a whole header the
// new tag is taken over even if the data size is then refused, while the old blocks stay. Once
// block reading has begun the old list is gone, and the blocks read before the failure remain:
// two, none or one in the cases here.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FpdFileInputTest,
    ::testing::Values(InputCase{"Empty", EmptyInput, 16, -1, "prior"},
                      InputCase{"HeaderCutShort", HeaderCutShort, 16, -1, "prior"},
                      InputCase{"DataSizePastTheEnd", DataSizePastTheEnd, 16, -1, "t"},
                      InputCase{"DataSizeAtTheLimit", DataSizeAtTheLimit, 16, -1, "t"},
                      InputCase{"ThreeAnnouncedTwoPresent", ThreeAnnouncedTwoPresent, 16, 2, "t"},
                      InputCase{"BlockHeadCutShort", BlockHeadCutShort, 16, 0, "t"},
                      InputCase{"PayloadPastTheEnd", PayloadPastTheEnd, 16, 0, "t"},
                      InputCase{"LargestLength", LargestLength, 16, 1, "t"},
                      InputCase{"TrailingBytesIgnored", TrailingBytes, 0, 1, "t"},
                      InputCase{"MagicNotTested", NoMagic, 0, 1, "t"},
                      InputCase{"NoBlocks", NoBlocks, 0, 0, "t"},
                      InputCase{"ZeroLengthBlocksScrambled", ZeroLengthBlock, 0, 2, "t"}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

TEST_F(FpdFileBaseTest, LoadRefusesWhatCannotBeOpened)
{
    CFpdFileBase file;
    file.SetFileType("prior");
    EXPECT_EQ(file.Load(PathOf("missing")), fpd::kOpenFileFailed);
    EXPECT_EQ(file.Load(dir.string()), fpd::kOpenFileFailed);
    EXPECT_EQ(file.Load(""), fpd::kOpenFileFailed);
    // Opening comes before any change to the object, so the earlier tag survives all three
    // failures.
    EXPECT_EQ(file.GetFileType(), "prior");
}

TEST_F(FpdFileBaseTest, LoadRefusesAFifoAndADeviceWithoutWaiting)
{
    CFpdFileBase file;
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end; a plain
    // open and read would hang on either one.
    ASSERT_EQ(::mkfifo(PathOf("VtMap").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", PathOf("Gain").c_str()), 0);
    RunOrReportDeadlock([&] {
        EXPECT_EQ(file.Load(PathOf("VtMap")), fpd::kOpenFileFailed);
        EXPECT_EQ(file.Load(PathOf("Gain")), fpd::kOpenFileFailed);
    });
}

TEST_F(FpdFileBaseTest, ParseBufferTakesTheLengthAsSigned)
{
    const Bytes bytes = MakeHeader("t", 0, 0);
    CFpdFileBase file;
    // As a signed 32-bit number this length is negative. The buffer has only 1024 bytes, so the
    // refusal has to come before any read based on the length.
    EXPECT_EQ(file.ParseBuffer(bytes.data(), 0x80000000u), fpd::kInvalidFileFormat);
    EXPECT_EQ(file.ParseBuffer(nullptr, 2048), fpd::kInvalidFileFormat);
    EXPECT_EQ(file.GetFileType(), "");
}

// ---- header texts ----

TEST_F(FpdFileBaseTest, TextLongerThanItsFieldKeepsItsFirstBytes)
{
    CFpdFileBase file;
    file.SetWord98(0x4141); // "AA" right after the type field
    file.SetFileType(std::string(70, 'x'));
    EXPECT_EQ(file.GetFileType(), std::string(64, 'x'));
    // The last byte of the field at 34 to 97. A full field has no terminator, and word 98 follows
    // at once, so reading and writing both have to stop at 64.
    EXPECT_EQ(file.HeaderImage()[34 + 63], 'x');
    EXPECT_EQ(file.GetWord98(), 0x4141);

    file.SetShortText(std::string(40, 's'));
    file.SetLongText(std::string(300, 'l'));
    EXPECT_EQ(file.GetShortText(), std::string(32, 's'));
    EXPECT_EQ(file.GetLongText(), std::string(256, 'l'));

    file.SetFileType("vt");
    EXPECT_EQ(file.GetFileType(), "vt");
    // The byte behind the shorter text must be cleared, or the old x's would still be read as part
    // of the tag.
    EXPECT_EQ(file.HeaderImage()[34 + 2], 0);
}

TEST_F(FpdFileBaseTest, FullTimeStampFieldIsReadWithinItsWidth)
{
    Bytes bytes = MakeHeader("77", 0, 0); // the type field follows the stamp without a gap
    // These 32 characters fill the field from 2 to 33 with no terminator. Reading on into the tag
    // "77" would turn the fraction into 177 instead of 1.
    PutText(bytes, 2, "2021-03-04 05:06:07.000000000001");
    CFpdFileBase file;
    ASSERT_EQ(file.Load(WriteBytes("stamp", bytes)), 0);
    const DBTimeStamp t = file.GetTimeStamp();
    EXPECT_EQ(t.year, 2021);
    EXPECT_EQ(t.second, 7);
    EXPECT_EQ(t.millisecond, 1);
}

TEST_F(FpdFileBaseTest, SaveWithStampWritesTheLocalTime)
{
    CFpdFileBase file;
    DBTimeStamp old;
    old.year = 1999;
    old.month = 1;
    old.day = 2;
    // An old date makes it visible which kind of save replaces the stamp.
    file.SetTimeStamp(old);
    EXPECT_EQ(file.GetTimeStamp().year, 1999);

    const std::string plainPath = PathOf("as");
    ASSERT_EQ(file.SaveAs(plainPath), 0);
    const Bytes plain = ReadBytes(plainPath);
    // 23 characters and the terminator, taken from offsets 2 to 25; SaveAs writes the stamp that
    // was set.
    EXPECT_EQ(std::string(plain.begin() + 2, plain.begin() + 26), std::string("1999-01-02 00:00:00.000") + '\0');

    const std::string stampedPath = PathOf("stamped");
    ASSERT_EQ(file.Save(stampedPath, true), 0);
    const Bytes stamped = ReadBytes(stampedPath);
    const std::string text(stamped.begin() + 2, stamped.begin() + 25);
    // The clock's value cannot be known in advance, so the form is checked here and the year below
    // is only given a lower bound.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"))) << text;
    EXPECT_EQ(stamped[25], 0);
    EXPECT_GE(file.GetTimeStamp().year, 2024);
}

// ---- saving ----

TEST_F(FpdFileBaseTest, SaveReplacesAnExistingFile)
{
    // Much longer than the new file of 1050 bytes, so an overwrite without replacement would leave
    // old bytes at the end.
    const std::string path = WriteBytes("target", Bytes(5000, 0x77));
    CFpdFileBase file;
    file.GetBlocks().emplace_back(Pattern(10).data(), 10u);
    ASSERT_EQ(file.SaveAs(path), 0);
    EXPECT_EQ(ReadBytes(path), MakeFile("", {Pattern(10)}));
    EXPECT_EQ(Listing(), std::vector<std::string>{"target"});
}

TEST_F(FpdFileBaseTest, SaveUnderARegularFileCannotOpen)
{
    const std::string parent = WriteBytes("plainfile", Bytes(3, 1));
    CFpdFileBase file;
    // Two blocks, so the count at 396 would turn from 0 to 2 if the header were updated before the
    // open failed.
    file.GetBlocks().resize(2);
    EXPECT_EQ(file.Save(parent + "/VtMap", true), fpd::kOpenFileFailed);
    // Nothing of the header changed.
    EXPECT_EQ(HeaderU16(file, 396), 0);
    EXPECT_EQ(file.GetTimeStamp().year, 0);
    EXPECT_EQ(ReadBytes(parent), Bytes(3, 1));
}

TEST_F(FpdFileBaseTest, SaveOverADirectoryIsRefusedAndLeavesNoTemporary)
{
    // Only a regular file is replaced: a folder at the name is refused
    // before anything is written.
    boost::filesystem::create_directory(dir / "VtMap");
    CFpdFileBase file;
    file.GetBlocks().emplace_back(Pattern(10).data(), 10u);
    EXPECT_EQ(file.SaveAs(PathOf("VtMap")), fpd::kOpenFileFailed);
    // The path appears twice because the message names first the target and then the obstacle,
    // which can be a folder further up.
    EXPECT_EQ(file.SaveError(), "refused to write " + PathOf("VtMap") + ": " + PathOf("VtMap") + " is a folder");
    EXPECT_TRUE(boost::filesystem::is_directory(dir / "VtMap"));
    EXPECT_EQ(Listing(), std::vector<std::string>{"VtMap"});
}

// A save confined to a work directory ("work", reached through a link of
// its own) makes the missing folders on the way, and refuses a link planted
// at a folder below the work directory or at the file: nothing reaches the
// folder outside, and the refusal names the link.
TEST_F(FpdFileBaseTest, SaveBelowTheWorkDirectoryWritesThroughNoLink)
{
    boost::filesystem::create_directories(dir / "real" / "sub");
    boost::filesystem::create_directories(dir / "outside");
    // The work directory itself may be reached through a link; the links made next lie below it
    // and must be refused.
    boost::filesystem::create_directory_symlink(dir / "real", dir / "work");
    boost::filesystem::create_directory_symlink(dir / "outside", dir / "real" / "sub" / "linked");
    // Points to a file that does not exist, so writing through it would create one in the outside
    // folder.
    boost::filesystem::create_symlink(dir / "outside" / "file.tpl", dir / "real" / "sub" / "file.tpl");
    const std::string root = PathOf("work") + "/";
    CFpdFileBase file;
    file.GetBlocks().emplace_back(Pattern(10).data(), 10u);
    // Confines later saves to this folder; the same paths are then judged link by link below it.
    file.SetSaveRoot(root);

    ASSERT_EQ(file.Save(root + "sub/new/deeper/a.tpl", true), 0) << file.SaveError();
    EXPECT_EQ(ReadBytes(PathOf("real/sub/new/deeper/a.tpl")).size(), 1024u + 16u + 10u);

    EXPECT_EQ(file.Save(root + "sub/linked/a.tpl", true), fpd::kOpenFileFailed);
    EXPECT_EQ(file.SaveError(), "refused to write " + root + "sub/linked/a.tpl: " + PathOf("work") +
                                    "/sub/linked is a symbolic link");
    // The link is now in the middle of the path. Making the missing folder "more" before checking
    // would already create something outside.
    EXPECT_EQ(file.Save(root + "sub/linked/more/a.tpl", true), fpd::kOpenFileFailed);
    EXPECT_EQ(file.SaveAs(root + "sub/file.tpl"), fpd::kOpenFileFailed);
    EXPECT_TRUE(Contains(file.SaveError(), "is a symbolic link")) << file.SaveError();
    // Covers all three refused saves at once: neither a file nor a folder got through.
    EXPECT_TRUE(boost::filesystem::is_empty(dir / "outside"));
}

TEST_F(FpdFileBaseTest, FailedWriteKeepsThePreviousFileWhole)
{
    const Bytes previous = MakeFile("old", {Pattern(100)});
    const std::string path = WriteBytes("template", previous);
    CFpdFileBase file;
    // 64 KiB of zeros, far above the 4096-byte limit set below, so the write fails partway.
    file.GetBlocks().emplace_back(CDataBlock(64 * 1024));

    // A file-size limit makes the write itself fail, whoever runs the test.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process; when it is ignored, the write returns the error
    // "File too large" instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, because an ordinary user could not raise a lowered hard
    // limit again.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = file.SaveAs(path);
    // The limit and the handler are put back before any check, so later output and tests are not
    // affected.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result, 37);
    // The temporary file is the target's name, ".tmp" and a suffix of its own.
    EXPECT_EQ(file.SaveError().rfind("cannot write " + path + ".tmp.", 0), 0u) << file.SaveError();
    EXPECT_TRUE(Contains(file.SaveError(), ": File too large")) << file.SaveError();
    // The new bytes go to a temporary file, so the failed write has not touched the target, and
    // the listing below shows that the temporary is gone.
    EXPECT_EQ(ReadBytes(path), previous);
    EXPECT_EQ(Listing(), std::vector<std::string>{"template"});
    // The header was brought up to date before the write.
    EXPECT_EQ(HeaderU16(file, 396), 1);
    // One 16-byte head plus the payload, set although no file was produced.
    EXPECT_EQ(file.GetDataSize(), 16u + 64 * 1024);
}

TEST_F(FpdFileBaseTest, SaveRefusesMoreBlocksThanTheCountHolds)
{
    CFpdFileBase file;
    // One more than a u16 can hold: the count would be stored as 0 and the file would read back as
    // empty.
    file.GetBlocks().resize(65536);
    const std::string path = PathOf("many");
    EXPECT_EQ(file.SaveAs(path), fpd::kInvalidFileFormat);
    EXPECT_FALSE(boost::filesystem::exists(path));
    EXPECT_EQ(HeaderU16(file, 396), 0);

    EXPECT_EQ(file.SaveError(), "cannot save " + path + ": its blocks do not fit the file's header");

    // The largest count that fits is accepted, and a successful save clears the earlier error
    // text.
    file.GetBlocks().resize(65535);
    ASSERT_EQ(file.SaveAs(path), 0);
    EXPECT_EQ(file.SaveError(), "");
    EXPECT_EQ(boost::filesystem::file_size(path), 1024u + 65535u * 16);
    CFpdFileBase loaded;
    ASSERT_EQ(loaded.Load(path), 0);
    EXPECT_EQ(loaded.GetBlocks().size(), 65535u);
}

// ---- properties ----

TEST_F(FpdFileBaseTest, PropertiesReadAndWriteTheirFields)
{
    CFpdFileBase file;
    EXPECT_EQ(file.Magic.Get(), 0x4949);
    // Assignment and Set are two ways to the same setter; the getters below confirm that both
    // reach the header.
    file.Width = 1024;
    file.Height.Set(768);
    file.FileType = "defect";
    file.Scrambled = 1;
    EXPECT_EQ(file.GetWidth(), 1024);
    EXPECT_EQ(file.Height.Get(), 768);
    EXPECT_EQ(file.GetFileType(), "defect");
    EXPECT_EQ(HeaderU16(file, 1022), 1);

    DBTimeStamp t;
    t.year = 2022;
    t.millisecond = 5;
    file.TimeStamp = t;
    EXPECT_EQ(file.TimeStamp.GetCopy().year, 2022);
    EXPECT_EQ(file.TimeStamp.GetCopy().millisecond, 5);

    // Get hands out the list itself, not a copy, so resizing it changes the file object.
    file.Blocks.Get().resize(3);
    EXPECT_EQ(file.GetBlocks().size(), 3u);
    std::vector<CDataBlock> other;
    try {
        // Blocks are changed through the reference from Get; Set throws because the property has
        // no setter.
        file.Blocks.Set(other);
        FAIL() << "Blocks has no setter";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "property no setter");
    }
    // A property not tied to an object throws on reading rather than returning a default value.
    CPropertyT<int> unbound;
    EXPECT_THROW(unbound.Get(), std::runtime_error);
}
