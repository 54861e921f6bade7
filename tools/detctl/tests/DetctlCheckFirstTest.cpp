// detctl as a new user meets it, second round: each case run as a program.
// A command line with a fault anywhere does nothing (the work directory
// keeps its config.ini byte for byte and gets no Detector.log, no file is
// written); a failed acquisition task ends the wait at once; `set` takes the
// names `get` prints; `attrs` and `cmds` list what they are asked for; a
// refused image file names its reason; the samples' first save changes only
// what was set; Ctrl-C saves what arrived and ends the task one way; a
// folder that takes no new files is named for what it is, a wait that runs
// out names the next steps, a command's answer comes before the events it
// caused, a stopped acquisition and an interrupt say what was done.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/util/WorkDirLock.h"
#include "testing/TempFolder.h"
#include "tools/detctl/tests/DetctlFixture.h"

namespace {

/// "@" in an argument stands for the work directory's path.
struct CheckCase {
    const char* name;
    const char* sample; ///< the sample work directory copied into the work directory (null: no config.ini)
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> errHas;    ///< each in stderr
    std::vector<std::string> outHas;    ///< each a whole stdout line
    bool nothingDone = false;           ///< config.ini unchanged, no Detector.log, no other file
    size_t outLines = SIZE_MAX;         ///< stdout lines (events apart), when given
    std::vector<std::string> filesMade; ///< files that must exist afterwards, in "@"
    std::vector<std::string> folders;   ///< folders made in "@" before the run
    size_t errLines = SIZE_MAX;         ///< stderr lines, when given
    /// Stdout lines (events included) that come in this order: the first
    /// line that begins with each comes after the first that begins with
    /// the one before.
    std::vector<std::string> inOrder = {};
    /// Ctrl-C once this many images are saved (-1: none).
    int interruptAfterSaved = -1;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

const char* const kStub = FPD_SAMPLE_WORKDIR;
const char* const kQ1 = FPD_Q1_SAMPLE_WORKDIR;
const char* const kQ2 = FPD_Q2_SAMPLE_WORKDIR;

const CheckCase kCases[] = {
    // A fault at the end of the line: before, the port was saved for good
    // and the panel connected first.
    {"UnknownActionLast", kQ1, {"Q1", "@", "set", "Cfg_HostPort", "4100", "invoke", "Cmd_Connect", "frob"}, 1,
     {"detctl: Cmd_Connect takes 0 parameter(s); 'frob' is not an action (detctl --help lists them)\n"}, {}, true, 0,
     {}, {}, SIZE_MAX},
    // Before, `acquire 3` saved an image to a file named 3.
    {"PatternWithoutConversion", kQ1, {"Q1", "@", "invoke", "Cmd_Connect", "acquire", "3", "@/nopattern.tiff"}, 1,
     {"is not a PATTERN of acquire N: it needs exactly one integer conversion"}, {}, true, 0, {}, {}, SIZE_MAX},
    {"PatternWithAText", kQ1, {"Q1", "@", "acquire", "3", "@/x%s.tiff"}, 1, {"is not a PATTERN of acquire N"}, {},
     true, 0, {}, {}, SIZE_MAX},
    {"ZeroFrames", kQ1, {"Q1", "@", "acquire", "0", "@/f-%d.tiff"}, 1,
     {"detctl: acquire 0: N is a whole number 1..255, or 1..100000 right after an invoke of Cmd_ForceContinuousAcq 0 or "
      "Cmd_ForceDarkContinuousAcq 0 (an acquisition that runs until detctl stops it)\n"}, {}, true, 0, {}, {}, SIZE_MAX},
    {"NegativeFrames", kQ1, {"Q1", "@", "acquire", "-1", "@/f-%d.tiff"}, 1,
     {"detctl: acquire -1: N is a whole number 1..255, or 1..100000 right after an invoke of Cmd_ForceContinuousAcq 0 or "
      "Cmd_ForceDarkContinuousAcq 0 (an acquisition that runs until detctl stops it)\n"}, {}, true, 0, {}, {}, SIZE_MAX},
    {"CountWithoutPattern", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "acquire", "3"}, 1,
     {"acquire 3 needs a PATTERN"}, {}, true, 0, {}, {}, SIZE_MAX},
    {"OptionAfterAnAction", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "--timeout", "5"}, 1,
     {"detctl: '--timeout' is an option: options go before DRIVER\n"}, {}, true, 0, {}, {}, SIZE_MAX},
    {"MissingOutputFolder", kQ1, {"Q1", "@", "set", "Cfg_HostPort", "4100", "invoke", "Cmd_Connect", "acquire",
                                  "/nonexistent/x.tiff"},
     5, {"detctl: cannot write '/nonexistent/x.tiff': its folder '/nonexistent' cannot be reached"}, {}, true, 0, {}, {},
     SIZE_MAX},
    {"MissingFramesFolder", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "acquire", "2",
                                    "@/none/f-%d.tiff"},
     5, {"/none' cannot be reached"}, {}, true, 0, {}, {}, SIZE_MAX},
    // A refusal names what to give: the parameters as cmds lists them, the
    // enumeration's items.
    {"WrongParameterCount", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "invoke", "Cmd_SetLogLevel"},
     1, {"detctl: Cmd_SetLogLevel takes 1 parameter(s): eLogLevel=int[0..4,Enm_LogLevel]\n"}, {}, true, 0, {}, {},
     2},
    // One too many: before, only "'3' is not an action".
    {"OneParameterTooMany", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "invoke", "Cmd_SetLogLevel",
                                    "2", "3"},
     1,
     {"detctl: Cmd_SetLogLevel takes 1 parameter(s): eLogLevel=int[0..4,Enm_LogLevel]; '3' is not an action (detctl "
      "--help lists them)\n"},
     {}, true, 0, {}, {}, 2},
    {"WrongParameterCountOfThree", kStub, {"StubDetector", "@", "invoke", "Cmd_UploadCaliFile", "4", "1"}, 1,
     {"detctl: Cmd_UploadCaliFile takes 3 parameter(s): eCaliFileType=int[0..255,Enm_FileTypes] nMapIndex=int[1..32] "
      "strNewFilePath=text[4..260]\n"},
     {}, true, 0, {}, {}, 2},
    {"NoSuchEnumerationItem", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "set",
                                      "Cfg_PreviewImage_Enable", "Enm_Of"},
     1,
     {"detctl: 'Enm_Of' is not an int value (a decimal number or an item of Enm_Switch: 0=Enm_Off,1=Enm_On) for "
      "Cfg_PreviewImage_Enable\n"},
     {}, true, 0, {}, {}, 2},
    {"EnumerationItemWithoutItsPrefix", kStub, {"StubDetector", "@", "set", "Cfg_PreviewImage_Enable", "On"}, 1,
     {"detctl: 'On' is not an int value (a decimal number or an item of Enm_Switch: 0=Enm_Off,1=Enm_On) for "
      "Cfg_PreviewImage_Enable\n"},
     {}, true, 0, {}, {}, 2},
    {"UnknownAttributeLast", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "get", "Cfg_NoSuchItem"}, 1,
     {"no attribute 'Cfg_NoSuchItem' (attrs lists them)"}, {}, true, 0, {}, {}, SIZE_MAX},
    {"FilterMatchingNothing", kStub, {"StubDetector", "@", "attrs", "Cfg_NoSuch"}, 1,
     {"'Cfg_NoSuch' is no attribute key, id or key prefix (attrs lists them)"}, {}, true, 0, {}, {}, SIZE_MAX},
    {"BadBlockLast", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "invoke", "Cmd_ReadVtMap", "zeros:x"},
     1, {"'zeros:x' is not a block"}, {}, true, 0, {}, {}, SIZE_MAX},
    // Third round. More frames than an acquisition detctl starts may have:
    // before, the port was saved, or the panel connected, first.
    {"MoreFramesThanDetctlStartsAfterASet", kQ2,
     {"Brisa", "@", "set", "Cfg_HostPort", "4601", "acquire", "256", "@/f-%d.tiff"}, 1,
     {"detctl: acquire 256: N is a whole number 1..255, or 1..100000 right after an invoke of Cmd_ForceContinuousAcq 0 or "
      "Cmd_ForceDarkContinuousAcq 0 (an acquisition that runs until detctl stops it)\n"},
     {}, true, 0, {}, {}, 2},
    {"MoreFramesThanDetctlStartsAfterAConnect", kQ2,
     {"Brisa", "@", "invoke", "Cmd_Connect", "acquire", "256", "@/f-%d.tiff"}, 1,
     {"detctl: acquire 256: N is a whole number 1..255, or 1..100000 right after an invoke"}, {}, true, 0, {}, {},
     2},
    // One that an invoke before it starts may give more: the line runs (the
    // stub's acquisition of 0 frames fails at once with 29).
    {"MoreFramesOfAnAcquisitionAnInvokeStarts", kStub,
     {"StubDetector", "@", "invoke", "Cmd_ForceContinuousAcq", "0", "acquire", "256", "@/f-%d.tiff"}, 3,
     {"detctl: Cmd_ForceContinuousAcq failed: 29"}, {"task\tCmd_ForceContinuousAcq\tfailed\t29"}, false, 2, {}, {},
     SIZE_MAX},
    // An invoke between them: the acquisition's end would be awaited first.
    {"MoreFramesWithAnActionBetweenTheirInvokeAndTheAcquire", kQ2,
     {"Brisa", "@", "invoke", "Cmd_ForceContinuousAcq", "0", "get", "Attr_State", "acquire", "300", "@/f-%d.tiff"}, 1,
     {"detctl: acquire 300: N is a whole number 1..255, or 1..100000 right after an invoke of Cmd_ForceContinuousAcq 0 or "
      "Cmd_ForceDarkContinuousAcq 0 (an acquisition that runs until detctl stops it)\n"},
     {}, true, 0, {}, {}, 2},
    {"MoreFramesThanTheInvokeBeforeGives", kStub,
     {"StubDetector", "@", "invoke", "Cmd_ForceContinuousAcq", "5", "acquire", "10", "@/f-%d.tiff"}, 1,
     {"detctl: acquire 10: the Cmd_ForceContinuousAcq 5 right before it gives 5 frames (0: until detctl stops it once "
      "it has the frames it asks for)\n"},
     {}, true, 0, {}, {}, 2},
    // Before, the exposure ran, then the save failed.
    {"FileIsAFolder", kQ1, {"Q1", "@", "invoke", "Cmd_Connect", "acquire", "@"}, 5,
     {"detctl: cannot write '@': @ is a folder\n"}, {}, true, 0, {}, {}, 1},
    {"PatternNamesAFolder", kStub, {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "acquire", "3", "@/f-%d.tiff"},
     5, {"detctl: cannot write '@/f-2.tiff': @/f-2.tiff is a folder\n"}, {}, true, 0, {}, {"f-2.tiff"}, 1},
    // N's syntax, not the next word, is named.
    {"CountWithAnExponent", kQ1, {"Q1", "@", "set", "Cfg_HostPort", "4100", "acquire", "1e2", "@/f-%d.tiff"}, 1,
     {"detctl: acquire 1e2: N is a whole number 1..255, or 1..100000 right after an invoke of Cmd_ForceContinuousAcq 0 or "
      "Cmd_ForceDarkContinuousAcq 0 (an acquisition that runs until detctl stops it)\n"}, {}, true, 0, {}, {}, 2},
    {"CountWithLetters", kQ1, {"Q1", "@", "set", "Cfg_HostPort", "4100", "acquire", "3x", "PAT"}, 1,
     {"detctl: acquire 3x: N is a whole number 1..255, or 1..100000 right after an invoke of Cmd_ForceContinuousAcq 0 or "
      "Cmd_ForceDarkContinuousAcq 0 (an acquisition that runs until detctl stops it)\n"}, {}, true, 0, {}, {}, 2},
    // Option placement, not the work directory taken as an action.
    {"OptionAfterDriver", kQ2, {"Brisa", "--quiet", "@", "get", "Cfg_HostPort"}, 1,
     {"detctl: '--quiet' is an option: options go before DRIVER\n"}, {}, true, 0, {}, {}, 2},
    {"IdOutOfRange", kStub, {"--id", "99999999999", "StubDetector", "@", "get", "Cfg_HostPort"}, 1,
     {"detctl: --id needs a whole number -2147483648..2147483647, not '99999999999'\n"}, {}, true, 0, {}, {}, 2},
    {"MissingBlockFile", kStub,
     {"StubDetector", "@", "set", "Cfg_HostPort", "4100", "invoke", "Cmd_WriteVtMap", "file:/nonexistent"}, 1,
     {"detctl: 'file:/nonexistent' is not a block for Cmd_WriteVtMap: '/nonexistent' cannot be opened: No such file "
      "or directory\n"},
     {}, true, 0, {}, {}, 2},
    // The work directory: its reason alone, no line on a log before it.
    {"MissingWorkDir", kStub, {"StubDetector", "@/missing", "set", "Cfg_HostPort", "4100"}, 2,
     {"detctl: the detector could not be created: the work directory '@/missing' cannot be reached: No such file or "
      "directory\n"},
     {}, true, 0, {}, {}, 1},
    // An image file in a work directory that is missing: the folder is the
    // fault (before, the file's folder was named, with exit 5).
    {"MissingWorkDirBeforeItsImageFile", kStub, {"StubDetector", "@/missing", "acquire", "@/missing/image.tiff"}, 2,
     {"detctl: the detector could not be created: the work directory '@/missing' cannot be reached: No such file or "
      "directory\n"},
     {}, true, 0, {}, {}, 1},
    // An empty WORKDIR, as a shell variable that is not set gives.
    {"EmptyWorkDir", kStub, {"StubDetector", "", "get", "Cfg_HostPort"}, 2,
     {"detctl: the detector could not be created: the work directory's name is empty (a shell variable that is not "
      "set, such as $wd in a new shell, gives ''): give the folder that holds its config.ini\n"},
     {}, true, 0, {}, {}, 1},
    {"WorkDirNameNotUtf8", kStub, {"StubDetector", "@/\xff", "set", "Cfg_HostPort", "4100"}, 2,
     {"detctl: the detector could not be created: the work directory's name '@/\xEF\xBF\xBD' is not UTF-8 text, "
      "which the drivers take (rename the folder)\n"},
     {}, true, 0, {}, {"\xff"}, 1},
    // A driver that is not the one config.ini names: said, also with
    // --quiet, and the run goes on.
    {"DriverNotTheWorkDirectorys", kQ2, {"--quiet", "Q1", "@", "get", "Cfg_HostPort"}, 0,
     {"detctl: warning: the work directory's config.ini names the driver 'Brisa' (Cfg_DetectorImp), not 'Q1'; going "
      "on with Q1\n"},
     {}, false, 1, {}, {}, 1},
    // Fourth round. A connect on a work directory of another driver names
    // the mismatch and its log's cause, not only the code.
    {"MismatchedConnectNamesTheMismatch", kQ1, {"--quiet", "Brisa", "@", "invoke", "Cmd_Connect"}, 3,
     {"detctl: Cmd_Connect failed: 20 (Invalid param value)\n",
      "detctl: the work directory's config.ini is for the driver 'Q1', not 'Brisa' (see the warning above): run Q1 "
      "on it, or Brisa on a copy of its own sample work directory; its Detector.log says:\n"
      "  CDetectorQ2::AfterRead: configuration block too short\n"},
     {"task\tCmd_Connect\tfailed\t20"}, false, 2, {}, {}, SIZE_MAX},
    // An acquire whose image does not come there, the same.
    {"MismatchedAcquireNamesTheMismatch", kQ2, {"--quiet", "Q1", "@", "invoke", "Cmd_Connect", "acquire", "@/i.tiff"}, 4,
     {"detctl: no image within 10000 ms (0 of 1 saved); --timeout MS sets a longer wait, and @/Detector.log may say "
      "why\n",
      "detctl: the work directory's config.ini is for the driver 'Brisa', not 'Q1' (see the warning above)"},
     {"task\tCmd_Connect\tsucceeded"}, false, 2, {}, {}, SIZE_MAX},
    // A driver that is not there: the drivers that are (and no warning that
    // the work directory names another).
    {"UnknownDriverListsTheDrivers", kQ2, {"Brisaa", "@", "get", "Cfg_HostPort"}, 2,
     {"detctl: cannot load driver 'Brisaa': there is no Brisaa.so beside detctl (in ",
      "); the drivers there: Brisa, Corvo_V1, Corvo_V2, Q1, StubDetector\n"},
     {}, true, 0, {}, {}, 1},
    {"NotADriverListsTheDrivers", kQ2, {"SimConnection", "@", "get", "Cfg_HostPort"}, 2,
     {"detctl: 'SimConnection' is not a detector driver; the drivers beside detctl: Brisa, Corvo_V1, Corvo_V2, Q1, "
      "StubDetector\n"},
     {}, true, 0, {}, {}, 1},
    // The library's file name is taken as its driver's.
    {"LibraryNameIsTheDriver", kQ2, {"Brisa.so", "@", "get", "Cfg_HostPort"}, 0, {}, {"Cfg_HostPort\t32896"}, false, 1,
     {}, {}, 0},
    // No config.ini: what to copy there, and no Detector.log left behind.
    {"MissingConfigSaysWhatToCopy", nullptr, {"Brisa", "@", "get", "Cfg_HostPort"}, 2,
     {"detctl: the detector could not be created: the work directory '@' has no config.ini: copy into it the "
      "config.ini of one of the sample work directories under samples/ (samples/README.md says which is whose; for "
      "Brisa: cp samples/q2-workdir/config.ini '@'/)\n"},
     {}, true, 0, {}, {}, 1},
    // A folder that takes no file, though it may look writable: refused
    // before the connect, not after it.
    {"OutputFolderTakingNoFile", kQ2, {"--quiet", "Brisa", "@", "invoke", "Cmd_Connect", "acquire", "3",
                                       "/proc/f-%d.tiff"},
     5, {"detctl: cannot write '/proc/f-1.tiff': "}, {}, true, 0, {}, {}, 1},
    // The folder's real cause, not the system's answer alone:
    // /proc answers "No such file or directory" for a folder that is there,
    // /sys "Permission denied" even to root.
    {"ProcTakesNoNewFiles", kStub, {"StubDetector", "@", "acquire", "/proc/image.tiff"}, 5,
     {"detctl: cannot write '/proc/image.tiff': its folder '/proc' takes no new files: it is on the proc file system, "
      "whose files only the kernel makes (creating one there fails with ENOENT, 'No such file or directory')\n"},
     {}, true, 0, {}, {}, 1},
    {"SysTakesNoNewFiles", kStub, {"StubDetector", "@", "acquire", "3", "/sys/f-%d.tiff"}, 5,
     {"detctl: cannot write '/sys/f-1.tiff': its folder '/sys' takes no new files: it is on the sysfs file system, "
      "whose files only the kernel makes (creating one there fails with EACCES, 'Permission denied')\n"},
     {}, true, 0, {}, {}, 1},
    // A wait that runs out names the next steps.
    {"TaskTimeOutNamesTheNextSteps", kStub, {"--timeout", "200", "StubDetector", "@", "invoke", "Cmd_Reset"}, 4,
     {"detctl: Cmd_Reset: no end of its task within 200 ms; --timeout MS sets a longer wait, and @/Detector.log may "
      "say why\n"},
     {"Cmd_Reset\t1"}, false, 1, {}, {}, SIZE_MAX},
    // A command's answer before the events it caused: the stub fails
    // Cmd_Wakeup while it is being invoked; Brisa asks for its scan while
    // its connect is.
    {"AnswerBeforeTheEventsItCaused", kStub, {"StubDetector", "@", "invoke", "Cmd_Wakeup"}, 3,
     {"detctl: Cmd_Wakeup failed: 22 (Task timeout)\n"}, {}, false, 2, {}, {}, SIZE_MAX,
     {"Cmd_Wakeup\t1", "event\t5\t", "task\tCmd_Wakeup\tfailed\t22"}},
    {"ConnectAnswerBeforeItsScanRequest", kQ2, {"Brisa", "@", "invoke", "Cmd_Connect"}, 0, {},
     {"task\tCmd_Connect\tsucceeded"}, false, 2, {}, {}, SIZE_MAX,
     {"Cmd_Connect\t1", "event\t8\t", "event\t4\t", "task\tCmd_Connect\tsucceeded"}},
    // A continuous acquisition that detctl stops: its own line says so,
    // before the task's line, whatever the driver's events said (frames
    // that come before the stop takes effect are counted on stderr).
    {"StoppedAcquisitionSaysSo", kQ2,
     {"Brisa", "@", "invoke", "Cmd_Connect", "invoke", "Cmd_ForceContinuousAcq", "0", "acquire", "3", "@/f-%d.tiff"},
     0, {}, {"Cmd_ForceContinuousAcq\tstopped after 3 frames (Cmd_StopAcq)"}, false, SIZE_MAX,
     {"f-1.tiff", "f-2.tiff", "f-3.tiff"}, {}, SIZE_MAX,
     {"Cmd_ForceContinuousAcq\t1", "acquire\t", "Cmd_StopAcq\t1", "task\tCmd_StopAcq\tsucceeded",
      "Cmd_ForceContinuousAcq\tstopped after 3 frames (Cmd_StopAcq)", "task\tCmd_ForceContinuousAcq\tcanceled"}},
    // Ctrl-C: how many images the running acquire saved, and where.
    {"InterruptSaysWhatWasSaved", kQ2,
     {"--quiet", "--timeout", "600000", "Brisa", "@", "invoke", "Cmd_Connect", "acquire", "255", "@/f-%03d.tiff"},
     130,
     {"detctl: interrupted: aborting the running task and destroying the detector; the running acquire saved ",
      " of 255 image(s): @/f-001.tiff to @/f-0"},
     {"task\tCmd_ForceContinuousAcq\tcanceled (stopped by Ctrl-C)"}, false, SIZE_MAX, {"f-001.tiff", "f-002.tiff"}, {},
     SIZE_MAX, {}, 2},
    // `set` takes the name `get` prints.
    {"SetTakesTheNameGetPrints", kStub, {"StubDetector", "@", "set", "Cfg_PreviewImage_Enable", "Enm_Off", "get",
                                         "Cfg_PreviewImage_Enable"},
     0, {}, {"Cfg_PreviewImage_Enable\t0\tEnm_Off"}, false, 2, {}, {}, SIZE_MAX},
    {"InvokeTakesAnItemName", kStub, {"StubDetector", "@", "invoke", "Cmd_SetLogLevel", "Enm_LogLevel_Warn"}, 0, {},
     {"Cmd_SetLogLevel\t0"}, false, 1, {}, {}, SIZE_MAX},
    // Listings of what was asked for only.
    {"AttrsByPrefix", kStub, {"StubDetector", "@", "attrs", "Cfg_FTP_Upload"}, 0, {},
     {"206\tCfg_FTP_Upload_HostIP\ttext\t1\t1\t4\t0\t256\t\tFTP\tFtp Upload Host IP\t\t"}, false, 1 + 5, {}, {},
     SIZE_MAX},
    {"AttrsByKeyAndId", kStub, {"StubDetector", "@", "attrs", "Cfg_LogLevel", "102"}, 0, {}, {}, false, 1 + 2, {}, {},
     SIZE_MAX},
    {"CmdsByKeys", kStub, {"StubDetector", "@", "cmds", "Cmd_Connect", "Cmd_SetLogLevel"}, 0, {},
     {"2\tCmd_Connect\t0", "1\tCmd_SetLogLevel\t1\teLogLevel=int[0..4,Enm_LogLevel]"}, false, 2, {}, {}, SIZE_MAX},
    // The acquisition's task fails after half its frames: detctl saves those
    // that came, stops waiting at once and names the code.
    {"FailedTaskEndsTheWait", kStub, {"--timeout", "600000", "StubDetector", "@", "acquire", "6", "@/f-%d.tiff"}, 3,
     {"detctl: Cmd_ForceContinuousAcq failed: 29 (Frame lost because buffer overflow); 3 of 6 image(s) saved, no "
      "more will come\n"},
     {"task\tCmd_ForceContinuousAcq\tfailed\t29"}, false, 3 + 1, {"f-1.tiff", "f-2.tiff", "f-3.tiff"}, {}, SIZE_MAX},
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
    const std::string config = c.sample != nullptr ? ReadFileBytes(std::string(c.sample) + "/config.ini") : "<missing>";
    if (c.sample != nullptr) WriteFileBytes(m_dir.File("config.ini"), config);
    else ASSERT_EQ(::unlink(m_dir.File("config.ini").c_str()), 0);
    for (const std::string& folder : c.folders) ASSERT_EQ(::mkdir(m_dir.File(folder).c_str(), 0700), 0) << folder;
    RunResult run;
    if (c.interruptAfterSaved < 0) {
        run = Run(InWorkDir(c.args));
    } else {
        DetctlProcess process = Start(InWorkDir(c.args));
        ASSERT_GE(process.pid, 0);
        std::vector<std::string> seen;
        int saved = 0;
        for (std::string line; saved < c.interruptAfterSaved && ReadLine(process, line);) {
            seen.push_back(line);
            if (StartsWith(line, "acquire\t")) ++saved;
        }
        ASSERT_EQ(saved, c.interruptAfterSaved);
        ::kill(process.pid, SIGINT);
        run = Finish(process, seen);
    }
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
    for (const std::string& expected : c.errHas)
        EXPECT_TRUE(Contains(run.errors, InWorkDirText(expected))) << run.errors;
    // Every stderr line is detctl's own: "detctl: ...", or a line of the
    // message above it, indented.
    std::istringstream errorLines(run.errors);
    for (std::string line; std::getline(errorLines, line);)
        EXPECT_TRUE(StartsWith(line, "detctl: ") || StartsWith(line, "  ")) << line;
    if (c.errLines != SIZE_MAX) {
        EXPECT_EQ(static_cast<size_t>(std::count(run.errors.begin(), run.errors.end(), '\n')), c.errLines)
            << run.errors;
    }
    for (const std::string& expected : c.outHas)
        EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), expected), run.lines.end()) << expected;
    if (c.outLines != SIZE_MAX) {
        EXPECT_EQ(run.lines.size(), c.outLines);
    }
    if (c.nothingDone) {
        EXPECT_EQ(ReadFileBytes(m_dir.File("config.ini")), config);
        // The fixture's stderr file is the only other entry: no log, no image.
        std::vector<std::string> expected{"stderr.txt"};
        if (c.sample != nullptr) expected.push_back("config.ini");
        expected.insert(expected.end(), c.folders.begin(), c.folders.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderNames(m_dir.Path()), expected);
        for (const std::string& folder : c.folders)
            EXPECT_EQ(FolderNames(m_dir.File(folder)), std::vector<std::string>{}) << folder;
        EXPECT_TRUE(run.events.empty());
    }
    for (const std::string& file : c.filesMade) EXPECT_NE(ReadFileBytes(m_dir.File(file)), "<missing>") << file;
    // The place of the first stdout line that begins with `prefix`.
    const auto placeOf = [&](const std::string& prefix) {
        return std::find_if(run.all.begin(), run.all.end(),
                            [&](const std::string& line) { return StartsWith(line, prefix); }) -
               run.all.begin();
    };
    for (size_t i = 0; i < c.inOrder.size(); ++i) {
        ASSERT_LT(placeOf(c.inOrder[i]), static_cast<std::ptrdiff_t>(run.all.size())) << c.inOrder[i];
        if (i > 0) {
            EXPECT_GT(placeOf(c.inOrder[i]), placeOf(c.inOrder[i - 1])) << c.inOrder[i];
        }
    }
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
// unasked, and the task's end is one `canceled` line that names the Ctrl-C.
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
    // The interrupt's note counts the images saved, as many as their lines.
    EXPECT_TRUE(Contains(run.errors, "; the running acquire saved " + std::to_string(lines) + " of 255 image(s): " +
                                         q2.Path() + "/f-001.tiff to " + q2.Path()))
        << run.errors;
    EXPECT_EQ(run.lines.back(), "task\tCmd_ForceContinuousAcq\tcanceled (stopped by Ctrl-C)");
    EXPECT_FALSE(Contains(run.errors, "no acquire asked for")) << run.errors;
    // Frames that came after the interrupt are no loss, and said so.
    EXPECT_FALSE(Contains(run.errors, "received for an acquire and not saved")) << run.errors;
}

} // namespace

