#include "framework/util/FileSystem.h"

#include <fstream>
#include <functional>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "framework/util/HostResources.h"

namespace fs = boost::filesystem;

namespace {

class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / fs::unique_path("fstest-%%%%%%%%");
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Write(const std::string& name, const std::string& content)
    {
        const fs::path p = dir / name;
        std::ofstream(p.string(), std::ios::binary) << content;
        return p.string();
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir;
};

TEST_F(FileSystemTest, PathExists)
{
    EXPECT_TRUE(PathExists(dir.string()));
    EXPECT_TRUE(PathExists(Write("a", "x")));
    EXPECT_FALSE(PathExists((dir / "missing").string()));
    EXPECT_FALSE(PathExists(""));
}

TEST_F(FileSystemTest, CreateDirectories)
{
    EXPECT_FALSE(CreateDirectories(nullptr));
    const std::string nested = (dir / "a" / "b" / "c").string();
    EXPECT_TRUE(CreateDirectories(nested.c_str()));
    EXPECT_TRUE(fs::is_directory(nested));
    const std::string marker = Write("a/b/c/keep", "k");
    EXPECT_TRUE(CreateDirectories(nested.c_str()));
    EXPECT_EQ(Read(marker), "k");
    const std::string file = Write("plain", "p");
    EXPECT_FALSE(CreateDirectories((file + "/sub").c_str()));
}

TEST_F(FileSystemTest, CopyFileOverwriteReplacesTheTarget)
{
    const std::string src = Write("src", "new content");
    const std::string dst = Write("dst", "old");
    EXPECT_TRUE(CopyFileOverwrite(src, dst));
    EXPECT_EQ(Read(dst), "new content");
    EXPECT_FALSE(CopyFileOverwrite((dir / "missing").string(), dst));
    EXPECT_FALSE(CopyFileOverwrite(src, (dir / "no" / "such" / "dir").string()));
}

TEST_F(FileSystemTest, CopyFileOntoItselfKeepsIt)
{
    const std::string src = Write("self", "precious");
    const std::string sameFile = (dir / "." / "self").string();
    EXPECT_TRUE(CopyFileOverwrite(src, sameFile));
    EXPECT_EQ(Read(src), "precious");
}

TEST_F(FileSystemTest, FileSizeOf)
{
    const std::string file = Write("sized", std::string(1234, 'z'));
    EXPECT_EQ(FileSizeOf(file.c_str()), 1234);
    const std::string missing = (dir / "missing").string();
    EXPECT_THROW(FileSizeOf(missing.c_str()), fs::filesystem_error);
}

TEST_F(FileSystemTest, FreeSpaceAndMemory)
{
    // The functions, and the running system's provider that drivers hold.
    CSystemHostResources system;
    const std::function<bool(uint32_t&, const std::string&)> freeDisk[] = {
        GetFreeDiskSpaceMB, [&](uint32_t& mb, const std::string& path) { return system.FreeDiskMB(path, mb); }};
    for (const auto& read : freeDisk) {
        uint32_t mb = 7;
        EXPECT_TRUE(read(mb, dir.string()));
        EXPECT_GT(mb, 0u);
        uint32_t untouched = 7;
        EXPECT_FALSE(read(untouched, (dir / "no" / "such").string()));
        EXPECT_EQ(untouched, 7u);
    }
    EXPECT_GT(GetFreeMemoryMB(), 0u);
    EXPECT_GT(system.FreeMemoryMB(), 0u);
}

} // namespace

// A work directory reached through a link of its own ("root" -> "real"),
// with a folder inside, a folder outside, and links of each kind planted in
// it; each row names a name below the work directory and whether it leads
// out through a link.
struct LinkRow {
    const char* name;
    bool leadsOut;
};

TEST_F(FileSystemTest, LinkLeadsOutOfTheFolderOnlyWhereItsRealPathIsOutside)
{
    fs::create_directories(dir / "real" / "inside" / "deep");
    fs::create_directories(dir / "outside" / "more");
    fs::create_directory_symlink(dir / "real", dir / "root");
    const fs::path real = dir / "real";
    fs::create_directory_symlink(dir / "outside", real / "out");                // absolute, leads out
    fs::create_directory_symlink("../outside", real / "relout");                // relative, leads out
    fs::create_directory_symlink(dir / "real" / "inside", real / "in");         // stays inside
    fs::create_directory_symlink("inside/deep", real / "relin");                // relative, stays inside
    fs::create_directory_symlink(dir / "root" / "inside", real / "viaroot");    // through the root's own link
    fs::create_directory_symlink(dir / "missing", real / "dangling");           // cannot be resolved
    fs::create_symlink("loop", real / "loop");                                  // nor this
    fs::create_directory_symlink(dir / "outside", real / "inside" / "escape");  // deeper, leads out
    fs::create_directory_symlink(dir / "real" / "out", real / "chain");         // a link to a link out
    std::ofstream((dir / "outside" / "file").string()) << "x";
    fs::create_symlink(dir / "outside" / "file", real / "inside" / "linkedfile"); // a file link out

    const LinkRow rows[] = {
        {"", false},
        {"inside", false},
        {"inside/deep/new/newer", false},
        {"notyet", false},
        {"in", false},
        {"in/deep", false},
        {"relin", false},
        {"viaroot", false},
        {"in\\deep", false},
        {"out", true},
        {"out/more", true},
        {"out/not/yet", true},
        {"relout", true},
        {"dangling", true},
        {"loop", true},
        {"inside/escape", true},
        {"in/escape/more", true},
        {"inside\\escape", true},
        {"chain", true},
        {"inside/linkedfile", true},
    };
    for (const std::string& root : {(dir / "root").string(), (dir / "root").string() + "/", real.string()})
        for (const LinkRow& row : rows)
            EXPECT_EQ(LinkLeadsOutOf(root, row.name), row.leadsOut) << root << " " << row.name;
    EXPECT_FALSE(LinkLeadsOutOf((dir / "nowhere").string(), "out"));
}
