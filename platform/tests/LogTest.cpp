#include "platform/log/Log.h"
#include "platform/log/LogEntries.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "testing/CommaLocale.h"
#include "testing/ScratchTmpfs.h"

namespace fs = boost::filesystem;

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / fs::unique_path("logtest-%%%%%%%%");
        fs::create_directories(dir);
        path = (dir / "Detector.log").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> Lines() const
    {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path dir;
    std::string path;
};

/// A whole line at `level` ending in `text`, without its line break.
std::regex WholeLine(const char* level, const std::string& text)
{
    return std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )" + std::string(level) + R"( +\[\d+\] )" + text);
}

/// Fills the file system of `tmpfs` up to its last block.
void FillUp(const ScratchTmpfs& tmpfs)
{
    std::ofstream out(tmpfs.File("filler"), std::ios::binary | std::ios::app);
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 128 && out; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size())), out.flush();
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(LogTest, FileIsCreatedOnFirstLine)
{
    CLog log(path);
    EXPECT_FALSE(fs::exists(path));
    log.info("Initialize detector object completed, ID = %d", 3);
    ASSERT_TRUE(fs::exists(path));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // local time with milliseconds, level, thread id, text
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO +\[\d+\] Initialize detector object completed, ID = 3)")))
        << lines[0];
}

struct LevelCase {
    int priority;
    const char* expected; // the levels that pass, in the order written
    friend void PrintTo(const LevelCase& c, std::ostream* os) { *os << "priority " << c.priority; }
};

class LogLevelTest : public LogTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogLevelTest, PriorityFiltersLevels)
{
    CLog log(path);
    log.SetPriority(GetParam().priority);
    log.debug("D");
    log.info("I");
    log.warn("W");
    log.alarm("A");
    log.always("L");
    std::string seen;
    for (const auto& line : Lines()) seen += line.back();
    EXPECT_EQ(seen, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Levels, LogLevelTest,
                         ::testing::Values(LevelCase{0, "DIWAL"}, LevelCase{1, "IWAL"}, LevelCase{2, "WAL"},
                                           LevelCase{3, "AL"}, LevelCase{4, "L"}, LevelCase{-5, "DIWAL"},
                                           LevelCase{9, "L"}));

TEST_F(LogTest, ConcurrentWritersProduceWholeLines)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    const std::string payload(200, 'x');
    {
        CLog log(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) log.always("T%d L%d %s END", t, i, payload.c_str());
            });
        for (auto& th : threads) th.join();
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    const std::regex whole(R"(.* ALWAYS \[\d+\] T\d+ L\d+ x{200} END)");
    for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(LogTest, MissingFolderLosesLinesWithoutFailing)
{
    CLog log((dir / "no" / "such" / "Detector.log").string());
    log.always("lost %s", "line");
    log.alarm("lost too");
    EXPECT_FALSE(fs::exists(dir / "no"));
}

// A full disk: the first line lost is said once on the standard error
// stream, with the reason; once there is room again the lines are written
// and a later loss is said again.
TEST_F(LogTest, AFullDiskLosesLinesAndSaysSoOnce)
{
    ScratchTmpfs tmpfs;
    if (!tmpfs.Available()) GTEST_SKIP() << tmpfs.WhyNot();
    const std::string logPath = tmpfs.File("Detector.log");
    CLog log(logPath);
    log.always("first line");
    const std::string filler = tmpfs.File("filler");
    FillUp(tmpfs);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) log.always("%s", std::string(8192, 'y').c_str());
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Log file '" + logPath + "': a line could not be written"), std::string::npos) << said;
    EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
    EXPECT_EQ(said.find("could not be written"), said.rfind("could not be written")) << "said more than once: " << said;

    fs::remove(filler);
    log.always("room again");
    EXPECT_NE(ReadWhole(logPath).find("room again"), std::string::npos);

    FillUp(tmpfs);
    ::testing::internal::CaptureStderr();
    log.always("%s", std::string(8192, 'z').c_str());
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("could not be written"), std::string::npos) << "a new loss after a written line is said again";
}

// A line the full disk took only part of (the log's last block had room
// for its beginning) is ended before the next line: the next line is whole
// and on a line of its own, with no blank line between.
TEST_F(LogTest, ALineCutShortIsEndedBeforeTheNext)
{
    ScratchTmpfs tmpfs;
    if (!tmpfs.Available()) GTEST_SKIP() << tmpfs.WhyNot();
    const std::string logPath = tmpfs.File("Detector.log");
    CLog log(logPath);
    log.always("first line");
    FillUp(tmpfs);
    ::testing::internal::CaptureStderr();
    log.always("%s", std::string(8192, 'y').c_str());
    log.always("lost too");
    ::testing::internal::GetCapturedStderr();
    fs::remove(tmpfs.File("filler"));
    log.always("room again");
    log.always("and after it");

    std::vector<std::string> lines;
    std::istringstream in(ReadWhole(logPath));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string starts;
    for (const std::string& line : lines) starts += line.substr(0, 80) + "\n";
    ASSERT_EQ(lines.size(), 4u) << starts;
    EXPECT_TRUE(std::regex_match(lines[0], WholeLine("ALWAYS", "first line"))) << lines[0];
    // The disk took the beginning of the long line, not all of it.
    EXPECT_TRUE(std::regex_match(lines[1], WholeLine("ALWAYS", "y+"))) << lines[1].substr(0, 80);
    EXPECT_LT(lines[1].size(), 8192u);
    EXPECT_TRUE(std::regex_match(lines[2], WholeLine("ALWAYS", "room again"))) << lines[2].substr(0, 80);
    EXPECT_TRUE(std::regex_match(lines[3], WholeLine("ALWAYS", "and after it"))) << lines[3];
}

