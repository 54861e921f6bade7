// detctl run as a program against StubDetector on a copy of the sample work
// directory: its lines, its exit codes and the image file it saves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sim/q2panel/SimQ2Pixels.h"
#include "testing/PlantedFile.h"
#include "testing/TempFolder.h"
#include "tools/detctl/tests/DetctlFixture.h"
#include "tools/detctl/tests/TiffReader.h"

namespace {

// Each test starts detctl as a separate process through RunOnStub or Run and checks the exit code,
// the stdout lines, the event lines and stderr that come back in a RunResult. Runs within one test
// share only the files in m_dir, so a value set in one run reaches a later run only if it was
// saved. The exit codes tell the kinds of failure apart: 1 for usage, 2 for a detector that could
// not be created, 3 for a refused or failed action, 4 for a task that did not end in time. The
// simulated-panel tests use their own work directories and share ExpectSimulatedPanelImage for the
// saved file.
TEST_F(DetctlTest, ListsEveryAttributeAndCommand)
{
    const RunResult attrs = RunOnStub({"attrs"});
    ASSERT_EQ(attrs.exitCode, 0) << attrs.errors;
    // One header line plus 693 attributes. This is an ASSERT because front() below needs a line to
    // exist.
    ASSERT_EQ(attrs.lines.size(), 1u + 693u);
    EXPECT_EQ(attrs.lines.front(),
              "id\tkey\ttype\tconfig\twritable\teditor\tminimum\tmaximum\tenumeration\tcategory\tname\tunit\titems");
    // std::find compares whole lines, so every column must match. The two tabs after "Log Level"
    // enclose an empty unit column.
    EXPECT_NE(std::find(attrs.lines.begin(), attrs.lines.end(),
                        "7\tCfg_LogLevel\tint\t1\t0\t2\t0\t4\tEnm_LogLevel\tSystem\tLog Level\t\t"
                        "0=Enm_LogLevel_Debug,1=Enm_LogLevel_Info,2=Enm_LogLevel_Warn,3=Enm_LogLevel_Error,"
                        "4=Enm_LogLevel_Always"),
              attrs.lines.end());
    // Integer ranges print as integers, the largest int32 included.
    for (const std::string& line : attrs.lines) EXPECT_EQ(line.find("e+"), std::string::npos) << line;

    const RunResult cmds = RunOnStub({"cmds"});
    ASSERT_EQ(cmds.exitCode, 0) << cmds.errors;
    EXPECT_EQ(cmds.lines.size(), 112u);
    EXPECT_EQ(cmds.lines.front(), "1\tCmd_SetLogLevel\t1\teLogLevel=int[0..4,Enm_LogLevel]");
    EXPECT_NE(std::find(cmds.lines.begin(), cmds.lines.end(), "2005\tCmd_ReadVtMap\t1\tpOutBuf=block[0..2048]"),
              cmds.lines.end());
}

TEST_F(DetctlTest, GetsAndSetsAttributesByKeyOrId)
{
    // The three actions run in order in one process. 102 is the id of Cfg_HostPort, so the last
    // get must show the 4500 that was just set by key.
    const RunResult run = RunOnStub({"get", "Cfg_ProductNo", "set", "Cfg_HostPort", "4500", "get", "102"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Cfg_ProductNo\t12", "Cfg_HostPort\t4500", "Cfg_HostPort\t4500"}));
    // The value must also reach the file. Matching up to the CRLF keeps a longer number such as
    // 45000 from passing.
    EXPECT_NE(ReadFileBytes(m_dir.File("config.ini")).find("Cfg_HostPort=4500\r\n"), std::string::npos);

    // A refused set ends the run, so the get after it prints nothing and stdout stays empty.
    const RunResult refused = RunOnStub({"set", "Cfg_LogLevel", "2", "get", "Cfg_LogLevel"});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_TRUE(refused.lines.empty());
    EXPECT_NE(refused.errors.find("set Cfg_LogLevel failed: 8"), std::string::npos) << refused.errors;

    // A value that is not a number and an unknown key are both usage errors (1), unlike the
    // well-formed set above that the detector refuses (3).
    EXPECT_EQ(RunOnStub({"set", "Cfg_HostPort", "many"}).exitCode, 1);
    EXPECT_EQ(RunOnStub({"get", "Cfg_NoSuchItem"}).exitCode, 1);
}

TEST_F(DetctlTest, InvokesWithParametersAndReportsTheCode)
{
    // The third command is given by its id, 2005, but is reported by name. "zeros:4" passes a
    // block of four zero bytes, which comes back in hex as 00000000 on a line of its own.
    const RunResult run = RunOnStub({"invoke", "Cmd_SetLogLevel", "2", "invoke", "Cmd_Connect", "invoke", "2005",
                                     "zeros:4"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Cmd_SetLogLevel\t0", "Cmd_Connect\t0", "Cmd_ReadVtMap\t0",
                                                   "block\t0\t00000000"}));

    // 9 lies outside the 0..4 that cmds lists for this parameter. The command's line is still
    // printed with its code, 20, whereas a refused set prints no line. Leaving the parameter out
    // altogether is a usage error.
    const RunResult refused = RunOnStub({"invoke", "Cmd_SetLogLevel", "9"});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_EQ(refused.lines, std::vector<std::string>{"Cmd_SetLogLevel\t20"});
    EXPECT_EQ(RunOnStub({"invoke", "Cmd_SetLogLevel"}).exitCode, 1);
}

// A data block from a file: only a regular file within the 16 MiB limit is
// read; anything else is a usage error, found before a byte is read.
struct BlockFileCase {
    const char* name;
    // A function rather than a string, because the folder exists only while a test runs and the
    // table is built before that.
    std::function<std::string(const TempFolder&)> make; ///< the path after "file:"
    int exitCode;
};

// googletest finds this overload by argument-dependent lookup and uses it to show the parameter in
// its messages.
void PrintTo(const BlockFileCase& c, std::ostream* os) { *os << c.name; }

const BlockFileCase kBlockFiles[] = {
    {"RegularFile",
     [](const TempFolder& f) {
         WriteFileBytes(f.File("map.bin"), std::string(12, '\0'));
         return f.File("map.bin");
     },
     0},
    {"Folder", [](const TempFolder& f) { return f.Path(); }, 1},
    {"EndlessDevice", [](const TempFolder&) { return std::string("/dev/zero"); }, 1},
    {"OverTheLimit",
     [](const TempFolder& f) {
         // The empty file is extended to 16777216 + 1 bytes, one past the limit, without writing
         // that much data.
         WriteFileBytes(f.File("big.bin"), "");
         ::truncate(f.File("big.bin").c_str(), (off_t{1} << 24) + 1);
         return f.File("big.bin");
     },
     1},
};

// Joins the fixture's helpers with GetParam(), which TEST_P needs.
class DetctlBlockFileTest : public DetctlTest, public ::testing::WithParamInterface<BlockFileCase> {};

TEST_P(DetctlBlockFileTest, ChecksTypeAndSizeFirst)
{
    const std::string path = GetParam().make(m_blocks);
    const RunResult run = RunOnStub({"invoke", "Cmd_WriteVtMap", "file:" + path});
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.errors;
    if (GetParam().exitCode == 0) {
        EXPECT_EQ(run.lines, std::vector<std::string>{"Cmd_WriteVtMap\t0"});
    } else {
        // Exit code 1 covers every usage error, so the message is checked too, to show that it was
        // the block that was refused.
        EXPECT_NE(run.errors.find("is not a block"), std::string::npos) << run.errors;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DetctlBlockFileTest, ::testing::ValuesIn(kBlockFiles),
                         [](const ::testing::TestParamInfo<BlockFileCase>& info) { return std::string(info.param.name); });

TEST_F(DetctlTest, AnInvokeAnsweredOneWaitsForItsTasksEnd)
{
    // Cmd_Sleep answers 1, which means a task is still running. Its "task" line must come before
    // Cmd_Connect's, which shows that the next action waited.
    const RunResult done = RunOnStub({"invoke", "Cmd_Sleep", "invoke", "Cmd_Connect"}, {"--timeout", "5000"});
    ASSERT_EQ(done.exitCode, 0) << done.errors;
    EXPECT_EQ(done.lines, (std::vector<std::string>{"Cmd_Sleep\t1", "task\tCmd_Sleep\tsucceeded", "Cmd_Connect\t0"}));
    EXPECT_NE(std::find_if(done.events.begin(), done.events.end(),
                           [](const std::string& line) {
                               return StartsWith(line, "event\t4\t") &&
                                      line.find("\t4\t0\t0\tTask succeed") != std::string::npos;
                           }),
              done.events.end());

    // A failed task ends the run with its code; the actions after it do not run.
    const RunResult failed = RunOnStub({"invoke", "Cmd_Wakeup", "invoke", "Cmd_Connect"});
    EXPECT_EQ(failed.exitCode, 3);
    EXPECT_EQ(failed.lines, (std::vector<std::string>{"Cmd_Wakeup\t1", "task\tCmd_Wakeup\tfailed\t22"}));
    EXPECT_NE(failed.errors.find("Cmd_Wakeup failed: 22"), std::string::npos) << failed.errors;

    // No end within --timeout.
    const RunResult silent = RunOnStub({"invoke", "Cmd_Reset", "invoke", "Cmd_Connect"}, {"--timeout", "200"});
    // Running out of time has its own code, 4, apart from a failed task's 3. No "task" line is
    // printed and Cmd_Connect does not run.
    EXPECT_EQ(silent.exitCode, 4);
    EXPECT_EQ(silent.lines, std::vector<std::string>{"Cmd_Reset\t1"});
    EXPECT_NE(silent.errors.find("no end of its task within 200 ms"), std::string::npos) << silent.errors;
}

TEST_F(DetctlTest, AcquiresAndSavesTheImageAsTiff)
{
    const std::string file = m_dir.File("image.tiff");
    const RunResult run = RunOnStub({"invoke", "Cmd_Connect", "acquire", file});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.lines.back(), "acquire\t1024x1024\t" + file + "\t-");
    ASSERT_FALSE(run.events.empty());
    EXPECT_TRUE(StartsWith(run.events.front(), "event\t1001\t")) << run.events.front();

    std::ifstream in(file, std::ios::binary);
    // The braces keep this from being parsed as a function declaration, and they pick the vector's
    // iterator-range constructor.
    TiffReader tiff(std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    ASSERT_TRUE(tiff.Valid());
    // The numbers are TIFF tags: width, height, bits per sample, compression (1 is none) and the
    // strip's byte count, 1024 x 1024 pixels of 2 bytes = 2097152.
    EXPECT_EQ(tiff.Value(256), 1024u);
    EXPECT_EQ(tiff.Value(257), 1024u);
    EXPECT_EQ(tiff.Value(258), 16u);
    EXPECT_EQ(tiff.Value(259), 1u);
    EXPECT_EQ(tiff.Value(279), 1024u * 1024 * 2);
    // The strip's offset plus its length equals the file size, so the pixels come last with
    // nothing after them.
    EXPECT_EQ(tiff.Size(), tiff.Value(273) + 1024u * 1024 * 2);
    EXPECT_EQ(tiff.Text(271), "Vantor");
    EXPECT_EQ(tiff.Text(272), "FPD12_1024x1024");
    EXPECT_EQ(tiff.Text(305), "detctl");
    // "YYYY:MM:DD HH:MM:SS"
    const std::string dateTime = tiff.Text(306);
    // The length is asserted first because the checks below index up to position 16.
    ASSERT_EQ(dateTime.size(), 19u) << dateTime;
    EXPECT_EQ(dateTime[4], ':');
    EXPECT_EQ(dateTime[10], ' ');
    EXPECT_EQ(dateTime[16], ':');
    const std::vector<uint16_t> pixels = tiff.Pixels();
    ASSERT_EQ(pixels.size(), 1024u * 1024);
    EXPECT_EQ(pixels.front(), 0);
    EXPECT_EQ(pixels.back(), 65535);
}

// The demo's image in `file`: a 1024 x 1024 TIFF made by "Zelmar" with the
// simulated Q2 panels' pixels of whichever frame number the panel gave it.
void ExpectSimulatedPanelImage(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    TiffReader tiff(std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    ASSERT_TRUE(tiff.Valid());
    EXPECT_EQ(tiff.Value(256), 1024u);
    EXPECT_EQ(tiff.Value(257), 1024u);
    EXPECT_EQ(tiff.Text(271), "Zelmar");
    const std::vector<uint16_t> pixels = tiff.Pixels();
    ASSERT_EQ(pixels.size(), 1024u * 1024);
    // The frame number is not known beforehand, so it is found from the first pixel: frames 0 to
    // 15 are tried, and 16 means that none matched.
    uint32_t frame = 0;
    while (frame < 16 && simq2::SimQ2FullPixel(0, 0, frame, 16) != pixels[0]) ++frame;
    ASSERT_LT(frame, 16u) << pixels[0];
    // Mismatches are counted so that a bad image gives one failure, not up to a million.
    size_t wrong = 0;
    for (uint32_t y = 0; y < 1024; ++y)
        for (uint32_t x = 0; x < 1024; ++x) wrong += pixels[size_t{y} * 1024 + x] != simq2::SimQ2FullPixel(x, y, frame, 16);
    EXPECT_EQ(wrong, 0u);
}

// Something planted at "config.ini" of each driver's work directory. A link to
// a valid file outside is read, but the save of a `set` refuses to replace
// it: detctl fails (3) and says so, and the file outside keeps its bytes. A
// dangling link, a FIFO or a folder is refused at once when the detector is
// made (2), without waiting on it. What was planted stays as it was.
struct ConfigPlantCase {
    const char* driver;
    const char* sample;
};

void PrintTo(const ConfigPlantCase& c, std::ostream* os) { *os << c.driver; }

class DetctlConfigPlantedTest : public DetctlTest, public ::testing::WithParamInterface<ConfigPlantCase> {};

TEST_P(DetctlConfigPlantedTest, ASaveNeverWritesThroughAndAFailedSaveFailsTheSet)
{
    const std::string config = ReadFileBytes(std::string(GetParam().sample) + "/config.ini");
    for (const fpdtest::PlantedKind& kind : fpdtest::kPlantedKinds) {
        SCOPED_TRACE(kind.name);
        // A new work directory for each kind, so that nothing planted earlier is in the way.
        TempFolder work;
        const std::string name = work.File("config.ini");
        const std::string outside = m_dir.File(std::string("outside-") + kind.name + ".ini");
        ASSERT_EQ(fpdtest::Plant(name, kind.planted, outside), "");
        // The link's target gets a valid configuration, so the detector can be created and the run
        // gets as far as the save.
        if (kind.planted == fpdtest::Planted::LinkToFile) WriteFileBytes(outside, config);
        const RunResult run = Run({GetParam().driver, work.Path(), "set", "Cfg_HostPort", "4600"});
        if (kind.planted == fpdtest::Planted::LinkToFile) {
            EXPECT_EQ(run.exitCode, 3) << run.errors;
            EXPECT_NE(run.errors.find("the configuration could not be saved"), std::string::npos) << run.errors;
            EXPECT_EQ(ReadFileBytes(outside), config) << "the file outside was written";
            EXPECT_NE(ReadFileBytes(work.File("Detector.log")).find("refused to write " + name), std::string::npos);
            struct stat info {};
            // lstat looks at the link itself. stat would follow it and could not tell whether the
            // link had been replaced by a regular file.
            ASSERT_EQ(::lstat(name.c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode));
        } else {
            // Finish reads until detctl closes its stdout, with no time limit of its own, so a
            // detctl that blocked on the FIFO would hang this test rather than fail it.
            EXPECT_EQ(run.exitCode, 2) << run.errors;
            EXPECT_EQ(fpdtest::PlantedIntact(name, kind.planted, outside), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, DetctlConfigPlantedTest,
                         ::testing::Values(ConfigPlantCase{"Brisa", FPD_Q2_SAMPLE_WORKDIR},
                                           ConfigPlantCase{"Q1", FPD_Q1_SAMPLE_WORKDIR},
                                           ConfigPlantCase{"Corvo_V1", FPD_CORVO_SAMPLE_WORKDIR},
                                           ConfigPlantCase{"Corvo_V2", FPD_CORVO_SAMPLE_WORKDIR}),
                         [](const auto& info) { return std::string(info.param.driver); });

// The demo's job: Brisa on the simulated Q2 panel connects (after its scan
// wait), acquires one image, saves it and waits for the acquisition's task.
TEST_F(DetctlTest, BrisaOnTheSimulatedPanelConnectsAcquiresAndSaves)
{
    // A folder of its own, since m_dir holds the configuration for StubDetector.
    TempFolder q2;
    WriteFileBytes(q2.File("config.ini"), ReadFileBytes(FPD_Q2_SAMPLE_WORKDIR "/config.ini"));
    const std::string file = q2.File("image.tiff");
    const RunResult run =
        Run({"--timeout", "30000", "Brisa", q2.Path(), "invoke", "Cmd_Connect", "acquire", file});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    ASSERT_EQ(run.lines.size(), 4u);
    // Here Cmd_Connect answers 1 and ends through a task, while StubDetector answers it with 0 and
    // no task line.
    EXPECT_EQ(run.lines[0], "Cmd_Connect\t1");
    EXPECT_EQ(run.lines[1], "task\tCmd_Connect\tsucceeded");
    EXPECT_TRUE(StartsWith(run.lines[2], "acquire\t1024x1024\t" + file + "\t")) << run.lines[2];
    // acquire starts its exposure as Cmd_StartAcq, and that task's end is printed after the image
    // has been saved.
    EXPECT_EQ(run.lines[3], "task\tCmd_StartAcq\tsucceeded");

    ExpectSimulatedPanelImage(file);
}

// The demo's second job: Corvo_V1 on the simulated Corvo panel, the same way.
TEST_F(DetctlTest, CorvoOnTheSimulatedPanelConnectsAcquiresAndSaves)
{
    TempFolder corvo;
    WriteFileBytes(corvo.File("config.ini"), ReadFileBytes(FPD_CORVO_SAMPLE_WORKDIR "/config.ini"));
    const std::string file = corvo.File("image.tiff");
    const RunResult run =
        Run({"--timeout", "30000", "Corvo_V1", corvo.Path(), "invoke", "Cmd_Connect", "acquire", file});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    ASSERT_EQ(run.lines.size(), 4u);
    EXPECT_EQ(run.lines[0], "Cmd_Connect\t1");
    EXPECT_EQ(run.lines[1], "task\tCmd_Connect\tsucceeded");
    EXPECT_TRUE(StartsWith(run.lines[2], "acquire\t1024x1024\t" + file + "\t")) << run.lines[2];
    EXPECT_EQ(run.lines[3], "task\tCmd_StartAcq\tsucceeded");

    // The Corvo image is held to the same maker text and pixel formula as the Q2 one.
    ExpectSimulatedPanelImage(file);
}

TEST_F(DetctlTest, UsageAndCreationErrorsHaveTheirExitCodes)
{
    EXPECT_EQ(Run({}).exitCode, 1);
    // A driver and a work directory with no action are still an incomplete command line.
    EXPECT_EQ(Run({"StubDetector", m_dir.Path()}).exitCode, 1);
    EXPECT_EQ(RunOnStub({"frobnicate"}).exitCode, 1);
    EXPECT_EQ(Run({"NoSuchDriver", m_dir.Path(), "attrs"}).exitCode, 2);
    // SimConnection is the connection plug-in that the sample configuration names, not a detector
    // driver, so creation fails just as it does for an unknown name.
    EXPECT_EQ(Run({"SimConnection", m_dir.Path(), "attrs"}).exitCode, 2);
    TempFolder empty;
    const RunResult noConfig = Run({"StubDetector", empty.Path(), "attrs"});
    EXPECT_EQ(noConfig.exitCode, 2);
    EXPECT_NE(noConfig.errors.find("has no config.ini"), std::string::npos) << noConfig.errors;
}

} // namespace
