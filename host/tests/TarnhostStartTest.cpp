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
#include <string>
#include <vector>

#include "fpd/FpdResult.h"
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
    const char* error; ///< in stderr, before the usage text
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class ArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

// Bad arguments end the host at once, with nothing made, their own exit code
// and the error and the usage on stderr.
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
    const std::string errors = ReadFileBytes(errorsFile);
    EXPECT_TRUE(Contains(errors, std::string("Tarnhost: ") + GetParam().error + "\nusage: Tarnhost WORKDIR ID\n"))
        << errors;
    EXPECT_TRUE(Contains(errors, "  20  ID is not a whole number")) << errors;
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
                                   "the detector ID '12x' is not a whole number of the int32 range"}),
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
    // The reason is said on stderr as well.
    const std::string errors = ReadFileBytes(errorsDir.File("stderr.txt"));
    EXPECT_TRUE(Contains(errors, "Tarnhost: the service could not start (exit code " +
                                     std::to_string(GetParam().exitCode) + "); Service.Log says:\n"))
        << errors;
    EXPECT_TRUE(Contains(errors, "\n  " + line)) << errors;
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
                    "Create detector service failed, can not find config file at '%s'"},
        FailedStart{"NoDriverKey", kNoDriverKey.c_str(), fpd::kLoadLibraryFailed,
                    "Create detector service failed, can not find DLL definition in config file '%s'"},
        FailedStart{"MissingLibrary", kMissingLibrary.c_str(), fpd::kLoadLibraryFailed,
                    "Create detector object failed, load DLL module 'NoSuchDriver' failed, SystemError: Load library "
                    "failed, error code:2"},
        FailedStart{"LibraryWithoutDriverExports", kNotADriver.c_str(), fpd::kCreateInstanceFailed,
                    "Create detector object failed, load function 'CreateDetectorObj' | 'DestroyDetectorObj' failed"},
        FailedStart{"DriverReturnsNull", kNoConnectionPlugin.c_str(), fpd::kCreateInstanceFailed,
                    "Create detector object failed, create function with StubDetector return NULL"}),
    [](const auto& info) { return std::string(info.param.name); });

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
    const std::string log = dir.ServiceLog();
    EXPECT_TRUE(Contains(log, "Create shared memory failed: 9")) << log;
    EXPECT_TRUE(Contains(log, "Shared memory '" + client.Name() + "' exists already")) << log;
    // stderr says the reason too, not the code alone.
    const std::string errors = ReadFileBytes(errorsDir.File("stderr.txt"));
    EXPECT_TRUE(Contains(errors, "Service.Log says:\n  Create shared memory failed: 9\n  Shared memory '" +
                                     client.Name() + "' exists already: another host serves this work directory\n"))
        << errors;
    EXPECT_TRUE(Contains(errors, "\n  Work directory '" + dir.ResolvedPath() +
                                     "' is locked: another host serves this work directory\n"))
        << errors;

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
// the folder, in its log's words. The first serves on; once it is killed
// (and the system has let go of its lock), a host on that spelling starts.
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
    const std::string reason =
        "Work directory '" + dir.ResolvedPath() + "' is locked: another host serves this work directory";
    const std::string errors = ReadFileBytes(errorsDir.File("stderr.txt"));
    EXPECT_TRUE(Contains(errors, "Tarnhost: the service could not start (exit code 3); Service.Log says:\n  " +
                                     reason + "\n"))
        << errors;
    EXPECT_TRUE(Contains(dir.ServiceLog(), "Start to create detector service, work_dir = " + spelled + "/\n"))
        << dir.ServiceLog();
    EXPECT_TRUE(Contains(dir.ServiceLog(), reason)) << dir.ServiceLog();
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