namespace {

// A work directory that a Tarnhost serves (its lock taken here with the
// host's own code) is refused before anything runs: no detector, no log, no
// save.
TEST_F(DetctlTest, AWorkDirectoryATarnhostServesIsRefusedBeforeAnythingRuns)
{
    const std::string config = ReadFileBytes(m_dir.File("config.ini"));
    CWorkDirLock host;
    ASSERT_EQ(host.Take(m_dir.Path()), 0) << host.Error();
    const RunResult run = RunOnStub({"set", "Cfg_HostPort", "4100", "invoke", "Cmd_Sleep"});
    EXPECT_EQ(run.exitCode, 2) << run.errors;
    EXPECT_EQ(run.errors, "detctl: the detector could not be created: work directory '" + ResolvedFolder(m_dir.Path()) +
                              "' is locked: another host serves this work directory\n");
    EXPECT_TRUE(run.lines.empty());
    EXPECT_TRUE(run.events.empty());
    EXPECT_EQ(ReadFileBytes(m_dir.File("config.ini")), config);
    EXPECT_EQ(FolderNames(m_dir.Path()), (std::vector<std::string>{"config.ini", "stderr.txt"}));
    host.Release();
    EXPECT_EQ(RunOnStub({"set", "Cfg_HostPort", "4100"}).exitCode, 0);
}

// Two detctl runs share a work directory: the second runs while the first
// waits for its task. A host is refused the folder meanwhile, and told that
// it is in use, not that another host serves it; once the runs end, it takes
// the folder.
TEST_F(DetctlTest, DetctlRunsShareAWorkDirectoryThatAHostIsRefusedMeanwhile)
{
    DetctlProcess first = Start({"--timeout", "600000", "StubDetector", m_dir.Path(), "invoke", "Cmd_Reset"},
                                "first-stderr.txt");
    ASSERT_GE(first.pid, 0);
    const std::vector<std::string> seen = ReadUntil(first, "Cmd_Reset\t1");
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen.back(), "Cmd_Reset\t1");

    const RunResult second = RunOnStub({"set", "Cfg_HostPort", "4101", "get", "Cfg_HostPort"});
    EXPECT_EQ(second.exitCode, 0) << second.errors;
    EXPECT_EQ(second.lines, (std::vector<std::string>{"Cfg_HostPort\t4101", "Cfg_HostPort\t4101"}));

    CWorkDirLock host;
    EXPECT_EQ(host.Take(m_dir.Path()), EWOULDBLOCK);
    EXPECT_TRUE(host.HeldSharedOnly());

    ASSERT_EQ(::kill(first.pid, SIGINT), 0);
    EXPECT_EQ(Finish(first, seen).exitCode, 130);
    EXPECT_EQ(host.Take(m_dir.Path()), 0) << host.Error();
}

} // namespace
