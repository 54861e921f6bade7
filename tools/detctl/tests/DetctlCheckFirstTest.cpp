// detctl as a new user meets it, second round: each case run as a program.
// A command line with a fault anywhere does nothing (the work directory
// keeps its config.ini byte for byte and gets no Detector.log, no file is
// written); a failed acquisition task ends the wait at once; `set` takes the
// names `get` prints; `attrs` and `cmds` list what they are asked for; a
// refused image file names its reason; the samples' first save changes only
// what was set; Ctrl-C saves what arrived and ends the task one way.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "testing/TempFolder.h"
#include "tools/detctl/tests/DetctlFixture.h"

namespace {

/// "@" in an argument stands for the work directory's path.
struct CheckCase {
    const char* name;
    const char* sample; ///< the sample work directory copied into the work directory
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> errHas;    ///< each in stderr
    std::vector<std::string> outHas;    ///< each a whole stdout line
    bool nothingDone = false;           ///< config.ini unchanged, no Detector.log, no other file
    size_t outLines = SIZE_MAX;         ///< stdout lines (events apart), when given
    std::vector<std::string> filesMade; ///< files that must exist afterwards, in "@"
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

const char* const kStub = FPD_SAMPLE_WORKDIR;
const char* const kQ1 = FPD_Q1_SAMPLE_WORKDIR;

const CheckCase kCases[] = {
    // A fault at the end of the line: before, the port was saved for good
    // and the panel connected first.
    {"UnknownActionLast", kQ1, {"Q1", "@", "set", "Cfg_HostPort", "4100", "invoke", "Cmd_Connect", "frob"}, 1,
     {"detctl: 'frob' is not an action (detctl --help lists them)\n"}, {}, true, 0, {}},
    // Before, `acquire 3` saved an image to a file named 3.
    {"PatternWithoutConversion", kQ1, {"Q1", "@", "invoke", "Cmd_Connect", "acquire", "3", "@/nopattern.tiff"}, 1,
     {"is not a PATTERN of acquire N: it needs exactly one integer conversion"}, {}, true, 0, {}},
    {"PatternWithAText", kQ1, {"Q1", "@", "acquire", "3", "@/x%s.tiff"}, 1, {"is not a PATTERN of acquire N"}, {},
     true, 0, {}},
    {"ZeroFrames", kQ1, {"Q1", "@", "acquire", "0", "@/f-%d.tiff"}, 1,
     {"acquire N PATTERN: N is a whole number 1..100000, not '0'"}, {}, true, 0, {}},
    {"NegativeFrames", kQ1, {"Q1", "@", "acquire", "-1", "@/f-%d.tiff"}, 1,
     {"acquire N PATTERN: N is a whole number 1..100000, not '-1'"}, {}, true, 0, {}},
    {"CountWithoutPattern", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "acquire", "3"}, 1,
     {"acquire 3 needs a PATTERN"}, {}, true, 0, {}},
    {"OptionAfterAnAction", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "--timeout", "5"}, 1,
     {"detctl: '--timeout' is an option: options go before DRIVER\n"}, {}, true, 0, {}},
    {"MissingOutputFolder", kQ1, {"Q1", "@", "set", "Cfg_HostPort", "4100", "invoke", "Cmd_Connect", "acquire",
                                  "/nonexistent/x.tiff"},
     5, {"detctl: cannot write '/nonexistent/x.tiff': its folder '/nonexistent' cannot be reached"}, {}, true, 0, {}},
    {"MissingFramesFolder", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "acquire", "2",
                                    "@/none/f-%d.tiff"},
     5, {"/none' cannot be reached"}, {}, true, 0, {}},
    {"WrongParameterCount", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "invoke", "Cmd_SetLogLevel"},
     1, {"Cmd_SetLogLevel takes 1 parameter(s)"}, {}, true, 0, {}},
    {"NoSuchEnumerationItem", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "set",
                                      "Cfg_PreviewImage_Enable", "Enm_Of"},
     1, {"'Enm_Of' is not an int value (a decimal number or an item of Enm_Switch) for Cfg_PreviewImage_Enable"}, {},
     true, 0, {}},
    {"UnknownAttributeLast", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "get", "Cfg_NoSuchItem"}, 1,
     {"no attribute 'Cfg_NoSuchItem' (attrs lists them)"}, {}, true, 0, {}},
    {"FilterMatchingNothing", kStub, {"StubDetector", "@", "attrs", "Cfg_NoSuch"}, 1,
     {"'Cfg_NoSuch' is no attribute key, id or key prefix (attrs lists them)"}, {}, true, 0, {}},
    {"BadBlockLast", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "invoke", "Cmd_ReadVtMap", "zeros:x"},
     1, {"'zeros:x' is not a block"}, {}, true, 0, {}},
    // `set` takes the name `get` prints.
    {"SetTakesTheNameGetPrints", kStub, {"StubDetector", "@", "set", "Cfg_PreviewImage_Enable", "Enm_Off", "get",
                                         "Cfg_PreviewImage_Enable"},
     0, {}, {"Cfg_PreviewImage_Enable\t0\tEnm_Off"}, false, 2, {}},
    {"InvokeTakesAnItemName", kStub, {"StubDetector", "@", "invoke", "Cmd_SetLogLevel", "Enm_LogLevel_Warn"}, 0, {},
     {"Cmd_SetLogLevel\t0"}, false, 1, {}},
    // Listings of what was asked for only.
    {"AttrsByPrefix", kStub, {"StubDetector", "@", "attrs", "Cfg_FTP_Upload"}, 0, {},
     {"206\tCfg_FTP_Upload_HostIP\ttext\t1\t1\t4\t0\t256\t\tFTP\tFtp Upload Host IP\t\t"}, false, 1 + 5, {}},
    {"AttrsByKeyAndId", kStub, {"StubDetector", "@", "attrs", "Cfg_LogLevel", "102"}, 0, {}, {}, false, 1 + 2, {}},
    {"CmdsByKeys", kStub, {"StubDetector", "@", "cmds", "Cmd_Connect", "Cmd_SetLogLevel"}, 0, {},
     {"2\tCmd_Connect\t0", "1\tCmd_SetLogLevel\t1\teLogLevel=int[0..4,Enm_LogLevel]"}, false, 2, {}},
    // The acquisition's task fails after half its frames: detctl saves those
    // that came, stops waiting at once and names the code.
    {"FailedTaskEndsTheWait", kStub, {"--timeout", "600000", "StubDetector", "@", "acquire", "6", "@/f-%d.tiff"}, 3,
     {"detctl: Cmd_ForceContinuousAcq failed: 29 (Frame lost because buffer overflow); 3 of 6 image(s) saved, no "
      "more will come\n"},
     {"task\tCmd_ForceContinuousAcq\tfailed\t29"}, false, 3 + 1, {"f-1.tiff", "f-2.tiff", "f-3.tiff"}},
};

