// Command invocation through IDetector: the parameter checks, the outcome
// lines, the command lists, the "VtMap" commands and the temporary defect
// file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "catalogue/CatalogueIds.h"
#include "detector/tests/SharedDetectorFixture.h"
#include "detector/tests/TestDetector.h"
#include "fpd/FpdResult.h"
#include "framework/files/tests/FileTestSupport.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/DeadlockGuard.h"
#include "testing/EventRecorder.h"
#include "testing/PlantedFolder.h"
#include "testing/ScratchTmpfs.h"
#include "testing/ShortFolderPath.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/TestWorkDir.h"
#include "testing/TextChecks.h"

namespace {

// Zeroes the whole struct first, so the block pointer and length stay null and 0 in a value
// parameter.
FpdParam Value(const FpdAttrValue& value)
{
    FpdParam param{};
    param.kind = FpdParamKind_Value;
    param.value = value;
    return param;
}

// Stores the pointer and does not copy the bytes, so the caller's buffer must outlive the Invoke
// call. Neither a null pointer nor a negative length is checked here, which lets the table build
// refused blocks.
FpdParam Block(void* data, int32_t length)
{
    FpdParam param{};
    param.kind = FpdParamKind_Block;
    param.block = data;
    param.blockLength = length;
    return param;
}

// Starts from a well-formed integer parameter and changes nothing but the kind, so a refusal can
// be put down to the kind. Kind 5 in the table is answered with kInvalidParamType.
FpdParam OfKind(int32_t kind)
{
    FpdParam param = Value(MakeIntValue(1));
    param.kind = kind;
    return param;
}

// Static storage, because the case table below keeps this address in its parameters for the whole
// run.
uint8_t g_block[16];

// One call of Invoke and what must come of it. With nullArray set the test passes a null array but
// still the size of params as the count, so the call gets past the count check and meets the null
// check. driverResult is what the test driver is told to answer; expected is what Invoke must
// return.
struct InvokeCase {
    const char* name;
    int32_t cmdId;
    std::vector<FpdParam> params;
    bool nullArray;
    int32_t driverResult;
    int32_t expected;
    // The command as the start line prints it. An id that the catalogue lacks appears as its
    // number, which is why the first case has "9999" here.
    const char* cmdName;
    const char* logLine;
    // False for the cases that Invoke must refuse by itself; the test then demands that the
    // driver's call list has not grown.
    bool reachesDriver;
};

// googletest finds this overload by the argument's namespace and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const InvokeCase& c, std::ostream* os) { *os << c.name; }

// The refused cases come first, then the ones the driver answers. A zero-length block with a
// non-null pointer is passed on (BlocksReachTheDriver), while a null pointer with length 0 is
// refused (NullBlock). ParamIndex counts from 0: in SecondParameterOutOfRange the text at index 0
// passes and 256 at index 1 is reported. An error code that has no catalogue entry is still
// returned as it is, with an empty description in the log.
const InvokeCase kInvokeCases[] = {
    {"UnknownCommand", 9999, {}, false, fpd::kOk, fpd::kNotFound, "9999",
     "Invoke failed, Command can not be found, Cmd = 9999", false},
    {"CountMismatch", 1, {}, false, fpd::kOk, fpd::kInvalidParamCount, "Cmd_SetLogLevel",
     "Invoke failed, Parameter count not match, Cmd = Cmd_SetLogLevel", false},
    {"NullArray", 1, {Value(MakeIntValue(1))}, true, fpd::kOk, fpd::kInvalidParamValue, "Cmd_SetLogLevel",
     "Invoke failed, Parameter can not be null, Cmd = Cmd_SetLogLevel", false},
    {"FloatForInt", 1, {Value(MakeFloatValue(1))}, false, fpd::kOk, fpd::kInvalidParamType, "Cmd_SetLogLevel",
     "Invoke failed, Parameter type not match, Cmd = Cmd_SetLogLevel, ParamIndex = 0", false},
    {"LogLevelOutsideEnumeration", 1, {Value(MakeIntValue(5))}, false, fpd::kOk, fpd::kInvalidParamValue,
     "Cmd_SetLogLevel", "Invoke failed, Parameter value is invalid, Cmd = Cmd_SetLogLevel, ParamIndex = 0", false},
    {"BlockForValueParameter", 1, {Block(g_block, 4)}, false, fpd::kOk, fpd::kInvalidParamType, "Cmd_SetLogLevel",
     "Invoke failed, Parameter type not match, Cmd = Cmd_SetLogLevel, ParamIndex = 0", false},
    {"UnknownKind", 1, {OfKind(5)}, false, fpd::kOk, fpd::kInvalidParamType, "Cmd_SetLogLevel",
     "Invoke failed, Parameter type not match, Cmd = Cmd_SetLogLevel, ParamIndex = 0", false},
    {"ValueForBlockParameter", 2005, {Value(MakeIntValue(0))}, false, fpd::kOk, fpd::kInvalidParamType, "Cmd_ReadVtMap",
     "Invoke failed, Parameter type not match, Cmd = Cmd_ReadVtMap, ParamIndex = 0", false},
    {"NullBlock", 2006, {Block(nullptr, 0)}, false, fpd::kOk, fpd::kInvalidParamValue, "Cmd_WriteVtMap",
     "Invoke failed, Parameter value is invalid, Cmd = Cmd_WriteVtMap, ParamIndex = 0", false},
    {"NegativeBlockLength", 2035, {Block(g_block, 4), Block(g_block, -1)}, false, fpd::kOk, fpd::kInvalidParamValue,
     "Cmd_WriteCustomROM",
     "Invoke failed, Parameter value is invalid, Cmd = Cmd_WriteCustomROM, ParamIndex = 1", false},
    {"SecondParameterOutOfRange", 3008, {Value(MakeTextValue("/data")), Value(MakeIntValue(256))}, false, fpd::kOk,
     fpd::kInvalidParamValue, "Cmd_LoadTemporaryDefectFile",
     "Invoke failed, Parameter value is invalid, Cmd = Cmd_LoadTemporaryDefectFile, ParamIndex = 1", false},
    {"DriverDone", 1, {Value(MakeIntValue(2))}, false, fpd::kOk, fpd::kOk, "Cmd_SetLogLevel",
     "Invoke completed, Cmd = Cmd_SetLogLevel", true},
    {"DriverPending", 2, {}, false, fpd::kPending, fpd::kPending, "Cmd_Connect",
     "Invoke returned, Cmd = Cmd_Connect, Task is pending", true},
    {"DriverError", 2, {}, false, fpd::kDetBusy, fpd::kDetBusy, "Cmd_Connect",
     "Invoke failed, Cmd = Cmd_Connect, ErrorCode = '1007', ErrorDescription: \"Fpd busy\"\n", true},
    {"DriverErrorNotInCatalogue", 2, {}, false, 99999, 99999, "Cmd_Connect",
     "Invoke failed, Cmd = Cmd_Connect, ErrorCode = '99999', ErrorDescription: \n", true},
    {"BlocksReachTheDriver", 2035, {Block(g_block, 16), Block(g_block, 0)}, false, fpd::kOk, fpd::kOk,
     "Cmd_WriteCustomROM", "Invoke completed, Cmd = Cmd_WriteCustomROM", true},
};

// The TEST_F cases below share this parameterised fixture. They must not call GetParam, which has
// a value in TEST_P bodies alone.
class DetectorInvokeTest : public SharedDetectorFixture<::testing::TestWithParam<InvokeCase>> {};

TEST_P(DetectorInvokeTest, GivesItsCodeAndLogLines)
{
    const InvokeCase& c = GetParam();
    // A copy, since Invoke takes a pointer to non-const parameters and the table is const.
    std::vector<FpdParam> params = c.params;
    // Set again for each case, because the detector is shared and would otherwise keep the answer
    // that an earlier case asked for.
    s_detector->invokeResult = c.driverResult;
    // The shared detector's call list may already hold calls of earlier cases, so the check below
    // compares growth and not an absolute count.
    const size_t calls = s_detector->Calls().size();
    int32_t result = -1;
    const std::string log = LogOf([&] {
        result = s_detector->Invoke(c.cmdId, c.nullArray ? nullptr : params.data(), static_cast<int32_t>(params.size()));
    });
    EXPECT_EQ(result, c.expected);
    EXPECT_TRUE(Contains(log, std::string("-------------- Invoke task started, Cmd = ") + c.cmdName +
                                  " --------------"))
        << log;
    EXPECT_TRUE(Contains(log, c.logLine)) << log;
    const auto made = s_detector->Calls();
    // ASSERT and not EXPECT: the lines below take back() of this list, which is undefined on an
    // empty one.
    ASSERT_EQ(made.size(), calls + (c.reachesDriver ? 1 : 0));
    if (c.reachesDriver) {
        EXPECT_EQ(made.back().cmdId, c.cmdId);
        ASSERT_EQ(made.back().params.size(), params.size());
        // Compares the raw bytes of the parameters. For a block this means the same pointer and
        // the same length, so the driver must be given the caller's own buffer and not a copy of
        // it.
        for (size_t i = 0; i < params.size(); ++i)
            EXPECT_EQ(std::memcmp(&made.back().params[i], &params[i], sizeof(FpdParam)), 0) << "parameter " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, DetectorInvokeTest, ::testing::ValuesIn(kInvokeCases), CaseName<InvokeCase>);

// The driver is set to answer an error, because a plain 0 could not be told from an Abort that
// ignores the driver's answer.
TEST_F(DetectorInvokeTest, AbortForwardsToTheDriver)
{
    s_detector->abortResult = fpd::kStateError;
    int32_t result = -1;
    EXPECT_TRUE(Contains(LogOf([&] { result = s_detector->Abort(); }), "Abort Task called"));
    EXPECT_EQ(result, fpd::kStateError);
}

TEST_F(DetectorInvokeTest, CommandListIsTheCatalogueInIdOrder)
{
    int32_t count = 0;
    EXPECT_EQ(s_detector->GetCmdCount(nullptr), fpd::kInvalidParamValue);
    ASSERT_EQ(s_detector->GetCmdCount(&count), 0);
    EXPECT_EQ(count, 112);

    // One entry more than the catalogue has, kept as a guard that shows a write past the end.
    std::vector<FpdCmdInfo> list(static_cast<size_t>(count) + 1);
    // Fills the entries with a known byte, so that an untouched id reads 0x5A5A5A5A.
    std::memset(list.data(), 0x5A, list.size() * sizeof(FpdCmdInfo));
    // The count must match exactly: 111 and 113 are both refused where the catalogue has 112. The
    // first entry still holding the fill pattern shows that nothing was written before the
    // refusal.
    EXPECT_EQ(s_detector->GetCmdList(list.data(), count - 1), fpd::kInvalidParamValue);
    EXPECT_EQ(s_detector->GetCmdList(list.data(), count + 1), fpd::kInvalidParamValue);
    EXPECT_EQ(list.front().id, 0x5A5A5A5A);
    EXPECT_EQ(s_detector->GetCmdList(nullptr, count), fpd::kInvalidParamValue);

    ASSERT_EQ(s_detector->GetCmdList(list.data(), count), 0);
    EXPECT_EQ(list.front().id, 1);
    EXPECT_STREQ(list.front().key, "Cmd_SetLogLevel");
    // Sorts are checked over the 112 real entries; the guard entry at index 112 is left out of the
    // range.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.begin() + count,
                               [](const FpdCmdInfo& a, const FpdCmdInfo& b) { return a.id < b.id; }));
    // Index 112 is the guard entry, which the successful call must leave alone.
    EXPECT_EQ(list[static_cast<size_t>(count)].id, 0x5A5A5A5A);
}

