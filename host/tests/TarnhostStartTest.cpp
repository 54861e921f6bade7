// bin/Tarnhost as a process: its arguments, each failed start with its exit
// code and log line, a second host on a served work directory, and the ways
// a host ends on this platform (signals, a kill, a full /dev/shm). No host
// that has ended leaves its block's name, except one that was killed.
#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fpd/FpdResult.h"
#include "framework/util/PathText.h"
#include "sim/hostclient/HostClient.h"
#include "sim/hostclient/HostWorkDir.h"
#include "testing/Polling.h"
#include "testing/SpawnProgram.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"

namespace {

/// Whether nobody holds the lock a live host keeps on the block `name`. The
/// system lets go of a killed process's descriptors, and with them its lock,
/// a little after its parent saw it end.
bool BlockLockIsFree(const std::string& name)
{
    const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (free) ::flock(fd, LOCK_UN);
    ::close(fd);
    return free;
}

/// Whether nobody holds the lock a live host keeps on the work directory
/// `dir` (as above, the system lets go of it a little after the end).
bool WorkDirLockIsFree(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (free) ::flock(fd, LOCK_UN);
    ::close(fd);
    return free;
}

constexpr uint32_t kHostEndTimeoutMs = 30000;

struct ArgumentCase {
    const char* name;
    std::vector<std::string> extra; ///< after the work directory
    bool withWorkDir;
    int exitCode;
    const char* error; ///< the first line on stderr, after "Tarnhost: "
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class ArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

// Bad arguments end the host at once, with nothing made, their own exit code
// and on stderr the error, the usage's line and where to read more.
TEST_P(ArgumentTest, BadArgumentsEndAtOnceWithNothingMadeAndSaySo)
{
    HostWorkDir dir;
    dir.Write("config.ini", StubConfigText());
    TempFolder errorsDir;
    const std::string errorsFile = errorsDir.File("stderr.txt");
    std::vector<std::string> args;
    if (GetParam().withWorkDir) args.push_back(dir.Path());
    args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
    HostProcess host;
    host.SetErrorFile(errorsFile);
    ASSERT_TRUE(host.Start(args));
    EXPECT_EQ(host.WaitExit(kHostEndTimeoutMs), GetParam().exitCode);
    EXPECT_EQ(ReadFileBytes(errorsFile), std::string("Tarnhost: ") + GetParam().error +
                                             "\nusage: Tarnhost WORKDIR ID\nTarnhost --help tells more\n");
    EXPECT_FALSE(MailboxView::Exists(ClientMappingName(dir.Path())));
    EXPECT_FALSE(dir.Exists("Service.Log"));
    EXPECT_FALSE(dir.Exists("Detector.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentTest,
    ::testing::Values(ArgumentCase{"None", {}, false, fpd::kInvalidParamCount, "expected WORKDIR and ID, got 0 argument(s)"},
                      ArgumentCase{"One", {}, true, fpd::kInvalidParamCount, "expected WORKDIR and ID, got 1 argument(s)"},
                      ArgumentCase{"Three", {"1", "extra"}, true, fpd::kInvalidParamCount,
                                   "expected WORKDIR and ID, got 3 argument(s)"},
                      ArgumentCase{"IdNotANumber", {"abc"}, true, fpd::kInvalidParamValue,
                                   "the detector ID 'abc' is not a whole number of the int32 range"},
                      ArgumentCase{"IdWithTrailingLetters", {"12x"}, true, fpd::kInvalidParamValue,
                                   "the detector ID '12x' is not a whole number of the int32 range"},
                      // An empty name, not an empty folder.
                      ArgumentCase{"EmptyWorkDir", {"", "1"}, false, fpd::kInvalidParamValue,
                                   "the work directory's name is empty (a shell variable that is not set gives ''): "
                                   "give the folder that holds its config.ini"},
                      // Its block's name and the driver's folder would be empty.
                      ArgumentCase{"WorkDirNotUtf8", {"wd\xff", "1"}, false, fpd::kInvalidParamValue,
                                   "the work directory 'wd\xff' is not UTF-8 text"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TarnhostStartTest, HelpPrintsTheUsageAndEndsWithZero)
{
    std::string output;
    EXPECT_EQ(SpawnProgram({HostProcess::ProgramPath(), "--help"}, &output), 0);
    EXPECT_TRUE(StartsWith(output, "usage: Tarnhost WORKDIR ID\n")) << output;
    EXPECT_TRUE(Contains(output, "Exit codes:\n  0   a regular end, or --help\n")) << output;
}

struct FailedStart {
    const char* name;
    const char* config; ///< "config.ini", or null for none
    int exitCode;
    const char* logLine; ///< "%s" stands for the configuration path
    const char* meaning; ///< of the exit code, on stderr
};

void PrintTo(const FailedStart& c, std::ostream* os) { *os << c.name; }

class FailedStartTest : public ::testing::TestWithParam<FailedStart> {};

TEST_P(FailedStartTest, ExitsWithTheCreationResultAndItsLogLine)
{
    HostWorkDir dir;
    if (GetParam().config != nullptr) dir.Write("config.ini", GetParam().config);
    HostProcess host;
    const auto started = std::chrono::steady_clock::now();
    TempFolder errorsDir;
    host.SetErrorFile(errorsDir.File("stderr.txt"));
    ASSERT_TRUE(host.Start({dir.Path(), "1"}));
    EXPECT_EQ(host.WaitExit(kHostEndTimeoutMs), GetParam().exitCode);
    // The failed host pauses 100 ms before it ends.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    std::string line = GetParam().logLine;
    if (const size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, dir.File("config.ini"));
    EXPECT_TRUE(Contains(dir.ServiceLog(), line)) << dir.ServiceLog();
    // The reason is said on stderr as well, after the exit code's meaning.
    const std::string errors = ReadFileBytes(errorsDir.File("stderr.txt"));
    EXPECT_TRUE(StartsWith(errors, "Tarnhost: the service could not start (exit code " +
                                       std::to_string(GetParam().exitCode) + ": " + GetParam().meaning + "):\n  " +
                                       line))
        << errors;
    EXPECT_TRUE(Contains(dir.ServiceLog(), "Start to create detector service, work_dir = " + dir.Path() + "/"));
    EXPECT_FALSE(MailboxView::Exists(ClientMappingName(dir.Path())));
}

const std::string kNoDriverKey = "[System]\r\nCfg_ProductNo=12\r\n";
const std::string kMissingLibrary = "[System]\r\nCfg_DetectorImp=NoSuchDriver\r\n";
const std::string kNotADriver = "[System]\r\nCfg_DetectorImp=SimConnection\r\n";
const std::string kNoConnectionPlugin = StubConfigText(12, "NoSuchConnection");

INSTANTIATE_TEST_SUITE_P(
    Starts, FailedStartTest,
    ::testing::Values(
        FailedStart{"NoConfigFile", nullptr, fpd::kConfigFileNotExist,
                    "Create detector service failed, can not find config file at '%s'",
                    "no config.ini in the work directory"},
        FailedStart{"NoDriverKey", kNoDriverKey.c_str(), fpd::kLoadLibraryFailed,
                    "Create detector service failed, can not find DLL definition in config file '%s'",
                    "no driver library loaded"},
        FailedStart{"MissingLibrary", kMissingLibrary.c_str(), fpd::kLoadLibraryFailed,
                    "Create detector object failed, load DLL module 'NoSuchDriver' failed, SystemError: Load library "
                    "failed, error code:2",
                    "no driver library loaded"},
        FailedStart{"LibraryWithoutDriverExports", kNotADriver.c_str(), fpd::kCreateInstanceFailed,
                    "Create detector object failed, load function 'CreateDetectorObj' | 'DestroyDetectorObj' failed",
                    "the driver made no detector"},
        FailedStart{"DriverReturnsNull", kNoConnectionPlugin.c_str(), fpd::kCreateInstanceFailed,
                    "Create detector object failed, create function with StubDetector return NULL",
                    "the driver made no detector"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the host serves, through which block, and that it ends without a
// client: said on stderr as it starts to serve.
TEST(TarnhostStartTest, AStartThatServesSaysWhatItServesAndWhenItEnds)
{
    HostWorkDir dir;
    dir.Write("config.ini", StubConfigText());
    TempFolder errorsDir;
    HostClient client(dir.Path());
    client.Process().SetErrorFile(errorsDir.File("stderr.txt"));
    ASSERT_TRUE(client.Start(7));
    EXPECT_EQ(client.Destroy(), 0);
    EXPECT_EQ(ReadFileBytes(errorsDir.File("stderr.txt")),
              "Tarnhost: serves the work directory '" + dir.Path() + "/' (driver StubDetector, detector ID 7) "
              "through the shared memory '" + client.Name() + "' (the name made from the work directory as given); "
              "it ends when no client changes its heartbeat for 3 s (so 3 s from now unless a client attaches), "
              "when the client asks, or on SIGTERM or SIGINT\n");
}

struct MissingFolderCase {
    const char* name;
    const char* below;   ///< the work directory below the test's folder
    const char* reason;  ///< after the work directory's path
};

void PrintTo(const MissingFolderCase& c, std::ostream* os) { *os << c.name; }

class MissingFolderTest : public ::testing::TestWithParam<MissingFolderCase> {};

// No folder, no log to write: the heading and the reason name the folder as
// missing (or as no folder), with the exit code of a work directory without
// config.ini, and nothing is made.
TEST_P(MissingFolderTest, TheWorkDirectoryIsNamedAsMissingAndNothingIsMade)
{
    HostWorkDir dir;
    dir.Write("file", "not a folder");
    const std::string workDir = dir.File(GetParam().below);
    TempFolder errorsDir;
    HostProcess host;
    host.SetErrorFile(errorsDir.File("stderr.txt"));
    ASSERT_TRUE(host.Start({workDir, "1"}));
    EXPECT_EQ(host.WaitExit(kHostEndTimeoutMs), fpd::kConfigFileNotExist);
    EXPECT_EQ(ReadFileBytes(errorsDir.File("stderr.txt")),
              "Tarnhost: the service could not start (exit code 13: the work directory is missing or is no "
              "folder):\n  Work directory '" + workDir + "' " + GetParam().reason + "\n");
    EXPECT_FALSE(MailboxView::Exists(ClientMappingName(workDir)));
    EXPECT_FALSE(dir.Exists("Service.Log"));
    EXPECT_FALSE(dir.Exists("missing"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, MissingFolderTest,
    ::testing::Values(MissingFolderCase{"Missing", "missing", "does not exist"},
                      MissingFolderCase{"BelowAMissingFolder", "missing/wd", "does not exist"},
                      MissingFolderCase{"AFile", "file", "is not a folder"},
                      MissingFolderCase{"BelowAFile", "file/wd", "does not exist: a part of its path is not a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

/// The lines a refused host would have added to the serving host's log.
void ExpectNoLineOfTheRefusedHost(const std::string& log)
{
    EXPECT_EQ(log.find("Start to create detector service"), log.rfind("Start to create detector service")) << log;
    EXPECT_FALSE(Contains(log, "is locked")) << log;
    EXPECT_FALSE(Contains(log, "Create shared memory failed")) << log;
    EXPECT_FALSE(Contains(log, "exists already")) << log;
}

// The second host says first that another host serves the folder, then that
// the block's name is taken; the first host's log gets none of it.
TEST(TarnhostStartTest, ASecondHostOnAServedWorkDirectoryFailsAndTheFirstServesOn)
{
    HostWorkDir dir;
    dir.Write("config.ini", StubConfigText());
    HostClient client(dir.Path());
    ASSERT_TRUE(client.Start(1));

    HostProcess second;
    TempFolder errorsDir;
    second.SetErrorFile(errorsDir.File("stderr.txt"));
    ASSERT_TRUE(second.Start({dir.Path(), "2"}));
    EXPECT_EQ(second.WaitExit(kHostEndTimeoutMs), fpd::kAlreadyExists);
    const std::string errors = ReadFileBytes(errorsDir.File("stderr.txt"));
    EXPECT_EQ(errors, "Tarnhost: the service could not start (exit code 3: the work directory or the block's name "
                      "is in use, or the block cannot be made):\n"
                      "  Work directory '" + dir.ResolvedPath() + "' is locked: another host serves this work "
                      "directory\n"
                      "  Create shared memory failed: 9 (the name exists already)\n"
                      "  Shared memory '" + client.Name() + "' exists already: its name comes from the work "
                      "directory as given, '" + dir.Path() + "/', and another host or its client holds a block of "
                      "that name\n");
    ExpectNoLineOfTheRefusedHost(dir.ServiceLog());

    // The loser removed nothing: the first host's block and service go on.
    EXPECT_TRUE(MailboxView::Exists(client.Name()));
    FpdAttrValue value{};
    EXPECT_EQ(client.GetAttr(2, value), fpd::kOk);
    EXPECT_EQ(value.intValue, 12);
    EXPECT_EQ(client.Destroy(), 0);
    EXPECT_FALSE(MailboxView::Exists(client.Name()));
}

class OtherSpellingTest : public ::testing::TestWithParam<PathSpelling> {};

// The block's name comes from the path's text, so a second host on another
// spelling of a served folder would make a block of its own: the guard on
// the folder refuses it with 3 before that, and it says why on stderr, with
// the folder, and nothing in the first host's log. The first serves on; once
// it is killed (and the system has let go of its lock), a host on that
// spelling starts.
TEST_P(OtherSpellingTest, ASecondHostIsRefusedAndTheFolderIsFreeOnceTheFirstIsKilled)
{
    HostWorkDir dir;
    dir.Write("config.ini", StubConfigText());
    const std::string spelled = dir.Spelled(GetParam());
    HostClient first(dir.Path());
    ASSERT_TRUE(first.Start(1));

    HostProcess second;
    TempFolder errorsDir;
    second.SetErrorFile(errorsDir.File("stderr.txt"));
    ASSERT_TRUE(second.Start({spelled, "2"}));
    EXPECT_EQ(second.WaitExit(kHostEndTimeoutMs), fpd::kAlreadyExists);
    const std::string reason = "Work directory '" + dir.ResolvedPath() +
                               "' is locked: another host serves this work directory";
    const std::string errors = ReadFileBytes(errorsDir.File("stderr.txt"));
    EXPECT_EQ(errors, "Tarnhost: the service could not start (exit code 3: the work directory or the block's name "
                      "is in use, or the block cannot be made):\n  " + reason + "\n");
    EXPECT_FALSE(Contains(dir.ServiceLog(), "work_dir = " + spelled + "/\n")) << dir.ServiceLog();
    ExpectNoLineOfTheRefusedHost(dir.ServiceLog());
    EXPECT_FALSE(MailboxView::Exists(ClientMappingName(spelled)));

    FpdAttrValue value{};
    EXPECT_EQ(first.GetAttr(2, value), fpd::kOk);
    EXPECT_EQ(value.intValue, 12);
    EXPECT_TRUE(first.Process().IsRunning());

    ASSERT_TRUE(first.Process().Signal(SIGKILL));
    EXPECT_EQ(first.Process().WaitExit(kHostEndTimeoutMs), 128 + SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return WorkDirLockIsFree(dir.Path()); }, kHostEndTimeoutMs));
    HostClient next(spelled);
    ASSERT_TRUE(next.Start(3)) << dir.ServiceLog();
    EXPECT_EQ(next.GetAttr(2, value), fpd::kOk);
    EXPECT_EQ(value.intValue, 12);
    EXPECT_EQ(next.Destroy(), 0);
    EXPECT_FALSE(MailboxView::Exists(next.Name()));
}

INSTANTIATE_TEST_SUITE_P(Spellings, OtherSpellingTest,
                         ::testing::Values(PathSpelling::DoubleSeparator, PathSpelling::DotComponent,
                                           PathSpelling::SymbolicLink),
                         [](const auto& info) {
                             switch (info.param) {
                             case PathSpelling::DoubleSeparator: return "DoubleSeparator";
                             case PathSpelling::DotComponent: return "DotComponent";
                             case PathSpelling::SymbolicLink: return "SymbolicLink";
                             }
                             return "Unknown";
                         });

// The block's name comes from the path as given: two folders, each given as
// the same relative path from its own current folder, name one block. The
// second host's folder is free, so its refusal says that the name is taken,
// where the name comes from, and the name its folder's full path gives; it
// says nothing of its work directory being served.
TEST(TarnhostStartTest, TwoFoldersGivenAsTheSamePathNameOneBlockAndTheSecondHostSaysSo)
{
    HostWorkDir here;
    HostWorkDir there;
    // Unique to this test, so that parallel tests never meet on the name.
    const std::string relative = LastPathComponent(here.Path());
    for (const HostWorkDir* dir : {&here, &there}) {
        ASSERT_TRUE(std::filesystem::create_directory(dir->File(relative)));
        dir->Write(relative + "/config.ini", StubConfigText());
    }
    HostClient first(relative);
    first.Process().SetWorkingFolder(here.Path());
    ASSERT_TRUE(first.Start(1));
    ASSERT_EQ(first.Name(), relative + "_");

    HostProcess second;
    TempFolder errorsDir;
    second.SetErrorFile(errorsDir.File("stderr.txt"));
    second.SetWorkingFolder(there.Path());
    ASSERT_TRUE(second.Start({relative, "2"}));
    EXPECT_EQ(second.WaitExit(kHostEndTimeoutMs), fpd::kAlreadyExists);
    const std::string full = std::filesystem::canonical(there.File(relative)).string() + "/";
    const std::string errors = ReadFileBytes(errorsDir.File("stderr.txt"));
    EXPECT_EQ(errors, "Tarnhost: the service could not start (exit code 3: the work directory or the block's name "
                      "is in use, or the block cannot be made):\n"
                      "  Create shared memory failed: 9 (the name exists already)\n"
                      "  Shared memory '" + first.Name() + "' exists already: its name comes from the work "
                      "directory as given, '" + relative + "/', and another host or its client holds a block of "
                      "that name; given as '" + full + "', this work directory names the free block '" +
                      ClientMappingName(full) + "'\n");
    const std::string log = ReadFileBytes(there.File(relative + "/Service.Log"));
    EXPECT_TRUE(Contains(log, "Create shared memory failed: 9\n")) << log;

    // The first serves on.
    FpdAttrValue value{};
    EXPECT_EQ(first.GetAttr(2, value), fpd::kOk);
    EXPECT_EQ(value.intValue, 12);
    EXPECT_EQ(first.Destroy(), 0);
}

class EndSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(EndSignalTest, EndsTheHostAsDestroyRequestDoes)
{
    HostWorkDir dir;
    dir.Write("config.ini", StubConfigText());
    HostClient client(dir.Path());
    ASSERT_TRUE(client.Start(1));
    ASSERT_TRUE(client.Process().Signal(GetParam()));
    EXPECT_EQ(client.Process().WaitExit(kHostEndTimeoutMs), 0);
    EXPECT_EQ(MailboxLoad(client.Block().destroyRequest), 1);
    EXPECT_FALSE(MailboxView::Exists(client.Name()));
    EXPECT_TRUE(Contains(dir.ServiceLog(), "Signal " + std::to_string(GetParam()) +
                                               " received, schedule to close service process"))
        << dir.ServiceLog();
    EXPECT_TRUE(Contains(dir.ServiceLog(), "Terminate end"));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

TEST(TarnhostStartTest, AKilledHostsBlockIsTakenOverByTheNextStart)
{
    HostWorkDir dir;
    dir.Write("config.ini", StubConfigText());
    HostClient client(dir.Path());
    ASSERT_TRUE(client.Start(1));
    ASSERT_TRUE(client.Process().Signal(SIGKILL));
    EXPECT_EQ(client.Process().WaitExit(kHostEndTimeoutMs), 128 + SIGKILL);
    EXPECT_TRUE(MailboxView::Exists(client.Name()));
    // Until then a start would rightly take the block for a live host's.
    ASSERT_TRUE(WaitUntil([&] { return BlockLockIsFree(client.Name()); }, kHostEndTimeoutMs));

    // No live host holds the block the killed one left: the next start takes
    // it over, says so, serves, and ends as a host ends.
    HostProcess next;
    ASSERT_TRUE(next.Start({dir.Path(), "1"}));
    EXPECT_TRUE(WaitUntil([&] { return Contains(dir.ServiceLog(), "Create detector object succeed") &&
                                       Contains(dir.ServiceLog(), "taken over"); },
                          kHostEndTimeoutMs))
        << dir.ServiceLog();
    EXPECT_TRUE(next.IsRunning());
    EXPECT_TRUE(Contains(dir.ServiceLog(), "Shared memory '" + client.Name() + "' was left by a host that is gone"))
        << dir.ServiceLog();
    EXPECT_TRUE(MailboxView::Exists(client.Name()));
    ASSERT_TRUE(next.Signal(SIGTERM));
    EXPECT_EQ(next.WaitExit(kHostEndTimeoutMs), 0);
    EXPECT_FALSE(MailboxView::Exists(client.Name()));
}

// A live host's block is not taken over even while its lock is all that
// tells it from a stale one: covered by the second host above
// (ASecondHostOnAServedWorkDirectoryFailsAndTheFirstServesOn).

TEST(TarnhostStartTest, AFullSharedMemoryFileSystemFailsCreateInsteadOfCrashing)
{
    HostWorkDir dir;
    dir.Write("config.ini", StubConfigText());
    HostProcess host;
    ASSERT_TRUE(host.StartWithSmallShm({dir.Path(), "1"}, 1 << 20));
    const int exitCode = host.WaitExit(kHostEndTimeoutMs);
    if (exitCode == HostProcess::kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(exitCode, fpd::kAlreadyExists);
    // ENOSPC in Boost.Interprocess terms.
    EXPECT_TRUE(Contains(dir.ServiceLog(), "Create shared memory failed: 12")) << dir.ServiceLog();
}

// detctl holds the folder shared while it runs (its lock, a shared flock on
// the folder, taken here): a host is refused with 3 and says that the folder
// is in use, not that another host serves it; once detctl lets go, a host
// starts.
TEST(TarnhostStartTest, AFolderDetctlUsesIsRefusedAndSaidToBeInUse)
{
    HostWorkDir dir;
    dir.Write("config.ini", StubConfigText());
    const int detctl = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(detctl, 0);
    ASSERT_EQ(::flock(detctl, LOCK_SH | LOCK_NB), 0);

    HostProcess host;
    TempFolder errorsDir;
    host.SetErrorFile(errorsDir.File("stderr.txt"));
    ASSERT_TRUE(host.Start({dir.Path(), "1"}));
    EXPECT_EQ(host.WaitExit(kHostEndTimeoutMs), fpd::kAlreadyExists);
    const std::string reason = "Work directory '" + dir.ResolvedPath() +
                               "' is in use by another program (detctl holds it while it runs): the host does not "
                               "serve it meanwhile";
    const std::string errors = ReadFileBytes(errorsDir.File("stderr.txt"));
    EXPECT_TRUE(Contains(errors, "Tarnhost: the service could not start (exit code 3")) << errors;
    EXPECT_TRUE(Contains(errors, "\n  " + reason + "\n")) << errors;
    EXPECT_FALSE(Contains(errors, "another host")) << errors;
    EXPECT_TRUE(Contains(dir.ServiceLog(), reason)) << dir.ServiceLog();
    EXPECT_FALSE(MailboxView::Exists(ClientMappingName(dir.Path())));
    EXPECT_FALSE(dir.Exists("Detector.log"));

    ::close(detctl);
    HostClient next(dir.Path());
    ASSERT_TRUE(next.Start(2)) << dir.ServiceLog();
    EXPECT_EQ(next.Destroy(), 0);
}

} // namespace
