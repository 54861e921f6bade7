// detctl as a new user meets it: each case that once went wrong, run as a
// program on StubDetector (or Brisa on the simulated panel) with what it must
// print and the exit code of its kind of failure.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "testing/SpawnProgram.h"
#include "testing/TempFolder.h"
#include "testing/Unprivileged.h"
#include "tools/detctl/tests/DetctlFixture.h"

namespace {

/// "@" in an argument stands for the work directory's path.
struct FoundCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> outHas; ///< each in some stdout line (events included)
    std::vector<std::string> errHas; ///< each in stderr
    bool stderrEmpty = false;
};

void PrintTo(const FoundCase& c, std::ostream* os) { *os << c.name; }

const std::string kLongSerial(300, 'x');

const FoundCase kFound[] = {
    {"HelpOnStdout", {"--help"}, 0,
     {"usage: detctl [OPTION...] DRIVER WORKDIR ACTION...", "  --timeout MS ", "Exit codes:",
      "  1    the command line is not understood", "  130  interrupted by Ctrl-C",
      "                         WORKDIR/config.ini and kept for good",
      "The whole command line is checked first: options go before DRIVER; every"},
     {}, true},
    // -h is the help, not a driver's name.
    {"ShortHelpOnStdout", {"-h"}, 0, {"usage: detctl [OPTION...] DRIVER WORKDIR ACTION...", "Exit codes:"}, {}, true},
    // The help ends with two examples and the drivers found beside detctl.
    {"HelpEndsWithExamplesAndTheDrivers", {"--help"}, 0,
     {"\nExamples, from the top of the source tree after a build into build/:",
      "\n  build/bin/detctl Brisa \"$wd\" invoke Cmd_Connect acquire \"$wd/image.tiff\"\n",
      "\n      invoke Cmd_ForceContinuousAcq 0 acquire 300 \"$wd/f-%03d.tiff\"\n\nDrivers found beside detctl (in ",
      "):\n  Brisa, Corvo_V1, Corvo_V2, Q1, StubDetector\n"},
     {}, true},
    {"OptionValueNamed", {"--timeout=500x", "StubDetector", "@", "attrs"}, 1, {},
     {"detctl: --timeout needs a number of milliseconds 0..3600000, not '500x'\n"}},
    {"OptionWithEqualsTaken", {"--timeout=500", "StubDetector", "@", "get", "Cfg_HostPort"}, 0, {"Cfg_HostPort\t"}, {}},
    {"UnknownOptionNamed", {"--frob", "StubDetector", "@", "attrs"}, 1, {}, {"detctl: unknown option '--frob'\n"}},
    {"WrongValueTypeIsUsage", {"StubDetector", "@", "set", "Cfg_HostPort", "many"}, 1, {},
     {"'many' is not an int value (a decimal number) for Cfg_HostPort"}},
    {"UnknownCommandIsUsage", {"StubDetector", "@", "invoke", "Cmd_NoSuchCommand"}, 1, {},
     {"no command 'Cmd_NoSuchCommand' (cmds lists them)"}},
    {"OutOfRangeNamesTheRange", {"StubDetector", "@", "set", "Cfg_HostPort", "70000"}, 3, {},
     {"20 (Invalid param value): 70000 is outside the range 0..65535"}},
    {"ReadOnlySaysSo", {"StubDetector", "@", "set", "Attr_State", "3"}, 3, {}, {"Attr_State is read-only"}},
    {"TooLongTextRefused", {"StubDetector", "@", "set", "Cfg_SN", kLongSerial}, 3, {},
     {"20 (Invalid param value): the text is 300 bytes long, longer than its maximum of 256"}},
    {"MissingWorkDirSaysSo", {"StubDetector", "@/missing", "attrs"}, 2, {},
     {"the detector could not be created: the work directory '", "/missing' cannot be reached"}},
    {"GetNamesTheEnumerationItem", {"StubDetector", "@", "get", "Cfg_LogLevel", "get", "Attr_State"}, 0,
     {"Cfg_LogLevel\t1\tEnm_LogLevel_Info", "Attr_State\t"}, {}},
    {"EventLinesNameTheCommand", {"StubDetector", "@", "invoke", "Cmd_Sleep"}, 0,
     {"\tTask succeed\tCmd_Sleep", "task\tCmd_Sleep\tsucceeded"}, {}},
    {"CommandRangesAreIntegers", {"StubDetector", "@", "cmds"}, 0, {"\tnFrames=int[0..255]"}, {}},
};