TEST_F(DetectorInvokeTest, ParameterDescriptions)
{
    int32_t count = -1;
    EXPECT_EQ(s_detector->GetCmdParamCount(1, nullptr), fpd::kInvalidParamValue);
    EXPECT_EQ(s_detector->GetCmdParamCount(9999, &count), fpd::kNotFound);
    ASSERT_EQ(s_detector->GetCmdParamCount(3008, &count), 0);
    EXPECT_EQ(count, 2);

    // Two entries although command 1 has a single parameter: the second one is the guard against a
    // write past the count.
    FpdCmdParamInfo info[2];
    std::memset(info, 0xAB, sizeof(info));
    EXPECT_EQ(s_detector->GetCmdParamInfo(1, nullptr, 1), fpd::kInvalidParamValue);
    EXPECT_EQ(s_detector->GetCmdParamInfo(9999, info, 1), fpd::kNotFound);
    // Command 1 has one parameter, so a count of 2 is refused even though the array has room for
    // it.
    EXPECT_EQ(s_detector->GetCmdParamInfo(1, info, 2), fpd::kInvalidParamValue);
    ASSERT_EQ(s_detector->GetCmdParamInfo(1, info, 1), 0);
    EXPECT_EQ(info[0].valueType, FpdValueType_Int);
    EXPECT_EQ(info[0].isPointer, 0);
    EXPECT_EQ(info[0].isEnum, 1);
    // The limits 0 and 4 are those behind the LogLevelOutsideEnumeration case above, where 5 is
    // refused.
    EXPECT_EQ(info[0].minimum, 0.0f);
    EXPECT_EQ(info[0].maximum, 4.0f);
    EXPECT_STREQ(info[0].name, "eLogLevel");
    EXPECT_STREQ(info[0].enumName, "Enm_LogLevel");
    EXPECT_EQ(info[0].editorKind, 2);
    // The reserved bytes must be left as the caller had them. The cast is needed where plain char
    // is signed: there the byte 0xAB reads as -85 and would not equal 0xAB, which is 171.
    EXPECT_TRUE(std::all_of(std::begin(info[0].reserved), std::end(info[0].reserved),
                            [](char c) { return static_cast<unsigned char>(c) == 0xAB; }));
    EXPECT_EQ(info[1].valueType, static_cast<int32_t>(0xABABABAB)) << "wrote past the count";

    // Reuses the array, so entry 0 still holds command 1's description until this call overwrites
    // it. Command 2005 takes a buffer, hence isPointer 1 here against 0 above.
    ASSERT_EQ(s_detector->GetCmdParamInfo(2005, info, 1), 0);
    EXPECT_EQ(info[0].isPointer, 1);
    EXPECT_STREQ(info[0].name, "pOutBuf");
}

