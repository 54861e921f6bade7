// What the READMEs tell a user holds: the top README's detctl examples pass
// detctl's checks and the first runs as written, its short list of exit
// codes names each of the usage's, and its CI budgets add up as .ci/run
// keeps them; tools/detctl/README.md quotes the usage's exit codes and
// detctl's messages as detctl prints them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/TempFolder.h"
#include "tools/detctl/tests/DetctlFixture.h"

namespace {

std::string Readme() { return ReadFileBytes(FPD_SOURCE_DIR "/README.md"); }
std::string DetctlReadme() { return ReadFileBytes(FPD_SOURCE_DIR "/tools/detctl/README.md"); }

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ReadmeTest, ThePhaseBudgetsAddUpToTheWholeRunsAsCiKeepsThem)
{
    std::map<std::string, int> readme;
    int whole = -1;
    const std::regex row(R"(^\| ([a-z-]+) \| .* \| (\d+) s \|$)");
    const std::regex wholeRow(R"(^\| whole run \| +\| (\d+) s \|$)");
    for (const std::string& line : Lines(Readme())) {
        std::smatch m;
        if (std::regex_match(line, m, wholeRow)) whole = std::stoi(m[1]);
        else if (std::regex_match(line, m, row)) readme[m[1]] = std::stoi(m[2]);
    }
    std::map<std::string, int> ci;
    int total = -1;
    const std::regex begin(R"(^phase_begin ([a-z-]+) (\d+)$)");
    const std::regex totalLine(R"(^total_budget=(\d+)$)");
    for (const std::string& line : Lines(ReadFileBytes(FPD_SOURCE_DIR "/.ci/run"))) {
        std::smatch m;
        if (std::regex_match(line, m, begin)) ci[m[1]] = std::stoi(m[2]);
        else if (std::regex_match(line, m, totalLine)) total = std::stoi(m[1]);
    }
    ASSERT_FALSE(ci.empty());
    EXPECT_EQ(readme, ci);
    int sum = 0;
    for (const auto& [phase, budget] : ci) sum += budget;
    EXPECT_EQ(whole, sum);
    EXPECT_EQ(total, sum);
}