class DetctlCheckFirstTest : public DetctlTest, public ::testing::WithParamInterface<CheckCase> {};

std::vector<std::string> FolderNames(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_P(DetctlCheckFirstTest, DoesWhatTheCaseSays)
{
    const CheckCase& c = GetParam();
    const std::string config = ReadFileBytes(std::string(c.sample) + "/config.ini");
    WriteFileBytes(m_dir.File("config.ini"), config);
    const RunResult run = Run(InWorkDir(c.args));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
    for (const std::string& expected : c.errHas) EXPECT_TRUE(Contains(run.errors, expected)) << run.errors;
    for (const std::string& expected : c.outHas)
        EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), expected), run.lines.end()) << expected;
    if (c.outLines != SIZE_MAX) {
        EXPECT_EQ(run.lines.size(), c.outLines);
    }
    if (c.nothingDone) {
        EXPECT_EQ(ReadFileBytes(m_dir.File("config.ini")), config);
        // The fixture's stderr file is the only other entry: no log, no image.
        EXPECT_EQ(FolderNames(m_dir.Path()), (std::vector<std::string>{"config.ini", "stderr.txt"}));
        EXPECT_TRUE(run.events.empty());
    }
    for (const std::string& file : c.filesMade) EXPECT_NE(ReadFileBytes(m_dir.File(file)), "<missing>") << file;
}