// --- Correction subset name -----------------------------------------------

TEST(DetectorSubsetTest, WorkDirectoryAndSubsetReaching190CharactersGive43)
{
    const std::string folder(60, 'w');
    TestWorkDir dir(TestConfigText().c_str(), folder);
    // The work directory through a short root, so that the subset name that
    // fills the 190 characters has room whatever TMPDIR's length.
    const ShortFolderPath root(dir.Path().substr(0, dir.Path().size() - folder.size() - 1));
    // Without the short root the limit could not be reached by a subset name of acceptable length,
    // so the test is skipped and not failed.
    if (root.Path().empty()) GTEST_SKIP() << "no /proc/self/fd link: no short root for the work directory";
    const std::string workDir = root.Path() + "/" + folder;
    CTestDetector detector;
    ASSERT_EQ(detector.Initialize(workDir.c_str(), nullptr, 1), 0);
    // One more for the separator that Initialize appends to the work directory.
    const size_t workDirChars = workDir.size() + 1;
    // Keeps the subset name itself below 160 characters, so that the limit on the joined path is
    // what gets tested. The subtraction is unsigned: a work directory of more than 190 characters
    // would wrap to a huge number and fail here too.
    ASSERT_LT(190 - workDirChars, 160u);

    // Work directory and name come to 189 characters together. With a root of 15 characters, for
    // example, workDirChars is 15 + 1 + 60 + 1 = 77, so this name has 112 characters and the
    // refused one below has 113, which makes 190.
    FpdParam fits = Value(MakeTextValue(std::string(189 - workDirChars, 's')));
    EXPECT_EQ(detector.Invoke(7, &fits, 1), 0);
    FpdParam tooLong = Value(MakeTextValue(std::string(190 - workDirChars, 's')));
    EXPECT_EQ(detector.Invoke(7, &tooLong, 1), fpd::kPathTooLong);
    EXPECT_TRUE(Contains(dir.Log(), "Invoke failed, CaliSubset name too long to set, Cmd = Cmd_SetCaliSubset"));
    // One call and not two: the refused name must be stopped before the driver sees it.
    EXPECT_EQ(detector.Calls().size(), 1u);
}