TEST_F(DetctlTest, TheReadmesListTheExitCodesOfTheUsageText)
{
    const RunResult help = Run({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    const auto from = std::find(help.lines.begin(), help.lines.end(), "Exit codes:");
    ASSERT_NE(from, help.lines.end());
    const std::string detctlReadme = DetctlReadme();
    const std::string readme = Readme();
    ASSERT_NE(from + 1, help.lines.end());
    // The usage indents its list by two spaces, detctl's README's code block
    // by four; an empty line ends it. The top README's table has a row for
    // each code (130's row names 143 too).
    size_t codes = 0;
    for (auto line = from + 1; line != help.lines.end() && !line->empty(); ++line) {
        ASSERT_TRUE(StartsWith(*line, "  ")) << *line;
        EXPECT_NE(detctlReadme.find("\n    " + line->substr(2) + "\n"), std::string::npos) << *line;
        if (line->size() > 2 && line->at(2) != ' ') {
            const std::string code = line->substr(2, line->find(' ', 2) - 2);
            EXPECT_NE(readme.find("\n| " + code + " | "), std::string::npos) << code;
            ++codes;
        }
    }
    EXPECT_EQ(codes, 7u);
}

// Each message detctl's README quotes is what detctl prints in that case.
TEST_F(DetctlTest, TheReadmesMessagesAreDetctls)
{
    TempFolder q2;
    WriteFileBytes(q2.File("config.ini"), ReadFileBytes(FPD_Q2_SAMPLE_WORKDIR "/config.ini"));
    const std::vector<std::vector<std::string>> runs = {
        {"StubDetector", m_dir.Path(), "set", "Cfg_HostPort", "70000"},
        {"StubDetector", m_dir.Path(), "set", "Attr_State", "3"},
        {"StubDetector", m_dir.Path(), "set", "Cfg_LogLevel", "9"},
        {"Brisa", q2.Path(), "acquire", q2.File("never.tiff")},
    };
    const std::string readme = DetctlReadme();
    for (const std::vector<std::string>& args : runs) {
        const RunResult run = Run(args);
        EXPECT_EQ(run.exitCode, 3);
        // detctl's own line (a loaded machine may add the kit's notes on slow
        // threads).
        const size_t at = run.errors.find("detctl: ");
        ASSERT_NE(at, std::string::npos) << run.errors;
        const std::string line = run.errors.substr(at, run.errors.find('\n', at) + 1 - at);
        EXPECT_NE(readme.find("\n    " + line), std::string::npos) << line;
    }
    // A value not of its type, parameter counts, and an empty WORKDIR: the
    // next step named, as the README quotes it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"StubDetector", m_dir.Path(), "set", "Cfg_PreviewImage_Enable", "On"},
          std::vector<std::string>{"StubDetector", m_dir.Path(), "invoke", "Cmd_SetLogLevel"},
          std::vector<std::string>{"StubDetector", m_dir.Path(), "invoke", "Cmd_SetLogLevel", "2", "3"},
          std::vector<std::string>{"StubDetector", "", "get", "Cfg_HostPort"}}) {
        const RunResult run = Run(args);
        EXPECT_NE(run.exitCode, 0);
        const std::string first = run.errors.substr(0, run.errors.find('\n') + 1);
        EXPECT_TRUE(StartsWith(first, "detctl: ")) << run.errors;
        EXPECT_NE(readme.find("\n    " + first), std::string::npos) << first;
    }
    // The one range of N.
    const RunResult range = Run({"StubDetector", m_dir.Path(), "acquire", "0", m_dir.Path() + "/f-%d.tiff"});
    EXPECT_EQ(range.exitCode, 1);
    const std::string rangeLine = range.errors.substr(0, range.errors.find('\n') + 1);
    EXPECT_TRUE(StartsWith(rangeLine, "detctl: acquire 0: ")) << range.errors;
    EXPECT_NE(readme.find("\n    " + rangeLine), std::string::npos) << rangeLine;
    // A connect with a driver that is not the work directory's: its failure
    // and the note after it, each line as the README quotes it.
    TempFolder q1;
    WriteFileBytes(q1.File("config.ini"), ReadFileBytes(FPD_Q1_SAMPLE_WORKDIR "/config.ini"));
    const RunResult mismatched = Run({"--quiet", "Brisa", q1.Path(), "invoke", "Cmd_Connect"});
    EXPECT_EQ(mismatched.exitCode, 3);
    const size_t failed = mismatched.errors.find("detctl: Cmd_Connect failed: ");
    ASSERT_NE(failed, std::string::npos) << mismatched.errors;
    std::string quoted;
    for (const std::string& line : Lines(mismatched.errors.substr(failed))) quoted += "    " + line + "\n";
    EXPECT_NE(readme.find("\n" + quoted), std::string::npos) << quoted;
    // The warning of a driver that is not the work directory's.
    const RunResult warned = Run({"--quiet", "Q1", q2.Path(), "get", "Cfg_HostPort"});
    EXPECT_EQ(warned.exitCode, 0) << warned.errors;
    EXPECT_TRUE(StartsWith(warned.errors, "detctl: warning: ")) << warned.errors;
    EXPECT_NE(readme.find("\n    " + warned.errors), std::string::npos) << warned.errors;
    // A folder that takes no new files, and a wait that runs out (the work
    // directory quoted as /tmp/wd).
    const RunResult proc = Run({"StubDetector", m_dir.Path(), "acquire", "/proc/image.tiff"});
    EXPECT_EQ(proc.exitCode, 5);
    EXPECT_TRUE(StartsWith(proc.errors, "detctl: cannot write '/proc/image.tiff': ")) << proc.errors;
    EXPECT_NE(readme.find("\n    " + proc.errors), std::string::npos) << proc.errors;
    const RunResult late = Run({"--timeout", "200", "StubDetector", m_dir.Path(), "invoke", "Cmd_Reset"});
    EXPECT_EQ(late.exitCode, 4);
    std::string lateLine = late.errors.substr(0, late.errors.find('\n') + 1);
    ASSERT_TRUE(StartsWith(lateLine, "detctl: Cmd_Reset: no end of its task")) << late.errors;
    lateLine.replace(lateLine.find(m_dir.Path()), m_dir.Path().size(), "/tmp/wd");
    EXPECT_NE(readme.find("\n    " + lateLine), std::string::npos) << lateLine;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--frob", "StubDetector", m_dir.Path(), "attrs"},
          std::vector<std::string>{"--timeout=500x", "StubDetector", m_dir.Path(), "attrs"}}) {
        const RunResult run = Run(args);
        EXPECT_EQ(run.exitCode, 1);
        const size_t at = run.errors.find("detctl: ");
        ASSERT_NE(at, std::string::npos) << run.errors;
        const std::string first = run.errors.substr(at, run.errors.find('\n', at) - at);
        EXPECT_NE(readme.find("`" + first + "`"), std::string::npos) << first;
    }
}

