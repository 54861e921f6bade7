// The engine's log history and its optional sink.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "framework/fsm/tests/FsmTestKit.h"
#include "platform/log/Log.h"
#include "testing/CommaLocale.h"

using namespace fsmtest;
namespace fs = boost::filesystem;

namespace {

// Just enough for Init to accept the table. The loop is not started in these tests; they need a
// machine only to log through.
constexpr FsmTransitionRow kManagerRows[] = {
    {5, 10, nullptr, 6},
    {kFsmTableEnd, 0, nullptr, 0},
};
constexpr FsmTable kManagerTable{"Manager", kManagerRows};

TEST(FsmManagerTest, TheHistoryKeepsTheLast1000Lines)
{
    CFsm fsm;
    ASSERT_TRUE(fsm.Init(std::make_unique<FsmControlBlock>(), "M", "HistoryOwner", nullptr, &kManagerTable, nullptr));
    for (int i = 0; i < 1001; ++i) ASSERT_TRUE(fsm.Log("line %d", i));
    const std::vector<FsmLogRecord> history = CFsmManager::Instance().History();
    ASSERT_EQ(history.size(), 1000u);
    EXPECT_EQ(history.front().text, "line 1");
    EXPECT_EQ(history.back().text, "line 1000");
    EXPECT_EQ(history.back().ownerName, "HistoryOwner");
    // The machine's state at the time of the call, stored with the line; after Init that is 5.
    EXPECT_EQ(history.back().state, 5);
    EXPECT_FALSE(history.back().time.empty());
}

TEST(FsmManagerTest, ALongLineIsCutWithoutSplittingACharacter)
{
    CFsm fsm;
    ASSERT_TRUE(fsm.Init(std::make_unique<FsmControlBlock>(), "M", "LongLineOwner", nullptr, &kManagerTable, nullptr));
    // 258 bytes and a two-byte character: the character does not fit in 259.
    const std::string text = std::string(258, 'x') + "\xC3\xA9" + "tail";
    ASSERT_TRUE(fsm.Log("%s", text.c_str()));
    const auto lines = LinesOf("LongLineOwner");
    ASSERT_EQ(lines.size(), 1u);
    // The tail is gone too: the text ends where the first character no longer fits, and later ones
    // that would fit are not pulled forward.
    EXPECT_EQ(lines[0], std::string(258, 'x'));
}

TEST(FsmManagerTest, NumbersInALineIgnoreTheLocale)
{
    CFsm fsm;
    ASSERT_TRUE(fsm.Init(std::make_unique<FsmControlBlock>(), "M", "LocaleOwner", nullptr, &kManagerTable, nullptr));
    // Switches to a locale with a decimal comma, in which plain formatting would give 0,25. Where
    // that locale isn't installed the test would prove nothing, so it is skipped.
    CommaLocale comma;
    if (!comma.Available()) GTEST_SKIP() << "no German locale data on this machine";
    ASSERT_TRUE(fsm.Log("ratio %.2f of %d", 0.25, 1234567));
    const auto lines = LinesOf("LocaleOwner");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ratio 0.25 of 1234567");
}

TEST(FsmManagerTest, ALineThatCannotBeFormattedKeepsItsFormat)
{
    CFsm fsm;
    ASSERT_TRUE(fsm.Init(std::make_unique<FsmControlBlock>(), "M", "BadFormatOwner", nullptr, &kManagerTable, nullptr));
    // A wide character that no multibyte sequence of the C locale encodes.
    const wchar_t unencodable[] = {static_cast<wchar_t>(0x20AC), 0};
    // The conversion fails, yet Log still returns true and keeps the raw format, so the line isn't
    // lost.
    ASSERT_TRUE(fsm.Log("euro %ls", unencodable));
    const auto lines = LinesOf("BadFormatOwner");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "euro %ls");
}

TEST(FsmManagerTest, AnAttachedSinkReceivesEveryLine)
{
    // A random directory name keeps runs at the same time from sharing a log file.
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("fsmsink-%%%%%%%%");
    fs::create_directories(dir);
    const std::string path = (dir / "Detector.log").string();
    {
        CLog log(path);
        log.SetPriority(static_cast<int>(LogLevel::Always));
        CFsmManager::Instance().SetLogSink(&log);
        CFsm fsm;
        ASSERT_TRUE(fsm.Init(std::make_unique<FsmControlBlock>(), "M", "SinkOwner", nullptr, &kManagerTable, nullptr));
        fsm.Log("hello %d", 7);
        // Detached before the log is destroyed at the end of this block, since the manager lives
        // on and would be left with a pointer to a dead object.
        CFsmManager::Instance().SetLogSink(nullptr);
        fsm.Log("after detach");
    }
    // Read only after the block above has ended and the log object is gone.
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("PushLog, SinkOwner:hello 7"), std::string::npos) << text;
    EXPECT_EQ(text.find("after detach"), std::string::npos) << text;
    EXPECT_EQ(CountLines("SinkOwner", "after detach"), 1) << "the history keeps it";
    fs::remove_all(dir);
}

} // namespace