// The configured default subset through links of the work directory: taken
// where the link stays inside, left out (empty, an alarm naming it) where it
// leads out, as a name that leads out by its text is.
TEST(DetectorSubsetTest, ADefaultSubsetThroughALinkThatLeadsOutIsNotUsed)
{
    // The extra folder name puts the work directory one level down, so that the folder "outside"
    // can sit beside it.
    TestWorkDir dir(TestConfigText().c_str(), "work");
    const std::string outside = dir.Path() + "/../outside";
    boost::filesystem::create_directories(outside);
    boost::filesystem::create_directories(dir.File("inside"));
    boost::filesystem::create_directory_symlink(outside, dir.File("linkout"));
    boost::filesystem::create_directory_symlink(dir.File("inside"), dir.File("linkin"));
    CTestDetector detector;
    ASSERT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 1), 0);

    // The "/new" rows name folders that do not exist. The link before them still decides:
    // "linkin/new" is taken and "linkout/new" is not.
    const struct {
        const char* name;
        bool used;
    } rows[] = {{"linkin", true}, {"linkin/new", true}, {"linkout", false}, {"linkout/new", false},
                {"../outside", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const FpdAttrValue value = MakeTextValue(row.name);
        // Setting the attribute succeeds for every row, also for those that lead out. The decision
        // falls when ConfiguredSubset reads the value.
        ASSERT_EQ(detector.SetAttr(ids::Cfg_DefaultSubset, &value), 0);
        // A text that is no expected result, so the check below shows that the output is really
        // cleared when the subset is not used.
        std::string subset = "before";
        EXPECT_EQ(detector.ConfiguredSubset(subset), row.used);
        EXPECT_EQ(subset, row.used ? row.name : "");
        // The log grows from row to row. The closing quote after the name keeps the line for
        // 'linkout/new' from matching a search for 'linkout'.
        EXPECT_EQ(Contains(dir.Log(), "Cfg_DefaultSubset '" + std::string(row.name) +
                                          "' leads out of the work directory: not used"),
                  !row.used);
    }
}

// --- VtMap ------------------------------------------------------------------

class DetectorVtMapTest : public ::testing::Test {
protected:
    // Each test gets its own detector and work directory, because a written map stays in both the
    // object and the "VtMap" file.
    void SetUp() override { ASSERT_EQ(m_detector->Initialize(m_dir.Path().c_str(), nullptr, 1), 0); }

    // The vector's size is the block length the detector is told, and its contents are overwritten
    // in place. Callers prefill it with a value they do not expect back.
    int32_t Read(std::vector<uint8_t>& out)
    {
        FpdParam param = Block(out.data(), static_cast<int32_t>(out.size()));
        return m_detector->Invoke(ids::Cmd_ReadVtMap, &param, 1);
    }

    // Takes the bytes by value because the parameter's block pointer is not const; the copy lives
    // until Invoke has returned.
    int32_t Write(std::vector<uint8_t> bytes)
    {
        FpdParam param = Block(bytes.data(), static_cast<int32_t>(bytes.size()));
        return m_detector->Invoke(ids::Cmd_WriteVtMap, &param, 1);
    }

    // Gives the bytes 1, 2, 3 and so on. For the lengths used here, at most 24, no byte is 0, so
    // map bytes can be told from zero padding.
    static std::vector<uint8_t> Records(size_t length)
    {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
        return bytes;
    }

    // Declared before the detector and therefore destroyed after it, so the folder is still there
    // when the detector shuts down.
    TestWorkDir m_dir{TestConfigText().c_str()};
    // Held by pointer so that a test can replace the object and start a second one on the same
    // folder.
    std::unique_ptr<CTestDetector> m_detector = std::make_unique<CTestDetector>();
};

TEST_F(DetectorVtMapTest, EmptyMapReadsAsZeros)
{
    // The 0xFF filling would show through if the command returned 0 without writing the buffer.
    std::vector<uint8_t> out(8, 0xFF);
    EXPECT_EQ(Read(out), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0));
}

