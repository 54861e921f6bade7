#include "framework/util/ReplacingFile.h"

#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

namespace fs = boost::filesystem;

namespace {

class ReplacingFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / fs::unique_path("replacing-%%%%%%%%");
        fs::create_directories(dir);
        target = (dir / "config.ini").string();
        temporary = target + ".bak";
        std::ofstream(target, std::ios::binary) << "old";
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir;
    std::string target;
    std::string temporary;
};

TEST_F(ReplacingFileTest, CommitReplacesTheTargetWhole)
{
    CReplacingFile file(target, temporary, 0600, true);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.Write("new ", 4));
    EXPECT_TRUE(file.Write("content", 7));
    EXPECT_EQ(Read(target), "old") << "the target changed before the commit";
    EXPECT_TRUE(file.Commit());
    EXPECT_EQ(Read(target), "new content");
    EXPECT_FALSE(fs::exists(temporary));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ReplacingFileTest, EnforcedModeAppliesToALeftoverTemporaryFile)
{
    std::ofstream(temporary) << "left by a crash";
    ::chmod(temporary.c_str(), 0644);
    CReplacingFile file(target, temporary, 0600, true);
    ASSERT_TRUE(file.IsOpen());
    struct stat info {};
    ASSERT_EQ(::stat(temporary.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ReplacingFileTest, AbandonedWriteLeavesTheTargetAndNoTemporaryFile)
{
    {
        CReplacingFile file(target, temporary, 0600, true);
        file.Write("half", 4);
    }
    EXPECT_EQ(Read(target), "old");
    EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(ReplacingFileTest, FailedRenameKeepsTheOldTarget)
{
    // A folder in the target's place cannot be renamed over.
    const std::string folderTarget = (dir / "folder").string();
    fs::create_directories(folderTarget + "/inside");
    CReplacingFile file(folderTarget, folderTarget + ".tmp", 0644, false);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.Write("x", 1));
    EXPECT_FALSE(file.Commit());
    EXPECT_TRUE(fs::is_directory(folderTarget + "/inside"));
    EXPECT_FALSE(fs::exists(folderTarget + ".tmp"));
}

TEST_F(ReplacingFileTest, UncreatableTemporaryFileIsReportedAndNothingIsRemoved)
{
    // A folder with content at the temporary path can be neither removed
    // nor replaced.
    fs::create_directories(temporary + "/inside");
    {
        CReplacingFile file(target, temporary, 0600, true);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_FALSE(file.Write("x", 1));
        EXPECT_FALSE(file.Commit());
    }
    EXPECT_TRUE(fs::is_directory(temporary + "/inside"));
    EXPECT_EQ(Read(target), "old");
}

// Something planted at the temporary path: the save removes it (never what a
// link points to) and writes a file of its own.
enum class Planted { SymbolicLink, HardLink, StaleFile };

struct PlantedCase {
    const char* name;
    Planted planted;
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class ReplacingFilePlantedTest : public ReplacingFileTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(ReplacingFilePlantedTest, IsReplacedAndWhatItLinksToStaysUntouched)
{
    const std::string elsewhere = (dir / "elsewhere").string();
    std::ofstream(elsewhere) << "keep";
    ::chmod(elsewhere.c_str(), 0644);
    switch (GetParam().planted) {
    case Planted::SymbolicLink: fs::create_symlink(elsewhere, temporary); break;
    case Planted::HardLink: fs::create_hard_link(elsewhere, temporary); break;
    case Planted::StaleFile: fs::copy_file(elsewhere, temporary); break;
    }
    CReplacingFile file(target, temporary, 0600, true);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.Write("new", 3));
    EXPECT_TRUE(file.Commit());
    EXPECT_EQ(Read(target), "new");
    EXPECT_EQ(Read(elsewhere), "keep");
    struct stat info {};
    ASSERT_EQ(::stat(elsewhere.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "the link's target got the new file's mode";
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_nlink, 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, ReplacingFilePlantedTest,
                         ::testing::Values(PlantedCase{"SymbolicLink", Planted::SymbolicLink},
                                           PlantedCase{"HardLink", Planted::HardLink},
                                           PlantedCase{"StaleFile", Planted::StaleFile}),
                         [](const ::testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

} // namespace