INSTANTIATE_TEST_SUITE_P(Table, DetctlCheckFirstTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// An image file refused by the safe writer (a link planted where the image
// goes) is named with the writer's reason, not errno's left-over text.
TEST_F(DetctlTest, ARefusedImageFileNamesTheReason)
{
    TempFolder outside;
    ASSERT_EQ(::symlink(outside.File("elsewhere.tiff").c_str(), m_dir.File("img.tiff").c_str()), 0);
    const RunResult run = RunOnStub({"acquire", m_dir.File("img.tiff")});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_TRUE(Contains(run.errors, "cannot write '" + m_dir.File("img.tiff") + "': ")) << run.errors;
    EXPECT_TRUE(Contains(run.errors, "is a symbolic link")) << run.errors;
    EXPECT_FALSE(Contains(run.errors, "Success")) << run.errors;
    EXPECT_EQ(ReadFileBytes(outside.File("elsewhere.tiff")), "<missing>");
}

// Each sample work directory is written as the kit saves config.ini (CR LF):
// a first `set` changes only its own line.
struct SampleCase {
    const char* name;
    const char* driver;
    const char* folder;
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

class DetctlSampleTest : public DetctlTest, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(DetctlSampleTest, AFirstSaveChangesOnlyTheLineSet)
{
    const std::string config = ReadFileBytes(std::string(FPD_SOURCE_DIR "/samples/") + GetParam().folder + "/config.ini");
    ASSERT_NE(config, "<missing>");
    EXPECT_TRUE(Contains(config, "\r\nCfg_DetectorImp=" + std::string(GetParam().driver) + "\r\n"));
    const size_t port = config.find("\r\nCfg_HostPort=");
    ASSERT_NE(port, std::string::npos);
    const size_t end = config.find("\r\n", port + 2);
    const std::string expected = config.substr(0, port) + "\r\nCfg_HostPort=4321" + config.substr(end);
    WriteFileBytes(m_dir.File("config.ini"), config);
    const RunResult run = Run({"--quiet", GetParam().driver, m_dir.Path(), "set", "Cfg_HostPort", "4321"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(ReadFileBytes(m_dir.File("config.ini")), expected);
}

INSTANTIATE_TEST_SUITE_P(Samples, DetctlSampleTest,
                         ::testing::Values(SampleCase{"Stub", "StubDetector", "workdir"},
                                           SampleCase{"Brisa", "Brisa", "q2-workdir"},
                                           SampleCase{"Q1", "Q1", "q1-workdir"},
                                           SampleCase{"CorvoV1", "Corvo_V1", "corvo-workdir"},
                                           SampleCase{"CorvoV2", "Corvo_V2", "corvo-v2-workdir"}),
                         [](const ::testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.name); });

// Ctrl-C while `acquire 255` saves a continuous acquisition of Brisa on the
// simulated panel: the frames that arrived are saved, none is called
// unasked, and the task's end is one `canceled` line.
TEST_F(DetctlTest, CtrlCSavesTheFramesThatArrivedAndCancelsTheTask)
{
    TempFolder q2;
    WriteFileBytes(q2.File("config.ini"), ReadFileBytes(FPD_Q2_SAMPLE_WORKDIR "/config.ini"));
    DetctlProcess process = Start({"--quiet", "--timeout", "600000", "Brisa", q2.Path(), "invoke", "Cmd_Connect",
                                   "acquire", "255", q2.Path() + "/f-%03d.tiff"});
    ASSERT_GE(process.pid, 0);
    std::vector<std::string> seen;
    std::string line;
    size_t saved = 0;
    while (saved < 3 && ReadLine(process, line)) {
        seen.push_back(line);
        if (StartsWith(line, "acquire\t")) ++saved;
    }
    ASSERT_EQ(saved, 3u);
    ::kill(process.pid, SIGINT);
    const RunResult run = Finish(process, seen);
    EXPECT_EQ(run.exitCode, 130) << run.errors;
    size_t lines = 0;
    for (const std::string& l : run.lines) {
        if (!StartsWith(l, "acquire\t")) continue;
        ++lines;
        const std::string file = l.substr(l.find(q2.Path()), l.rfind('\t') - l.find(q2.Path()));
        EXPECT_NE(ReadFileBytes(file), "<missing>") << file;
    }
    EXPECT_GE(lines, 3u);
    EXPECT_LT(lines, 255u);
    EXPECT_EQ(run.lines.back(), "task\tCmd_ForceContinuousAcq\tcanceled");
    EXPECT_FALSE(Contains(run.errors, "no acquire asked for")) << run.errors;
}

} // namespace