TEST_F(DetectorVtMapTest, WrittenMapIsSavedAndReadBack)
{
    // 24 bytes are two whole records of 12, the unit in which a map can be saved.
    ASSERT_EQ(Write(Records(24)), 0);
    EXPECT_TRUE(boost::filesystem::exists(m_dir.File("VtMap")));

    std::vector<uint8_t> exact(24, 0xFF);
    EXPECT_EQ(Read(exact), 0);
    EXPECT_EQ(exact, Records(24));
    // A buffer one byte too small is refused. It does not get a shortened map.
    std::vector<uint8_t> shorter(23, 0xFF);
    EXPECT_EQ(Read(shorter), fpd::kInvalidParamValue);
    std::vector<uint8_t> longer(30, 0xFF);
    EXPECT_EQ(Read(longer), 0);
    std::vector<uint8_t> expected = Records(24);
    // The 24 map bytes are followed by six zeros, at positions 24 to 29, so a larger buffer must
    // be zeroed past the end of the map.
    expected.resize(30, 0);
    EXPECT_EQ(longer, expected);

    // A new object reads the saved map.
    m_detector = std::make_unique<CTestDetector>();
    // The assignment above has already destroyed the old object, so what is read now can come from
    // the saved file alone.
    ASSERT_EQ(m_detector->Initialize(m_dir.Path().c_str(), nullptr, 1), 0);
    std::vector<uint8_t> reread(24, 0);
    EXPECT_EQ(Read(reread), 0);
    EXPECT_EQ(reread, Records(24));
}

TEST_F(DetectorVtMapTest, MapOfThirteenBytesStaysInMemoryUnsaved)
{
    // First saves a good map of one record, so that the refused write below has a file it could
    // damage.
    ASSERT_EQ(Write(Records(12)), 0);
    const std::string saved = m_dir.Read("VtMap");
    // 13 bytes are one record and one byte over, which cannot be saved. The error concerns the
    // file: the old one stays, yet the map in memory is replaced, as the read below shows.
    EXPECT_EQ(Write(Records(13)), fpd::kInvalidFileFormat);
    EXPECT_EQ(m_dir.Read("VtMap"), saved);
    std::vector<uint8_t> out(13, 0);
    EXPECT_EQ(Read(out), 0);
    EXPECT_EQ(out, Records(13));
}

// A "VtMap" file that the detector refuses when it starts: logged with its
// name and reason, and the map left empty, so that Cmd_ReadVtMap answers an
// all-zero block and never a byte of the refused file.
struct RefusedVtMapRow {
    // Also used as the googletest name of the case, so letters and digits only.
    const char* name;
    Bytes file;
    // The text that must follow "refused: " in the log line.
    const char* reason;
};

void PrintTo(const RefusedVtMapRow& row, std::ostream* os) { *os << row.name; }

// Overwrites the 16-bit block count in the header. The file comes in by value, so the caller's
// bytes stay as they were.
Bytes WithBlockCount(Bytes file, uint16_t count)
{
    PutU16(file, 396, count);
    return file;
}

// Shortens the file to `length` bytes. A length above the present size would pad it with zeros
// instead, so rows have to pass a smaller one.
Bytes CutTo(Bytes file, size_t length)
{
    file.resize(length);
    return file;
}

/// `file` with a data size of 0 in its header, as if nothing followed it.
Bytes WithoutDataSize(Bytes file)
{
    PutU32(file, 392, 0);
    return file;
}

// Must stand above the table that uses it: objects of one source file are initialised in the order
// of their definitions.
const Bytes kThreeRecords[] = {Bytes(12, 0xA1), Bytes(12, 0xA2), Bytes(12, 0xA3)};

// The cuts are sums of the parts kept: 1024 bytes of file header, 16 before each block, then data.
// 1024 + 16 + 12 = 1052 ends halfway through a 24-byte block. 1024 + 16 + 12 + 16 + 20 = 1088
// keeps the first block whole and 20 of the second one's 24 bytes; its data size is set to 0, so
// that the size field does not give the cut away. The fill bytes are all non-zero, so any that
// reached the client would show up.
const RefusedVtMapRow kRefusedVtMaps[] = {
    {"MoreBlocksThanTheFileHolds",
     WithBlockCount(MakeFile("vt", {std::begin(kThreeRecords), std::end(kThreeRecords)}), 65535),
     "not a valid file of its kind"},
    {"TruncatedInItsBlock", CutTo(MakeFile("vt", {Bytes(24, 0xA4)}), 1024 + 16 + 12), "not a valid file of its kind"},
    {"TruncatedAfterItsFirstBlock",
     CutTo(WithoutDataSize(MakeFile("vt", {Bytes(12, 0xAA), Bytes(24, 0xAB)})), 1024 + 16 + 12 + 16 + 20),
     "not a valid file of its kind"},
    {"TruncatedInItsHeader", CutTo(MakeFile("vt", {Bytes(24, 0xA5)}), 700), "not a valid file of its kind"},
    {"Empty", Bytes{}, "empty"},
    {"OtherTag", MakeFile("VT", {Bytes(12, 0xA6)}), "not a valid file of its kind"},
    {"TwoBlocks", MakeFile("vt", {Bytes(12, 0xA7), Bytes(12, 0xA8)}), "not a valid file of its kind"},
    {"NoWholeRecord", MakeFile("vt", {Bytes(13, 0xA9)}), "not a valid file of its kind"},
};

