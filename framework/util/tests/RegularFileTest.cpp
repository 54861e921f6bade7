// Whole-file reads of outside files: only regular files, never a wait on a
// FIFO or a device, never more than the limit.
#include "framework/util/RegularFile.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/DeadlockGuard.h"
#include "testing/TempFolder.h"

namespace {

struct ReadCase {
    const char* name;
    std::function<std::string(const TempFolder&)> make; ///< makes the file, returns its path
    uint64_t limit;
    FileReadResult result;
    std::string content;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

std::string Written(const TempFolder& folder, const std::string& bytes)
{
    WriteFileBytes(folder.File("file"), bytes);
    return folder.File("file");
}

const ReadCase kCases[] = {
    {"Regular", [](const TempFolder& f) { return Written(f, "abc\r\ndef"); }, 100, FileReadResult::Ok, "abc\r\ndef"},
    {"Empty", [](const TempFolder& f) { return Written(f, ""); }, 100, FileReadResult::Ok, ""},
    {"ExactlyTheLimit", [](const TempFolder& f) { return Written(f, "12345"); }, 5, FileReadResult::Ok, "12345"},
    {"OneByteOverTheLimit", [](const TempFolder& f) { return Written(f, "123456"); }, 5, FileReadResult::TooLarge,
     ""},
    {"Missing", [](const TempFolder& f) { return f.File("missing"); }, 100, FileReadResult::CannotOpen, ""},
    {"Folder", [](const TempFolder& f) { return f.Path(); }, 100, FileReadResult::NotRegular, ""},
    {"FifoWithoutWriter",
     [](const TempFolder& f) {
         ::mkfifo(f.File("fifo").c_str(), 0600);
         return f.File("fifo");
     },
     100, FileReadResult::NotRegular, ""},
    {"EndlessDevice", [](const TempFolder&) { return std::string("/dev/zero"); }, 100, FileReadResult::NotRegular, ""},
    {"LinkToAnEndlessDevice",
     [](const TempFolder& f) {
         ::symlink("/dev/zero", f.File("link").c_str());
         return f.File("link");
     },
     100, FileReadResult::NotRegular, ""},
    {"GrowingProcFile", [](const TempFolder&) { return std::string("/proc/self/maps"); }, 16, FileReadResult::TooLarge,
     ""},
};

class RegularFileTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RegularFileTest, ReadsOnlyWhatIsSafeToRead)
{
    const ReadCase& c = GetParam();
    TempFolder folder;
    const std::string path = c.make(folder);
    RunOrReportDeadlock([&] {
        std::string text = "stale";
        EXPECT_EQ(ReadRegularFile(path, c.limit, text), c.result) << FileReadResultText(c.result);
        EXPECT_EQ(text, c.content);
        std::vector<uint8_t> bytes{1, 2};
        EXPECT_EQ(ReadRegularFile(path, c.limit, bytes), c.result);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content);
    });
}

INSTANTIATE_TEST_SUITE_P(Table, RegularFileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

} // namespace