class DetctlFoundTest : public DetctlTest, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(DetctlFoundTest, PrintsWhatAPersonActsOn)
{
    const FoundCase& c = GetParam();
    const RunResult run = Run(InWorkDir(c.args));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
    std::vector<std::string> out = run.lines;
    out.insert(out.end(), run.events.begin(), run.events.end());
    std::string joined = "\n";
    for (const std::string& line : out) joined += line + "\n";
    for (const std::string& expected : c.outHas) EXPECT_NE(joined.find(expected), std::string::npos) << expected;
    for (const std::string& expected : c.errHas) EXPECT_NE(run.errors.find(expected), std::string::npos) << run.errors;
    if (c.stderrEmpty) {
        EXPECT_EQ(run.errors, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DetctlFoundTest, ::testing::ValuesIn(kFound),
                         [](const ::testing::TestParamInfo<FoundCase>& info) { return std::string(info.param.name); });

// A failed create names its reason from Detector.log on stderr.
TEST_F(DetctlTest, AFailedCreateQuotesItsLog)
{
    std::string config = ReadFileBytes(m_dir.File("config.ini"));
    config.replace(config.find("Cfg_ConnImp=SimConnection"), 25, "Cfg_ConnImp=NoSuchPlugIn");
    WriteFileBytes(m_dir.File("config.ini"), config);
    const RunResult run = Run({"StubDetector", m_dir.Path(), "attrs"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.errors.find("its Detector.log says:\n  Create connection object failed, load DLL module "
                              "'NoSuchPlugIn.so' failed"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("\n  Initialize detector object failed, create connection object failed\n"),
              std::string::npos)
        << run.errors;
}

// Ctrl-C while a task runs: the task is aborted, the detector destroyed and
// detctl ends with 130.
TEST_F(DetctlTest, CtrlCAbortsTheTaskAndDestroysTheDetector)
{
    DetctlProcess process = Start({"--timeout", "600000", "StubDetector", m_dir.Path(), "invoke", "Cmd_Reset"});
    ASSERT_GE(process.pid, 0);
    const std::vector<std::string> seen = ReadUntil(process, "Cmd_Reset\t1");
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen.back(), "Cmd_Reset\t1");
    ::kill(process.pid, SIGINT);
    const RunResult run = Finish(process, seen);
    EXPECT_EQ(run.exitCode, 130) << run.errors;
    EXPECT_NE(run.errors.find("interrupted: aborting the running task and destroying the detector"), std::string::npos)
        << run.errors;
    const std::string log = ReadFileBytes(m_dir.File("Detector.log"));
    const size_t abort = log.find("Abort Task called");
    ASSERT_NE(abort, std::string::npos) << log;
    EXPECT_NE(log.find("CDetectorBase::Destory", abort), std::string::npos) << log;
}

// Brisa on the simulated panel: `acquire N PATTERN` starts a continuous
// acquisition and saves its N frames numbered 1..N, then `acquire FILE` saves
// its own exposure's image, not a frame of the sequence; nothing is left
// unasked. (Which image a single acquisition takes while a sequence's frames
// still arrive is ImageInboxTest's.)
TEST_F(DetctlTest, AcquireNSavesContinuousFramesAndAcquireItsOwnExposure)
{
    TempFolder q2;
    WriteFileBytes(q2.File("config.ini"), ReadFileBytes(FPD_Q2_SAMPLE_WORKDIR "/config.ini"));
    const RunResult run = Run({"--timeout", "30000", "Brisa", q2.Path(), "invoke", "Cmd_Connect", "acquire", "2",
                               q2.Path() + "/frame-%03d.tiff", "acquire", q2.File("fa.tiff")});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::string> saved;
    for (const std::string& l : run.lines)
        if (StartsWith(l, "acquire\t")) saved.push_back(l);
    ASSERT_EQ(saved.size(), 3u);
    const std::vector<std::string> files = {q2.Path() + "/frame-001.tiff", q2.Path() + "/frame-002.tiff",
                                            q2.File("fa.tiff")};
    std::vector<std::string> frameNumbers;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string prefix = "acquire\t1024x1024\t" + files[i] + "\t";
        ASSERT_TRUE(StartsWith(saved[i], prefix)) << saved[i];
        frameNumbers.push_back(saved[i].substr(prefix.size()));
        EXPECT_NE(ReadFileBytes(files[i]), "<missing>");
    }
    // Three different frames of the panel.
    EXPECT_NE(frameNumbers[0], frameNumbers[1]);
    EXPECT_NE(frameNumbers[1], frameNumbers[2]);
    EXPECT_NE(frameNumbers[0], frameNumbers[2]);
    EXPECT_EQ(run.errors.find("no acquire asked for"), std::string::npos) << run.errors;
}

} // namespace

namespace {

// stdout is out before each stderr line: with both streams in one pipe (as
// 2>&1 or a terminal shows them) the lines come in the actions' order.
TEST_F(DetctlTest, StderrLinesComeAfterTheStdoutLinesBeforeThem)
{
    std::string output;
    const int exitCode = SpawnProgram(
        {Program(), "StubDetector", m_dir.Path(), "get", "Attr_State", "invoke", "Cmd_Wakeup"}, &output);
    EXPECT_EQ(exitCode, 3) << output;
    output.insert(0, "\n");
    const size_t state = output.find("\nAttr_State\t");
    const size_t task = output.find("\ntask\tCmd_Wakeup\tfailed\t22\n");
    const size_t failure = output.find("\ndetctl: Cmd_Wakeup failed: 22");
    ASSERT_NE(failure, std::string::npos) << output;
    EXPECT_LT(state, task) << output;
    EXPECT_LT(task, failure) << output;
}

// A save of config.ini in a work directory that cannot be written (here
// a read-only folder for a plain user) names its reason on stderr, also
// with --quiet, and does not send the user to a Detector.log that could not
// be written either; nor does a create there that fails on a missing
// config.ini.
TEST_F(DetctlTest, AnUnwritableWorkDirectoryNamesTheReasonNotItsLog)
{
    if (const std::string why = UnprivilegedUnavailable(); !why.empty()) GTEST_SKIP() << why;
    TempFolder results;
    ASSERT_EQ(::chmod(results.Path().c_str(), 0777), 0);
    TempFolder empty;
    TempFolder broken;
    std::string config = ReadFileBytes(m_dir.File("config.ini"));
    config.replace(config.find("Cfg_ConnImp=SimConnection"), 25, "Cfg_ConnImp=NoSuchPlugIn");
    WriteFileBytes(broken.File("config.ini"), config);
    for (const TempFolder* folder : {&m_dir, &empty, &broken}) ASSERT_EQ(::chmod(folder->Path().c_str(), 0555), 0);
    const std::string saved = results.File("save.txt");
    const std::string created = results.File("create.txt");
    const std::string failed = results.File("failed.txt");
    ASSERT_TRUE(RunUnprivileged([&] {
        std::string output;
        int code = SpawnProgram({Program(), "--quiet", "StubDetector", m_dir.Path(), "set", "Cfg_HostPort", "4100"},
                                &output);
        WriteFileBytes(saved, std::to_string(code) + "\n" + output);
        code = SpawnProgram({Program(), "--quiet", "StubDetector", empty.Path(), "attrs"}, &output);
        WriteFileBytes(created, std::to_string(code) + "\n" + output);
        code = SpawnProgram({Program(), "--quiet", "StubDetector", broken.Path(), "attrs"}, &output);
        WriteFileBytes(failed, std::to_string(code) + "\n" + output);
        return true;
    }));
    const std::string save = ReadFileBytes(saved);
    EXPECT_TRUE(StartsWith(save, "3\n")) << save;
    // The reason is the writer's; a word of it follows.
    const std::string prefix = "\ndetctl: the configuration could not be saved: ";
    const size_t at = save.find(prefix);
    ASSERT_NE(at, std::string::npos) << save;
    EXPECT_NE(save.find_first_not_of('\n', at + prefix.size()), save.find('\n', at + prefix.size())) << save;
    const std::string create = ReadFileBytes(created);
    EXPECT_TRUE(StartsWith(create, "2\n")) << create;
    EXPECT_TRUE(Contains(create, "\ndetctl: the detector could not be created: the work directory '" + empty.Path() +
                                 "' has no config.ini: copy into it the config.ini of one of the sample work "
                                 "directories under samples/"))
        << create;
    // A create that fails for a reason only its log would have held.
    const std::string fail = ReadFileBytes(failed);
    EXPECT_TRUE(StartsWith(fail, "2\n")) << fail;
    EXPECT_TRUE(Contains(fail, "\ndetctl: the detector could not be created, and its Detector.log in the work "
                               "directory got no line about it\n"))
        << fail;
    for (const std::string& output : {save, create, fail}) EXPECT_FALSE(Contains(output, "see Detector.log")) << output;
    EXPECT_EQ(ReadFileBytes(m_dir.File("Detector.log")), "<missing>");
    for (const TempFolder* folder : {&m_dir, &empty, &broken}) ASSERT_EQ(::chmod(folder->Path().c_str(), 0700), 0);
}

} // namespace