class DetectorRefusedVtMapTest : public ::testing::TestWithParam<RefusedVtMapRow> {};

TEST_P(DetectorRefusedVtMapTest, IsLoggedAndNeverServed)
{
    const RefusedVtMapRow& row = GetParam();
    TestWorkDir dir(TestConfigText().c_str());
    // Built from iterators, so that zero bytes in the file do not end the string early.
    dir.Write("VtMap", std::string(row.file.begin(), row.file.end()));
    CTestDetector detector;
    // A refused map must not fail the initialisation; the detector starts with an empty one.
    ASSERT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 1), 0);
    EXPECT_TRUE(Contains(dir.Log(), "VT mapping file " + dir.File("VtMap") + " refused: " + row.reason)) << dir.Log();

    // 128 bytes are more than the data of any row, and the 0xFF filling shows whether the command
    // really wrote zeros.
    std::vector<uint8_t> out(128, 0xFF);
    FpdParam param = Block(out.data(), static_cast<int32_t>(out.size()));
    EXPECT_EQ(detector.Invoke(ids::Cmd_ReadVtMap, &param, 1), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(128, 0));
}

INSTANTIATE_TEST_SUITE_P(Files, DetectorRefusedVtMapTest, ::testing::ValuesIn(kRefusedVtMaps),
                         [](const ::testing::TestParamInfo<RefusedVtMapRow>& info) { return info.param.name; });

// --- The temporary defect file -------------------------------------------

class DetectorDefectFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Makes "defects" below the work directory the template folder, the place TemplateDir
        // names.
        m_detector.calibrationSubset = "defects";
        // Plays the driver: command 3008 is routed to the loader under test, and any other command
        // answers 0. The deadlock test relies on that 0 for its command 2.
        m_detector.onInvoke = [this](int32_t cmdId, FpdParam* params, int32_t count) {
            if (cmdId != 3008) return 0;
            // Runs inside the command, before the loader starts, which lets a test stop the thread
            // at that point.
            if (beforeLoad) beforeLoad();
            return m_detector.LoadTemporaryDefectFile(ReadTextField(params[0].value.text), params[1].value.intValue);
        };
        ASSERT_EQ(m_detector.Initialize(m_dir.Path().c_str(), &EventRecorder::Callback, 1), 0);
        ASSERT_TRUE(m_detector.InitProductInfo(12));
        // A 4 x 3 image has 12 pixels of 2 bytes, 24 bytes in all. The image checks and the
        // plug-in call check below rest on these numbers.
        m_detector.Attribute.GetAt(ids::Attr_Width)->SetInt(4);
        m_detector.Attribute.GetAt(ids::Attr_Height)->SetInt(3);
        m_control = fpdtest::SimCalibrationControlOf(m_library, m_detector.Calibration());
        ASSERT_NE(m_control, nullptr);
        boost::filesystem::create_directories(TemplateDir());
    }

    std::string TemplateDir() const { return m_dir.Path() + "/defects/"; }

    // The index counts from 0 and the file names from 1: index 1 loads "2.dff".
    int32_t Load(const std::string& folder, int32_t index)
    {
        FpdParam params[2] = {Value(MakeTextValue(folder)), Value(MakeIntValue(index))};
        return m_detector.Invoke(3008, params, 2);
    }

    // Members are destroyed in reverse order, so the detector goes before the event recorder and
    // the folder that it uses.
    TestWorkDir m_dir{TestConfigText().c_str()};
    EventRecorder m_client;
    CTestDetector m_detector;
    sysutil::sysdll m_library;
    ISimCalibrationControl* m_control = nullptr;
    // Empty unless a test sets it; the hook in SetUp checks for that before the call.
    std::function<void()> beforeLoad;
};

TEST_F(DetectorDefectFileTest, CopiesTheFileAndHandsOutTheImageAfterTheCommandLock)
{
    boost::filesystem::create_directories(m_dir.File("user"));
    m_dir.Write("user/2.dff", "defect map");

    ASSERT_EQ(Load(m_dir.File("user"), 1), 0);
    EXPECT_EQ(ReadFileBytes(TemplateDir() + "2.dff"), "defect map");

    // The event went out on this thread before Invoke returned.
    const auto images = m_client.EventsOf(1001);
    ASSERT_EQ(images.size(), 1u);
    const RecordedEvent& image = images.front();
    // The image must be delivered by the thread that called Invoke, not by the image output
    // thread.
    EXPECT_EQ(image.thread, std::this_thread::get_id());
    // The length is 32, although the 12 pixels account for 24 bytes of it.
    EXPECT_EQ(image.dataLength, 32);
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(image.bytesPerPixel, 2);
    EXPECT_EQ(image.pixels, std::vector<uint16_t>(12, 0));
    // The lookup gives null for an absent tag, so each use is guarded by an ASSERT; tag 306 below
    // must be absent.
    ASSERT_NE(image.Property(271), nullptr);
    EXPECT_EQ(ReadTextField(image.Property(271)->value.text), "Vantor");
    ASSERT_NE(image.Property(272), nullptr);
    EXPECT_EQ(ReadTextField(image.Property(272)->value.text), "FPD12_1024x1024");
    for (int32_t tag : {32780, 32787, 32788}) {
        ASSERT_NE(image.Property(tag), nullptr) << tag;
        EXPECT_EQ(image.Property(tag)->value.type, FpdValueType_Int);
    }
    EXPECT_EQ(image.Property(306), nullptr);

    // The positions in the log prove the order: copy, command completed, callback. The image goes
    // out after the completion line, when the command lock is free again, so a client may invoke
    // commands from its callback.
    const std::string log = m_dir.Log();
    const size_t copy = log.find("Start LoadTemporaryDefectFile: copy from '" + m_dir.File("user") + "/2.dff' to '" +
                                 TemplateDir() + "2.dff'");
    const size_t completed = log.find("Invoke completed, Cmd = Cmd_LoadTemporaryDefectFile");
    const size_t beforeCallback = log.find("Before image callback");
    ASSERT_NE(copy, std::string::npos) << log;
    ASSERT_NE(completed, std::string::npos);
    ASSERT_NE(beforeCallback, std::string::npos);
    EXPECT_LT(copy, completed);
    EXPECT_LT(completed, beforeCallback);
    // The search starts at the "Before" line, so an earlier "After" line cannot satisfy it.
    EXPECT_NE(log.find("After image callback", beforeCallback), std::string::npos);
    // 1 is the index passed to Load, and 24 equals 4 x 3 pixels of 2 bytes.
    EXPECT_TRUE(Contains(m_control->Calls().back(), "LoadTemporaryDefectFile(1,24)"));
}

