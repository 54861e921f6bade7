// Create in this process, on work directories whose paths or driver names
// are at and beyond what it reads: refused, never cut; and the block a
// failed Create made stays until the service object goes, then its name.
#include <algorithm>
#include <fstream>
#include <iterator>

#include <boost/filesystem/operations.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "host/tests/ServiceFixture.h"
#include "sim/hostclient/HostWorkDir.h"
#include "sim/hostclient/MailboxView.h"
#include "testing/ShortFolderPath.h"
#include "testing/TextChecks.h"

namespace {

/// A work directory below `root` whose normalised path (with its trailing
/// '/') is `length` bytes, made of components of at most 200 bytes.
std::string DeepWorkDir(const std::string& root, size_t length)
{
    std::string path = root;
    while (path.size() + 1 < length) {
        const size_t room = length - 1 - path.size() - 1;
        path += "/" + std::string(std::min<size_t>(room, 200), 'd');
    }
    boost::filesystem::create_directories(path);
    return path;
}

void WriteConfig(const std::string& workDir, const std::string& driverName)
{
    std::ofstream(workDir + "/config.ini") << "[System]\r\nCfg_DetectorImp=" << driverName << "\r\n";
}

std::string ReadLog(const std::string& workDir)
{
    std::ifstream in(workDir + "/Service.Log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ReadCase {
    const char* name;
    size_t workDirLength; ///< normalised, in bytes
    std::string driverName;
    bool read;            ///< the name is read (and its library then missing)
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class CreateReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CreateReadTest, RefusesWhatIsTooLongAndCutsNothing)
{
    HostWorkDir dir;
    // From a short root: a work directory of the case's exact length cannot
    // begin with a long TMPDIR.
    const ShortFolderPath root(dir.Path());
    if (root.Path().empty()) GTEST_SKIP() << "no /proc/self/fd link to " << dir.Path() << ": no short root for a work "
                                             "directory of " << GetParam().workDirLength << " bytes";
    const std::string workDir = DeepWorkDir(root.Path(), GetParam().workDirLength);
    ASSERT_EQ(workDir.size() + 1, GetParam().workDirLength);
    WriteConfig(workDir, GetParam().driverName);
    const std::string name = ClientMappingName(workDir);
    {
        ServiceUnderTest service;
        EXPECT_EQ(service.Create(workDir, 1), fpd::kLoadLibraryFailed);
        EXPECT_EQ(service.MappingName(), name);
        // A failed Create leaves its block to the destructor.
        EXPECT_TRUE(MailboxView::Exists(name));
        EXPECT_EQ(MailboxView::Mode(name), 0600);
    }
    EXPECT_FALSE(MailboxView::Exists(name));
    const std::string log = ReadLog(workDir);
    const std::string configPath = workDir + "/config.ini";
    if (GetParam().read) {
        EXPECT_NE(log.find("Create detector object failed, load DLL module '" + GetParam().driverName +
                           "' failed, SystemError: Load library failed, error code:2"),
                  std::string::npos)
            << log;
    } else {
        EXPECT_NE(log.find("Create detector service failed, can not find DLL definition in config file '" +
                           configPath + "'"),
                  std::string::npos)
            << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, CreateReadTest,
    ::testing::Values(ReadCase{"ConfigPathOf259Bytes", 249, "NoSuchDriver", true},
                      ReadCase{"ConfigPathOf260Bytes", 250, "NoSuchDriver", false},
                      ReadCase{"NameOf259Characters", 40, Repeat("\xC3\xA9", 259), true},
                      ReadCase{"NameOf260Characters", 40, Repeat("\xC3\xA9", 260), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateTest, ANameTooLongForTheSystemFailsTheBlock)
{
    HostWorkDir dir;
    const std::string workDir = DeepWorkDir(dir.Path(), 300);
    WriteConfig(workDir, "StubDetector");
    {
        ServiceUnderTest service;
        EXPECT_EQ(service.Create(workDir, 1), fpd::kAlreadyExists);
    }
    // The system's own code (EINVAL or ENAMETOOLONG) in Boost.Interprocess terms.
    const std::string log = ReadLog(workDir);
    EXPECT_NE(log.find("Create shared memory failed: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Create shared memory failed: 0"), std::string::npos) << log;
}

// The code alone does not tell a user what to change: the object's name and
// the system's reason follow it.
TEST(CreateTest, ABlockThatCannotBeCreatedIsExplained)
{
    HostWorkDir dir;
    const std::string workDir = DeepWorkDir(dir.Path(), 300);
    WriteConfig(workDir, "StubDetector");
    {
        ServiceUnderTest service;
        EXPECT_EQ(service.Create(workDir, 1), fpd::kAlreadyExists);
    }
    const std::string log = ReadLog(workDir);
    const std::string name = ClientMappingName(workDir);
    EXPECT_NE(log.find("Shared memory '" + name + "' cannot be created (shm_open: "), std::string::npos) << log;
    EXPECT_NE(log.find(", the name is " + std::to_string(name.size()) + " bytes long, at most 255 are allowed)"),
              std::string::npos)
        << log;
}

TEST(CreateTest, WorkDirectoryKeepsItsOwnFinalSeparator)
{
    HostWorkDir dir;
    WriteConfig(dir.Path(), "");
    ServiceUnderTest service;
    EXPECT_EQ(service.Create(dir.Path() + "/", 1), fpd::kLoadLibraryFailed);
    EXPECT_EQ(service.MappingName(), ClientMappingName(dir.Path()));
    EXPECT_NE(ReadLog(dir.Path()).find("Start to create detector service, work_dir = " + dir.Path() + "/\n"),
              std::string::npos);
}

struct GuardCase {
    const char* name;
    bool sameSpelling;
    PathSpelling spelling; ///< of the second service, unless sameSpelling
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class WorkDirGuardTest : public ::testing::TestWithParam<GuardCase> {};

// One service per folder, whatever the text of its path: the second is
// refused with 3 before it makes a block or writes into the first one's
// Service.Log, says why in StartFailure (first that the folder is served),
// and the guard goes with the service that holds it (here a Create that
// failed later on: it keeps what it made until it goes).
TEST_P(WorkDirGuardTest, ASecondServiceOnTheFolderIsRefusedUntilTheFirstGoes)
{
    HostWorkDir dir;
    WriteConfig(dir.Path(), "NoSuchDriver");
    const std::string second = GetParam().sameSpelling ? dir.Path() : dir.Spelled(GetParam().spelling);
    const std::string secondName = ClientMappingName(second);
    const std::string locked = "Work directory '" + dir.ResolvedPath() +
                               "' is locked: another host serves this work directory";
    {
        ServiceUnderTest first;
        ASSERT_EQ(first.Create(dir.Path(), 1), fpd::kLoadLibraryFailed);
        ServiceUnderTest refused;
        EXPECT_EQ(refused.Create(second, 2), fpd::kAlreadyExists);
        std::vector<std::string> expected{locked};
        if (GetParam().sameSpelling) {
            expected.push_back("Create shared memory failed: 9 (the name exists already)");
            expected.push_back("Shared memory '" + secondName + "' exists already: its name comes from the work "
                               "directory as given, '" + second + "/', and another host or its client holds a "
                               "block of that name");
        }
        EXPECT_EQ(refused.StartFailure(), expected);
        EXPECT_FALSE(refused.NoFolder());
        // The log is the first service's: the refused one wrote nothing.
        const std::string log = ReadLog(dir.Path());
        EXPECT_EQ(log.find("Start to create detector service"), log.rfind("Start to create detector service")) << log;
        EXPECT_EQ(log.find("locked"), std::string::npos) << log;
        EXPECT_EQ(log.find("Create shared memory failed"), std::string::npos) << log;
        // The refused service made no block, and took nothing from the first.
        EXPECT_EQ(MailboxView::Exists(secondName), GetParam().sameSpelling);
        EXPECT_TRUE(MailboxView::Exists(ClientMappingName(dir.Path())));
    }
    ServiceUnderTest next;
    EXPECT_EQ(next.Create(second, 3), fpd::kLoadLibraryFailed);
    ASSERT_EQ(next.StartFailure().size(), 1u);
    EXPECT_TRUE(StartsWith(next.StartFailure()[0], "Create detector object failed, load DLL module 'NoSuchDriver' "
                                                   "failed, SystemError: Load library failed, error code:2"))
        << next.StartFailure()[0];
}

INSTANTIATE_TEST_SUITE_P(Spellings, WorkDirGuardTest,
                         ::testing::Values(GuardCase{"SameText", true, PathSpelling::DoubleSeparator},
                                           GuardCase{"DoubleSeparator", false, PathSpelling::DoubleSeparator},
                                           GuardCase{"DotComponent", false, PathSpelling::DotComponent},
                                           GuardCase{"SymbolicLink", false, PathSpelling::SymbolicLink}),
                         [](const auto& info) { return std::string(info.param.name); });

// A work directory that does not exist has no "config.ini" either: the
// start fails with the code of a missing "config.ini", names the folder as
// missing, and makes nothing (no block, no log).
TEST(CreateTest, AMissingWorkDirectoryIsNamedAsMissing)
{
    HostWorkDir dir;
    const std::string missing = dir.File("missing");
    {
        ServiceUnderTest service;
        EXPECT_EQ(service.Create(missing, 1), fpd::kConfigFileNotExist);
        EXPECT_EQ(service.StartFailure(), std::vector<std::string>{"Work directory '" + missing + "' does not exist"});
        EXPECT_TRUE(service.NoFolder());
        EXPECT_FALSE(MailboxView::Exists(ClientMappingName(missing)));
    }
    EXPECT_FALSE(boost::filesystem::exists(missing));
}

} // namespace