// The top README's StubDetector example runs as written: it copies the
// sample it names into a new temporary folder (here the test's own) and runs
// detctl from where it says detctl is.
TEST_F(DetctlTest, TheReadmesStubExampleRunsAsWritten)
{
    const std::string copy = "    wd=$(mktemp -d) && cp samples/workdir/config.ini \"$wd\"/\n";
    const std::string run = "    build/bin/detctl StubDetector \"$wd\" ";
    const std::string readme = Readme();
    const size_t at = readme.find(copy + run);
    ASSERT_NE(at, std::string::npos);
    const size_t from = at + copy.size() + run.size();
    std::vector<std::string> args{"StubDetector", m_dir.Path()};
    std::istringstream words(readme.substr(from, readme.find('\n', from) - from));
    for (std::string word; words >> word;) args.push_back(word);
    ASSERT_GT(args.size(), 2u);
    // SetUp copied samples/workdir/config.ini, as the example does.
    const RunResult result = Run(args);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_FALSE(result.lines.empty());
}

// Every detctl example of the top README passes detctl's checks of the whole
// command line (run on a work directory without config.ini, which detctl
// refuses after those checks and before it makes a detector), from where it
// says detctl is, and copies a sample that is there.
TEST_F(DetctlTest, TheReadmesDetctlExamplesPassTheChecks)
{
    const std::string prefix = "    build/bin/detctl ";
    const std::string program = "build/bin/detctl";
    const std::string readme = Readme();
    size_t examples = 0;
    for (const std::string& line : Lines(readme)) {
        if (StartsWith(line, "    ") && Contains(line, "cp samples/")) {
            const size_t from = line.find("cp samples/") + 3;
            const std::string sample = line.substr(from, line.find(' ', from) - from);
            EXPECT_NE(ReadFileBytes(FPD_SOURCE_DIR "/" + sample), "<missing>") << line;
        }
        if (!StartsWith(line, prefix)) continue;
        TempFolder empty;
        std::vector<std::string> args;
        std::istringstream words(line.substr(prefix.size()));
        for (std::string word; words >> word;) {
            if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
            for (const char* variable : {"$wd", "$q2"})
                if (StartsWith(word, variable)) word = empty.Path() + word.substr(3);
            args.push_back(word);
        }
        const RunResult run = Run(args);
        EXPECT_EQ(run.exitCode, 2) << line << "\n" << run.errors;
        EXPECT_TRUE(Contains(run.errors, "has no config.ini")) << line << "\n" << run.errors;
        ++examples;
    }
    EXPECT_EQ(examples, 4u);
    EXPECT_NE(readme.find("`" + program + " --help`"), std::string::npos);
}

} // namespace