TEST_F(DetectorDefectFileTest, TheSameFolderSpelledTwoWaysIsNotCopiedOntoItself)
{
    m_dir.Write("defects/1.dff", "keep me");
    // Three spellings of the template folder itself. A comparison of plain text would take them
    // for other folders and copy the file onto itself, which can empty it.
    for (const std::string& folder : {m_dir.Path() + "/defects", m_dir.Path() + "/./defects/", m_dir.Path() + "//defects"}) {
        ASSERT_EQ(Load(folder, 0), 0) << folder;
        EXPECT_EQ(m_dir.Read("defects/1.dff"), "keep me") << folder;
    }
    EXPECT_FALSE(Contains(m_dir.Log(), "Start LoadTemporaryDefectFile: copy"));
    // Skipping the copy must not skip the load: each of the three calls still hands out an image.
    EXPECT_EQ(m_client.CountOf(1001), 3u);
}

TEST_F(DetectorDefectFileTest, MissingSourceFileGives12)
{
    boost::filesystem::create_directories(m_dir.File("user"));
    // Index 4 asks for "5.dff", which the empty folder does not have.
    EXPECT_EQ(Load(m_dir.File("user"), 4), fpd::kFileNotExist);
    EXPECT_TRUE(Contains(m_dir.Log(), "LoadTemporaryDefectFile: Copy file failed"));
    EXPECT_TRUE(m_client.EventsOf(1001).empty());
}

// A user's folder on another file system than the work directory (a stick,
// a network share): the file arrives whole all the same.
TEST_F(DetectorDefectFileTest, AFileOnAnotherFileSystemArrivesWhole)
{
    ScratchTmpfs stick;
    if (!stick.Available()) GTEST_SKIP() << stick.WhyNot();
    // 200000 bytes, so that a copy made in pieces is likely to need more than one.
    std::string map(200000, '\0');
    // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern: byte 0 is 0,
    // while byte 256 is 1792 + 1 = 1793, which is 1 modulo 256. A piece lost or put in the wrong
    // place therefore changes the contents.
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<char>(i * 7 + i / 251);
    WriteFileBytes(stick.File("3.dff"), map);
    // A file of the same name is already there; it must be replaced and leave nothing behind.
    m_dir.Write("defects/3.dff", "an older map");

    ASSERT_EQ(Load(stick.Path(), 2), 0);
    EXPECT_EQ(ReadFileBytes(TemplateDir() + "3.dff"), map);
    EXPECT_EQ(m_client.CountOf(1001), 1u);
}

// A copy that fails says which file and why, at the level of the command's
// other failures, beside the debug line.
TEST_F(DetectorDefectFileTest, AFailedCopyNamesTheFileAndWhy)
{
    boost::filesystem::create_directories(m_dir.File("user"));
    // A FIFO exists but is no regular file. A plain open for reading would block until a writer
    // came, so the load runs under the deadlock guard.
    ASSERT_EQ(::mkfifo(m_dir.File("user/1.dff").c_str(), 0600), 0);
    m_dir.Write("defects/1.dff", "the map in use");
    RunOrReportDeadlock([&] { EXPECT_EQ(Load(m_dir.File("user"), 0), fpd::kFileNotExist); });
    const std::string log = m_dir.Log();
    EXPECT_TRUE(Contains(log, "LoadTemporaryDefectFile: Copy file failed")) << log;
    EXPECT_TRUE(Contains(log, "ALARM") &&
                Contains(log, "LoadTemporaryDefectFile: cannot copy, " + m_dir.File("user") + "/1.dff is not a regular file"))
        << log;
    // The map already in the template folder has to survive a copy that fails.
    EXPECT_EQ(m_dir.Read("defects/1.dff"), "the map in use");
    EXPECT_TRUE(m_client.EventsOf(1001).empty());
}