// A run that opens a log whose last line an earlier run left partial (a
// full disk, a crash mid-write) ends that line before its own first line; an
// empty log, or one that ends in a line break, gets no line break added.
struct RunStartRow {
    const char* name;
    const char* before; ///< the log's content when the run opens it; null: no log yet
    const char* between; ///< what the run puts between it and its first line
};
void PrintTo(const RunStartRow& row, std::ostream* os) { *os << row.name; }

class LogRunStartTest : public LogTest, public ::testing::WithParamInterface<RunStartRow> {};

TEST_P(LogRunStartTest, TheFirstLineStartsALineOfItsOwn)
{
    const RunStartRow& row = GetParam();
    if (row.before != nullptr) std::ofstream(path, std::ios::binary) << row.before;
    {
        CLog log(path);
        log.always("the run's first line");
        log.info("its second");
    }
    const std::string content = ReadWhole(path);
    const std::string kept = std::string(row.before != nullptr ? row.before : "") + row.between;
    ASSERT_EQ(content.substr(0, kept.size()), kept);
    std::istringstream in(content.substr(kept.size()));
    std::string first;
    std::string second;
    ASSERT_TRUE(std::getline(in, first) && std::getline(in, second)) << content;
    EXPECT_TRUE(std::regex_match(first, WholeLine("ALWAYS", "the run's first line"))) << content;
    EXPECT_TRUE(std::regex_match(second, WholeLine("INFO", "its second"))) << content;
    EXPECT_TRUE(in.get() == EOF && content.back() == '\n') << content;
}

INSTANTIATE_TEST_SUITE_P(
    Logs, LogRunStartTest,
    ::testing::Values(RunStartRow{"NoLogYet", nullptr, ""}, RunStartRow{"Empty", "", ""},
                      RunStartRow{"EndsInALineBreak", "2026-12-17 11:36:31.692 INFO   [7] a whole line\n", ""},
                      RunStartRow{"EndsInsideALine", "2026-12-17 11:36:31.692 INFO   [7] a line cut sh", "\n"},
                      RunStartRow{"EndsInsideTheFirstLine", "2026-12-17 11:3", "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogTest, LongAndMultiLineTextsStayOneLine)
{
    CLog log(path);
    const std::string big(5000, 'y');
    log.warn("%s", big.c_str());
    log.warn("first\nsecond");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(big), std::string::npos);
    EXPECT_NE(lines[1].find("first second"), std::string::npos);
}

TEST_F(LogTest, TextsAroundTheInPlaceLimitStayWhole)
{
    // An ordinary line is put together in a fixed buffer and a longer one
    // elsewhere: every length across that limit is written whole.
    CLog log(path);
    for (size_t n = 960; n <= 1060; ++n) log.info("%s", std::string(n, static_cast<char>('a' + n % 26)).c_str());
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 101u);
    const std::regex head(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO +\[\d+\] )");
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t n = 960 + i;
        const std::string text(n, static_cast<char>('a' + n % 26));
        ASSERT_GT(lines[i].size(), n);
        EXPECT_EQ(lines[i].substr(lines[i].size() - n), text) << "length " << n;
        EXPECT_TRUE(std::regex_match(lines[i].substr(0, lines[i].size() - n), head)) << "length " << n;
    }
}

TEST_F(LogTest, NumbersIgnoreTheLocale)
{
    CommaLocale comma;
    if (!comma.Available()) GTEST_SKIP() << "no German locale data on this machine";
    CLog log(path);
    log.info("gain %.2f", 1.25);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("gain 1.25"), std::string::npos) << lines[0];
}

class Logged : public CLogAble {
public:
    using CLogAble::CreateLogger;
};

TEST_F(LogTest, LogAbleOwnsItsLogger)
{
    Logged owner;
    EXPECT_EQ(owner.Logger(), nullptr);
    CLog* log = owner.CreateLogger(path);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(owner.Logger(), log);
    log->always("Start to create detector service, work_dir = %s", "/tmp/x/");
    ASSERT_EQ(Lines().size(), 1u);
}

// The entries a log got after a given size read back with their levels and
// texts (a text may hold the separators of the line's own fields).
TEST_F(LogTest, EntriesAfterASizeReadBack)
{
    CLog log(path);
    log.SetPriority(0);
    log.info("before");
    const uint64_t size = LogFileSize(path);
    ASSERT_GT(size, 0u);
    log.alarm("Create detector object failed, load DLL module '%s' failed", "x [y] z");
    log.warn("second");
    const std::vector<LogEntryText> entries = ReadLogEntriesSince(path, size);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, "ALARM");
    EXPECT_EQ(entries[0].text, "Create detector object failed, load DLL module 'x [y] z' failed");
    EXPECT_EQ(entries[1].level, "WARN");
    EXPECT_EQ(entries[1].text, "second");
    EXPECT_EQ(ReadLogEntriesSince(path, 0).size(), 3u);
    EXPECT_TRUE(ReadLogEntriesSince((dir / "none.log").string(), 0).empty());
    EXPECT_TRUE(ReadLogEntriesSince(dir.string(), 0).empty());
    EXPECT_EQ(LogFileSize((dir / "none.log").string()), 0u);
}

} // namespace