// The template folder swapped for a link to a folder outside the work
// directory after the subset was taken: the copy is refused and named, and
// nothing reaches the outside.
TEST_F(DetectorDefectFileTest, ACopyGoesThroughNoLinkSwappedInAtTheTemplateFolder)
{
    boost::filesystem::create_directories(m_dir.File("user"));
    m_dir.Write("user/1.dff", "defect map");
    TempFolder outside;
    // SetUp has created the real folder, and the link takes its place here. An empty string from
    // the helper means that it worked; otherwise the string is shown in the failure.
    ASSERT_EQ(fpdtest::PlantFolderLink(m_dir.File("defects"), outside.File("templates")), "");
    EXPECT_EQ(Load(m_dir.File("user"), 0), fpd::kFileNotExist);
    EXPECT_EQ(fpdtest::NothingWrittenIn(outside.File("templates")), "");
    EXPECT_TRUE(Contains(m_dir.Log(), "LoadTemporaryDefectFile: cannot copy, refused to write " + TemplateDir() +
                                          "1.dff: " + m_dir.File("defects") + " leads out of the work directory"))
        << m_dir.Log();
    EXPECT_TRUE(m_client.EventsOf(1001).empty());
}

// A template folder that is a link staying inside the work directory (a
// subset the client may set) takes the copy into the folder it leads to.
TEST_F(DetectorDefectFileTest, ACopyGoesThroughATemplateFolderLinkThatStaysInside)
{
    boost::filesystem::create_directories(m_dir.File("user"));
    m_dir.Write("user/1.dff", "defect map");
    // SetUp made a real folder of this name, and a link cannot be created while it exists.
    boost::filesystem::remove_all(m_dir.File("defects"));
    boost::filesystem::create_directories(m_dir.File("templates/Bone"));
    // The relative target is resolved from the folder that holds the link, here the work
    // directory.
    boost::filesystem::create_directory_symlink("templates/Bone", m_dir.File("defects"));
    ASSERT_EQ(Load(m_dir.File("user"), 0), 0) << m_dir.Log();
    EXPECT_EQ(m_dir.Read("templates/Bone/1.dff"), "defect map");
    // The copy must follow the link and not replace it with a folder of its own.
    EXPECT_TRUE(boost::filesystem::is_symlink(m_dir.File("defects")));
    EXPECT_EQ(m_client.CountOf(1001), 1u);
}

TEST_F(DetectorDefectFileTest, PluginLoadFailureGives12)
{
    // The plug-in answers 3002, yet the command returns kFileNotExist: a failed load is
    // translated, and the plug-in's own code is not passed on. The source is the template folder
    // itself, so no copy is involved.
    m_control->FailOperation("LoadTemporaryDefectFile", 3002);
    EXPECT_EQ(Load(TemplateDir(), 0), fpd::kFileNotExist);
    EXPECT_TRUE(Contains(m_dir.Log(), "LoadTemporaryDefectFile: Load file data failed"));
    EXPECT_TRUE(m_client.EventsOf(1001).empty());
}

TEST_F(DetectorDefectFileTest, TemplateDirectoryFailureIsReturnedUnchanged)
{
    // Unlike a failed load, a failure to get the template folder keeps the plug-in's code: 3005
    // comes back as kCaliNeedMoreImages.
    m_control->FailOperation("GetTemplateDir", 3005);
    EXPECT_EQ(Load(TemplateDir(), 0), fpd::kCaliNeedMoreImages);
}

TEST_F(DetectorDefectFileTest, CallbackInvokingWhileADefectFileLoadsDoesNotDeadlock)
{
    // Thread A runs Cmd_LoadTemporaryDefectFile and holds the command lock;
    // the image output thread is inside the client's callback (holding the
    // event manager's lock) and invokes a command of its own.
    std::latch aInside(1);
    std::latch bInCallback(1);
    // Lets the first image alone wait on the latches. The load hands out an image too, on thread
    // A, and that one must pass straight through.
    std::atomic<bool> firstImage{true};
    std::atomic<int32_t> callbackInvoke{-1};
    // Thread A announces that it is inside the command, then stays there until the other thread is
    // in the callback. From then on each side holds the lock that the other may want.
    beforeLoad = [&] {
        aInside.count_down();
        bInCallback.wait();
    };
    m_client.onEvent = [&](const RecordedEvent& event) {
        // The event id is tested first, so that an event of another kind does not use up the flag.
        if (event.eventId != 1001 || !firstImage.exchange(false)) return;
        bInCallback.count_down();
        aInside.wait();
        // Needs the command lock that A holds. It gets it because A releases the lock before it
        // hands out its own image; if A raised the event with the lock held, both threads would
        // wait for ever.
        callbackInvoke = m_detector.Invoke(2, nullptr, 0);
    };

    RunOrReportDeadlock([&] {
        std::thread a([&] { EXPECT_EQ(Load(TemplateDir(), 0), 0); });
        const uint16_t pixels[4] = {1, 2, 3, 4};
        EXPECT_TRUE(m_detector.PushImage(CDetectorBase::Image(2, 2, pixels)));
        a.join();
        // Two images: the one pushed here and the one from the load.
        ASSERT_TRUE(m_client.WaitFor(1001, 2));
    });
    EXPECT_EQ(callbackInvoke.load(), 0);
}

} // namespace
