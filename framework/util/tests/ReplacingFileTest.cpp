#include "framework/util/ReplacingFile.h"

#include "framework/util/FileSystem.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <fstream>
#include <ostream>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "testing/TempFolder.h"
#include "testing/Unprivileged.h"

namespace fs = boost::filesystem;

namespace {

class ReplacingFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / fs::unique_path("replacing-%%%%%%%%");
        fs::create_directories(dir);
        target = (dir / "config.ini").string();
        temporary = target + ".bak"; // the stem of the temporary files' names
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

using Names = std::vector<std::string>;

TEST_F(ReplacingFileTest, CommitReplacesTheTargetWhole)
{
    CReplacingFile file(target, temporary, 0600, true);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.Write("new ", 4));
    EXPECT_TRUE(file.Write("content", 7));
    EXPECT_EQ(Read(target), "old") << "the target changed before the commit";
    // The temporary file is the write's own, named after the stem.
    const Names during = NamesBeginningWith(temporary);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(WithTemporaryEndingsMasked(file.TemporaryPath()), temporary + ".??????");
    EXPECT_EQ((dir / during[0]).string(), file.TemporaryPath());
    EXPECT_TRUE(file.Commit());
    EXPECT_EQ(Read(target), "new content");
    EXPECT_EQ(NamesBeginningWith(temporary), Names{});
    EXPECT_EQ(file.TemporaryPath(), "");
}

TEST_F(ReplacingFileTest, AbandonedWriteLeavesTheTargetAndNoTemporaryFile)
{
    {
        CReplacingFile file(target, temporary, 0600, true);
        file.Write("half", 4);
        EXPECT_EQ(NamesBeginningWith(temporary).size(), 1u);
    }
    EXPECT_EQ(Read(target), "old");
    EXPECT_EQ(NamesBeginningWith(temporary), Names{});
}

// Two writers of one file at once, in any order of their steps: each has a
// temporary file of its own, each commit puts a whole file in place, the last
// one wins, and nothing is left beside it.
TEST_F(ReplacingFileTest, TwoWritersOfOneFileEachPutAWholeFileInPlace)
{
    CReplacingFile first(target, temporary, 0600, true);
    CReplacingFile second(target, temporary, 0600, true);
    ASSERT_TRUE(first.IsOpen() && second.IsOpen()) << first.Error() << second.Error();
    EXPECT_NE(first.TemporaryPath(), second.TemporaryPath());
    EXPECT_TRUE(first.Write("first, ", 7));
    EXPECT_TRUE(second.Write("second, ", 8));
    EXPECT_TRUE(first.Write("whole", 5));
    EXPECT_TRUE(first.Commit()) << first.Error();
    EXPECT_EQ(Read(target), "first, whole");
    EXPECT_TRUE(second.Write("whole", 5));
    EXPECT_TRUE(second.Commit()) << second.Error();
    EXPECT_EQ(Read(target), "second, whole");
    EXPECT_EQ(NamesBeginningWith(temporary), Names{});
}

TEST_F(ReplacingFileTest, FailedRenameKeepsTheOldTarget)
{
    // A folder that takes the target's place while the file is written
    // cannot be renamed over.
    const std::string folderTarget = (dir / "folder").string();
    CReplacingFile file(folderTarget, folderTarget + ".tmp", 0644, false);
    ASSERT_TRUE(file.IsOpen());
    fs::create_directories(folderTarget + "/inside");
    EXPECT_TRUE(file.Write("x", 1));
    EXPECT_FALSE(file.Commit());
    EXPECT_TRUE(fs::is_directory(folderTarget + "/inside"));
    EXPECT_EQ(NamesBeginningWith(folderTarget + ".tmp"), Names{});
}

TEST_F(ReplacingFileTest, UncreatableTemporaryFileIsReportedAndNothingIsRemoved)
{
    // A target name that leaves no room for the temporary file's ending.
    const std::string longTarget = (dir / std::string(250, 'c')).string();
    std::ofstream(longTarget) << "old";
    {
        CReplacingFile file(longTarget, longTarget + ".bak", 0600, true);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_FALSE(file.Write("x", 1));
        EXPECT_FALSE(file.Commit());
        EXPECT_EQ(WithTemporaryEndingsMasked(file.Error()),
                  "cannot create " + longTarget + ".bak.??????: File name too long");
    }
    EXPECT_EQ(Read(longTarget), "old");
    EXPECT_EQ(NamesBeginningWith(longTarget), Names{std::string(250, 'c')});
}

// Something at the stem's own name (a file a crash of an earlier kind of
// writer left, or a link or folder planted there): it is neither written
// through nor removed, and the write goes through a file of its own.
enum class Planted { SymbolicLink, HardLink, StaleFile, Folder };

struct PlantedCase {
    const char* name;
    Planted planted;
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class ReplacingFilePlantedTest : public ReplacingFileTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(ReplacingFilePlantedTest, IsLeftAloneAndTheWriteGoesThroughAFileOfItsOwn)
{
    const std::string elsewhere = (dir / "elsewhere").string();
    std::ofstream(elsewhere) << "keep";
    ::chmod(elsewhere.c_str(), 0644);
    ::chmod(target.c_str(), 0640);
    switch (GetParam().planted) {
    case Planted::SymbolicLink: fs::create_symlink(elsewhere, temporary); break;
    case Planted::HardLink: fs::create_hard_link(elsewhere, temporary); break;
    case Planted::StaleFile: fs::copy_file(elsewhere, temporary); break;
    case Planted::Folder: fs::create_directories(temporary + "/inside"); break;
    }
    struct stat planted {};
    ASSERT_EQ(::lstat(temporary.c_str(), &planted), 0);
    CReplacingFile file(target, temporary, 0600, true);
    ASSERT_TRUE(file.IsOpen()) << file.Error();
    EXPECT_TRUE(file.Write("new", 3));
    EXPECT_TRUE(file.Commit()) << file.Error();
    EXPECT_EQ(Read(target), "new");
    EXPECT_EQ(Read(elsewhere), "keep");
    struct stat info {};
    ASSERT_EQ(::stat(elsewhere.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "the link's target got the new file's mode";
    ASSERT_EQ(::lstat(temporary.c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, planted.st_ino) << "what stood at the stem was replaced";
    EXPECT_EQ(info.st_mode, planted.st_mode);
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(NamesBeginningWith(temporary), Names{"config.ini.bak"});
}

INSTANTIATE_TEST_SUITE_P(Table, ReplacingFilePlantedTest,
                         ::testing::Values(PlantedCase{"SymbolicLink", Planted::SymbolicLink},
                                           PlantedCase{"HardLink", Planted::HardLink},
                                           PlantedCase{"StaleFile", Planted::StaleFile},
                                           PlantedCase{"Folder", Planted::Folder}),
                         [](const ::testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

TEST_F(ReplacingFileTest, AppendKeepsTheOldContentAndCreatesAMissingFile)
{
    std::string error;
    EXPECT_TRUE(AppendFileReplacing(target, " more", 5, error)) << error;
    EXPECT_EQ(Read(target), "old more");
    const std::string fresh = (dir / "fresh.txt").string();
    EXPECT_TRUE(AppendFileReplacing(fresh, "first", 5, error)) << error;
    EXPECT_EQ(Read(fresh), "first");
    EXPECT_EQ(NamesBeginningWith(fresh + ".tmp"), Names{});
}

TEST_F(ReplacingFileTest, CreateAnewReplacesAStaleFileAndReadsBack)
{
    std::string error;
    std::FILE* file = CreateFileAnew(target, error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_EQ(std::fwrite("abc", 1, 3, file), 3u);
    std::rewind(file);
    char back[4] = {};
    EXPECT_EQ(std::fread(back, 1, 3, file), 3u);
    std::fclose(file);
    EXPECT_EQ(std::string(back), "abc");
    EXPECT_EQ(Read(target), "abc");
}

// Something at the target's own name that is not a regular file: every way
// of writing refuses it at once (a FIFO is never waited on), names the file
// and the reason, writes nothing anywhere and leaves what it found.
enum class AtTarget { LinkToFile, DanglingLink, Fifo, Folder };
enum class WriteKind { Replace, Append, CreateAnew, ReplacingObject, ReplaceBelow, AppendBelow, CreateAnewBelow,
                       CopyBelow };

struct TargetCase {
    const char* name;
    AtTarget planted;
    WriteKind kind;
    const char* reason;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class ReplacingFileTargetTest : public ReplacingFileTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(ReplacingFileTargetTest, IsRefusedAndLeftAsItIs)
{
    const std::string elsewhere = (dir / "elsewhere").string();
    const std::string name = (dir / "ShockLog.txt").string();
    switch (GetParam().planted) {
    case AtTarget::LinkToFile:
        std::ofstream(elsewhere) << "keep";
        ASSERT_EQ(::symlink(elsewhere.c_str(), name.c_str()), 0);
        break;
    case AtTarget::DanglingLink: ASSERT_EQ(::symlink(elsewhere.c_str(), name.c_str()), 0); break;
    case AtTarget::Fifo: ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); break;
    case AtTarget::Folder: ASSERT_EQ(::mkdir(name.c_str(), 0700), 0); break;
    }
    struct stat before {};
    ASSERT_EQ(::lstat(name.c_str(), &before), 0);

    std::string error;
    bool written = false;
    switch (GetParam().kind) {
    case WriteKind::Replace: written = WriteFileReplacing(name, "new", 3, error); break;
    case WriteKind::Append: written = AppendFileReplacing(name, "new", 3, error); break;
    case WriteKind::CreateAnew:
        if (std::FILE* file = CreateFileAnew(name, error)) {
            std::fclose(file);
            written = true;
        }
        break;
    case WriteKind::ReplacingObject: {
        CReplacingFile file(name, name + ".tmp", 0644, false);
        written = file.IsOpen() && file.Write("new", 3) && file.Commit();
        error = file.Error();
        break;
    }
    case WriteKind::ReplaceBelow: written = WriteFileReplacingBelow(dir.string(), name, "new", 3, error); break;
    case WriteKind::AppendBelow: written = AppendFileReplacingBelow(dir.string(), name, "new", 3, error); break;
    case WriteKind::CreateAnewBelow:
        if (std::FILE* file = CreateFileAnewBelow(dir.string(), name, error)) {
            std::fclose(file);
            written = true;
        }
        break;
    case WriteKind::CopyBelow: written = CopyFileOverwriteBelow(dir.string(), target, name, &error); break;
    }
    EXPECT_FALSE(written);
    EXPECT_NE(error.find(name), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;

    struct stat after {};
    ASSERT_EQ(::lstat(name.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "what stood at the name was replaced";
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (GetParam().planted == AtTarget::LinkToFile) {
        EXPECT_EQ(Read(elsewhere), "keep");
    } else if (GetParam().planted == AtTarget::DanglingLink) {
        EXPECT_FALSE(fs::exists(elsewhere)) << "the dangling link's target was created";
    } else if (GetParam().planted == AtTarget::Folder) {
        EXPECT_TRUE(fs::is_empty(name));
    }
    EXPECT_EQ(NamesBeginningWith(name + "."), Names{}) << "a temporary file was left";
}

std::vector<TargetCase> TargetCases()
{
    struct Planting {
        const char* name;
        AtTarget planted;
        const char* reason;
    };
    static const Planting kPlantings[] = {{"LinkToFile", AtTarget::LinkToFile, "symbolic link"},
                                          {"DanglingLink", AtTarget::DanglingLink, "symbolic link"},
                                          {"Fifo", AtTarget::Fifo, "not a regular file"},
                                          {"Folder", AtTarget::Folder, "is a folder"}};
    struct Kind {
        const char* name;
        WriteKind kind;
    };
    static const Kind kKinds[] = {{"Replace", WriteKind::Replace},
                                  {"Append", WriteKind::Append},
                                  {"CreateAnew", WriteKind::CreateAnew},
                                  {"ReplacingObject", WriteKind::ReplacingObject},
                                  {"ReplaceBelow", WriteKind::ReplaceBelow},
                                  {"AppendBelow", WriteKind::AppendBelow},
                                  {"CreateAnewBelow", WriteKind::CreateAnewBelow},
                                  {"CopyBelow", WriteKind::CopyBelow}};
    static std::vector<std::string> names;
    std::vector<TargetCase> cases;
    names.reserve(std::size(kPlantings) * std::size(kKinds));
    for (const Planting& p : kPlantings)
        for (const Kind& k : kKinds) {
            names.push_back(std::string(p.name) + "_" + k.name);
            cases.push_back({names.back().c_str(), p.planted, k.kind, p.reason});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, ReplacingFileTargetTest, ::testing::ValuesIn(TargetCases()),
                         [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

// What the user set on a file stays, whichever way the kit writes it: a file
// that is there keeps its permission bits, owner and group; one its mode
// denies the process, or one without any write permission (also for root),
// is refused with its reason and left as it is; a new file gets the writer's
// mode. The scenes of another user run as root only (the write then runs as
// "nobody" where the scene says so).
enum class Scene { New, Private0640, SharedOfNobody, ReadOnly, NotTheUsers, AnotherUsersForAll };
enum class Writer { Replace, Append, ReplacingObject, ReplaceBelow, Copy };

struct AttributesCase {
    std::string name;
    Scene scene;
    Writer writer;
};

void PrintTo(const AttributesCase& c, std::ostream* os) { *os << c.name; }

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr mode_t kTestUmask = 027;

class ReplacingFileAttributesTest : public ReplacingFileTest, public ::testing::WithParamInterface<AttributesCase> {
protected:
    void SetUp() override
    {
        ReplacingFileTest::SetUp();
        savedUmask = ::umask(kTestUmask);
        source = (dir / "source.bin").string();
        std::ofstream(source) << "new";
        ::chmod(source.c_str(), 0604);
    }
    void TearDown() override
    {
        ::umask(savedUmask);
        ReplacingFileTest::TearDown();
    }

    /// Writes "new" at the target the row's way (the copy copies a source
    /// of "new"); the error when it fails.
    bool Write(std::string& error) const
    {
        switch (GetParam().writer) {
        case Writer::Replace: return WriteFileReplacing(target, "new", 3, error);
        case Writer::Append: return AppendFileReplacing(target, "new", 3, error);
        case Writer::ReplacingObject: {
            CReplacingFile file(target, temporary, 0600, true);
            const bool ok = file.IsOpen() && file.Write("new", 3) && file.Commit();
            error = file.Error();
            return ok;
        }
        case Writer::ReplaceBelow: return WriteFileReplacingBelow(dir.string(), target, "new", 3, error);
        case Writer::Copy: return CopyFileOverwrite(source, target, &error);
        }
        return false;
    }

    /// The mode a new file gets from the row's writer.
    mode_t NewFileMode() const
    {
        switch (GetParam().writer) {
        case Writer::ReplacingObject: return 0600;   // set exactly, as config.ini's
        case Writer::Copy: return 0604;              // the source's
        default: return 0666 & ~kTestUmask;          // the usual
        }
    }

    mode_t savedUmask = 0;
    std::string source;
};

TEST_P(ReplacingFileAttributesTest, KeepsWhatTheUserSetOrRefuses)
{
    const Scene scene = GetParam().scene;
    const bool otherUser = scene == Scene::SharedOfNobody || scene == Scene::NotTheUsers ||
                           scene == Scene::AnotherUsersForAll;
    if (otherUser && ::geteuid() != 0) GTEST_SKIP() << "another user's file needs root to set up";
    const bool unprivileged = scene == Scene::NotTheUsers || scene == Scene::AnotherUsersForAll;
    if (unprivileged) {
        if (const std::string why = UnprivilegedUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
    mode_t mode = 0;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    std::string refusal;
    switch (scene) {
    case Scene::New: fs::remove(target); break;
    case Scene::Private0640: mode = 0640; break;
    case Scene::SharedOfNobody:
        mode = 0664;
        uid = kNobody;
        gid = kNogroup;
        break;
    case Scene::ReadOnly:
        mode = 0444;
        refusal = target + " is read-only (mode 0444)";
        break;
    case Scene::NotTheUsers:
        mode = 0644;
        refusal = target + " is not writable by this process (mode 0644): Permission denied";
        break;
    case Scene::AnotherUsersForAll: mode = 0666; break;
    }
    if (scene != Scene::New) {
        ASSERT_EQ(::chown(target.c_str(), uid, gid), 0);
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    }
    if (unprivileged) {
        ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    }

    std::string error;
    const auto write = [&] {
        const bool written = Write(error);
        if (written == refusal.empty() && (written || error == "refused to write " + target + ": " + refusal))
            return true;
        std::fprintf(stderr, "written %d: %s\n", written, error.c_str());
        return false;
    };
    EXPECT_TRUE(unprivileged ? RunUnprivileged(write) : write()) << error;
    EXPECT_EQ(NamesBeginningWith(target + "."), Names{}) << "a temporary file was left";

    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    if (!refusal.empty()) {
        EXPECT_EQ(Read(target), "old");
        EXPECT_EQ(after.st_mode & 07777, mode);
        return;
    }
    EXPECT_EQ(Read(target), GetParam().writer == Writer::Append && scene != Scene::New ? "oldnew" : "new");
    switch (scene) {
    case Scene::New: mode = NewFileMode(); break;
    case Scene::AnotherUsersForAll:
        // Only root gives a file away: the saver's file, without the
        // permissions of a group it could not give.
        mode = 0606;
        uid = kNobody;
        gid = kNogroup;
        break;
    default: break;
    }
    EXPECT_EQ(after.st_mode & 07777, mode);
    EXPECT_EQ(after.st_uid, uid);
    EXPECT_EQ(after.st_gid, gid);
}

std::vector<AttributesCase> AttributesCases()
{
    static const std::pair<const char*, Scene> kScenes[] = {
        {"New", Scene::New},           {"Private0640", Scene::Private0640}, {"SharedOfNobody", Scene::SharedOfNobody},
        {"ReadOnly", Scene::ReadOnly}, {"NotTheUsers", Scene::NotTheUsers}, {"AnotherUsersForAll", Scene::AnotherUsersForAll}};
    static const std::pair<const char*, Writer> kWriters[] = {{"Replace", Writer::Replace},
                                                              {"Append", Writer::Append},
                                                              {"ReplacingObject", Writer::ReplacingObject},
                                                              {"ReplaceBelow", Writer::ReplaceBelow},
                                                              {"Copy", Writer::Copy}};
    std::vector<AttributesCase> cases;
    for (const auto& [sceneName, scene] : kScenes)
        for (const auto& [writerName, writer] : kWriters)
            cases.push_back({std::string(sceneName) + "_" + writerName, scene, writer});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, ReplacingFileAttributesTest, ::testing::ValuesIn(AttributesCases()),
                         [](const ::testing::TestParamInfo<AttributesCase>& info) { return info.param.name; });

// A work directory whose folders a user replaced by links: every way of
// writing below it reaches the file from the work directory down without
// following a link, so a link at any folder of the path is refused and named,
// and nothing is created, neither outside nor inside past the link.
enum class BelowWrite { Replace, Append, CreateAnew, ReplacingObject, Copy, Folders };

struct LinkedFolderCase {
    std::string name;
    std::string linked; ///< the folder below the work directory that is a link
    BelowWrite kind;
};

void PrintTo(const LinkedFolderCase& c, std::ostream* os) { *os << c.name; }

/// A work directory and a folder outside it, both empty, and a source file.
class BelowWorkDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = fs::temp_directory_path() / fs::unique_path("below-%%%%%%%%");
        work = base / "work";
        outside = base / "outside";
        fs::create_directories(work);
        fs::create_directories(outside);
        source = (base / "source.bin").string();
        std::ofstream(source, std::ios::binary) << "source";
    }
    void TearDown() override { fs::remove_all(base); }

    /// Writes "new" (or copies the source, or makes the folders) at `path`
    /// below `root`; the error text when it fails.
    static bool Write(BelowWrite kind, const std::string& root, const std::string& path, const std::string& source,
                      std::string& error)
    {
        switch (kind) {
        case BelowWrite::Replace: return WriteFileReplacingBelow(root, path, "new", 3, error, ".part");
        case BelowWrite::Append: return AppendFileReplacingBelow(root, path, "new", 3, error);
        case BelowWrite::CreateAnew:
            if (std::FILE* file = CreateFileAnewBelow(root, path, error)) {
                const bool ok = std::fwrite("new", 1, 3, file) == 3;
                return std::fclose(file) == 0 && ok;
            }
            return false;
        case BelowWrite::ReplacingObject: {
            CReplacingFile file(root, path, path + ".bak", 0600, true);
            const bool ok = file.IsOpen() && file.Write("new", 3) && file.Commit();
            error = file.Error();
            return ok;
        }
        case BelowWrite::Copy: return CopyFileOverwriteBelow(root, source, path, &error);
        case BelowWrite::Folders: return CreateDirectoriesBelow(root, path, error);
        }
        return false;
    }

    fs::path base;
    fs::path work;
    fs::path outside;
    std::string source;
};

// A work directory that is gone (removed while a detector still ran on it) is
// not made again by the writer of its config.ini: the write fails and names
// the folder.
TEST_F(BelowWorkDirTest, AWorkDirectoryThatIsGoneIsNotMadeAgain)
{
    fs::remove_all(work);
    const std::string target = (work / "config.ini").string();
    CReplacingFile file(work.string(), target, target + ".bak", 0600, true);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(file.Error(),
              "refused to write " + target + ": cannot open " + work.string() + ": No such file or directory");
    EXPECT_FALSE(fs::exists(work));
}

class ReplacingFileBelowTest : public BelowWorkDirTest, public ::testing::WithParamInterface<LinkedFolderCase> {};

TEST_P(ReplacingFileBelowTest, ALinkAtAnyFolderIsRefusedNamedAndNothingIsWritten)
{
    const fs::path link = work / GetParam().linked;
    fs::create_directories(link.parent_path());
    fs::create_symlink(outside, link);
    const std::string path = (work / "update/SN/corrections/correction.gn").string();

    std::string error;
    EXPECT_FALSE(Write(GetParam().kind, work.string(), path, source, error));
    EXPECT_NE(error.find(link.string() + " is a symbolic link"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(outside)) << "written through the link";
    EXPECT_TRUE(fs::is_symlink(link)) << "the link itself was replaced";
}

std::vector<LinkedFolderCase> LinkedFolderCases()
{
    static const std::pair<const char*, BelowWrite> kKinds[] = {
        {"Replace", BelowWrite::Replace}, {"Append", BelowWrite::Append},
        {"CreateAnew", BelowWrite::CreateAnew}, {"ReplacingObject", BelowWrite::ReplacingObject},
        {"Copy", BelowWrite::Copy}, {"Folders", BelowWrite::Folders}};
    static const std::pair<const char*, const char*> kLinks[] = {
        {"Update", "update"}, {"Serial", "update/SN"}, {"Corrections", "update/SN/corrections"}};
    std::vector<LinkedFolderCase> cases;
    for (const auto& [linkName, linked] : kLinks)
        for (const auto& [kindName, kind] : kKinds) cases.push_back({std::string(linkName) + "_" + kindName, linked, kind});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, ReplacingFileBelowTest, ::testing::ValuesIn(LinkedFolderCases()),
                         [](const ::testing::TestParamInfo<LinkedFolderCase>& info) { return info.param.name; });

TEST_F(ReplacingFileBelowTest, MissingFoldersAreCreatedAndTheWorkDirectoryMayBeALink)
{
    // The work directory as the user named it: a link to the real folder.
    const fs::path chosen = base / "chosen";
    fs::create_symlink(work, chosen);
    const std::string root = chosen.string() + "/";
    std::string error;
    ASSERT_TRUE(WriteFileReplacingBelow(root, root + "update/SN/corrections/correction.gn", "gain", 4, error)) << error;
    ASSERT_TRUE(AppendFileReplacingBelow(root, root + "upload/SN/logs/a.txt", "a", 1, error)) << error;
    ASSERT_TRUE(AppendFileReplacingBelow(root, root + "upload/SN/logs/a.txt", "b", 1, error)) << error;
    ASSERT_TRUE(CopyFileOverwriteBelow(root, source, root + "update//fw.img", &error)) << error;
    ASSERT_TRUE(CreateDirectoriesBelow(root, root + "upload/SN/files", error)) << error;
    std::FILE* file = CreateFileAnewBelow(root, root + "upload/SN2/x.raw", error);
    ASSERT_NE(file, nullptr) << error;
    std::fclose(file);

    auto read = [](const fs::path& p) {
        std::ifstream in(p.string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(work / "update/SN/corrections/correction.gn"), "gain");
    EXPECT_EQ(read(work / "upload/SN/logs/a.txt"), "ab");
    EXPECT_EQ(read(work / "update/fw.img"), "source");
    EXPECT_TRUE(fs::is_directory(work / "upload/SN/files"));
    EXPECT_TRUE(fs::is_regular_file(work / "upload/SN2/x.raw"));
    EXPECT_EQ(NamesBeginningWith((work / "update/fw.img.part").string()), Names{});
}

TEST_F(ReplacingFileBelowTest, AFileOnTheWayOrAPathOutsideTheWorkDirectoryIsRefused)
{
    std::ofstream((work / "update").string()) << "a file, not a folder";
    std::string error;
    EXPECT_FALSE(WriteFileReplacingBelow(work.string(), (work / "update/fw.img").string(), "x", 1, error));
    EXPECT_NE(error.find((work / "update").string() + " is not a folder"), std::string::npos) << error;

    for (const std::string& elsewhere : {(outside / "x.img").string(), (work / "../outside/x.img").string(),
                                         work.string() + "x/x.img"}) {
        error.clear();
        EXPECT_FALSE(WriteFileReplacingBelow(work.string(), elsewhere, "x", 1, error)) << elsewhere;
        EXPECT_NE(error.find("is not under the work directory"), std::string::npos) << error;
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(work.string() + "x"));
}

TEST_F(ReplacingFileBelowTest, ALinkAsTheTargetIsNamedAfterTheTargetAndLeftAlone)
{
    const fs::path target = work / "update/fw.img";
    fs::create_directories(target.parent_path());
    fs::create_symlink(outside / "fw.img", target);
    std::string error;
    EXPECT_FALSE(WriteFileReplacingBelow(work.string(), target.string(), "x", 1, error));
    EXPECT_EQ(error, "refused to write " + target.string() + ": " + target.string() + " is a symbolic link");
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ReplacingFileBelowTest, RemovalNeverLooksThroughALinkAndRemovesOnlyARegularFile)
{
    // A file outside that a linked "update" would reach as update/fw.img.
    std::ofstream((outside / "fw.img").string()) << "keep";
    fs::create_symlink(outside, work / "update");
    std::string error;
    EXPECT_FALSE(RemoveFileBelow(work.string(), (work / "update/fw.img").string(), error));
    EXPECT_NE(error.find((work / "update").string() + " is a symbolic link"), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(outside / "fw.img"));

    fs::remove(work / "update");
    fs::create_directories(work / "update");
    fs::create_symlink(outside / "fw.img", work / "update/linked.img");
    error.clear();
    EXPECT_FALSE(RemoveFileBelow(work.string(), (work / "update/linked.img").string(), error));
    EXPECT_NE(error.find("is a symbolic link"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(work / "update/linked.img"));

    std::ofstream((work / "update/fw.img").string()) << "staged";
    error.clear();
    EXPECT_TRUE(RemoveFileBelow(work.string(), (work / "update/fw.img").string(), error)) << error;
    EXPECT_FALSE(fs::exists(work / "update/fw.img"));
    // Nothing there: nothing removed, nothing to report.
    EXPECT_FALSE(RemoveFileBelow(work.string(), (work / "update/fw.img").string(), error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(fs::exists(outside / "fw.img"));
}


// A calibration subset resolved once to its real folder: links that stay
// inside the work directory are followed (missing folders made in the folder
// they lead to), one that leads out or to no folder is refused and named,
// and nothing is made outside. The write below the open folder lands in the
// real folder and follows no further link.
struct InsideCase {
    const char* name;
    /// The links planted below the work directory: name and where it points
    /// ("@out" stands for the folder outside).
    std::vector<std::pair<const char*, const char*>> links;
    const char* subset;
    /// Where the file written below the subset lands, relative to the work
    /// directory; "" when the subset is refused with `error`.
    const char* lands;
    const char* error;
};

void PrintTo(const InsideCase& c, std::ostream* os) { *os << c.name; }

class OpenFolderInsideTest : public BelowWorkDirTest {
protected:
    void Plant(const InsideCase& c)
    {
        fs::create_directories(work / "real");
        std::ofstream((work / "real/a.txt").string()) << "a file, not a folder";
        for (const auto& [name, to] : c.links) {
            fs::create_directories((work / name).parent_path());
            const std::string target = std::string(to) == "@out" ? outside.string() : std::string(to);
            fs::create_symlink(target, work / name);
        }
    }
};

class OpenFolderInsideTableTest : public OpenFolderInsideTest, public ::testing::WithParamInterface<InsideCase> {};

TEST_P(OpenFolderInsideTableTest, FollowsOnlyLinksThatStayInside)
{
    const InsideCase& c = GetParam();
    Plant(c);
    const std::string root = work.string() + "/";
    const std::string folder = root + c.subset + "/";
    std::string error;
    const COpenFolder opened = OpenFolderInside(root, folder, true, error);
    if (std::string(c.lands).empty()) {
        EXPECT_FALSE(opened.IsOpen());
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    } else {
        ASSERT_TRUE(opened.IsOpen()) << error;
        EXPECT_EQ(opened.Path(), folder);
        CReplacingFile file(opened, folder + "offset.tpl", folder + "offset.tpl.tmp", 0644, false);
        ASSERT_TRUE(file.IsOpen() && file.Write("tpl", 3) && file.Commit()) << file.Error();
        EXPECT_TRUE(fs::is_regular_file(work / c.lands / "offset.tpl")) << c.lands;
    }
    EXPECT_TRUE(fs::is_empty(outside)) << "made or written outside";
    EXPECT_FALSE(fs::exists(base / "x")) << "made above the work directory";
    for (const auto& link : c.links) EXPECT_TRUE(fs::is_symlink(work / link.first)) << link.first;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFolderInsideTableTest,
    ::testing::Values(
        InsideCase{"PlainFolder", {}, "Default/Dynamic", "Default/Dynamic", ""},
        InsideCase{"LinkInside", {{"inlink", "real"}}, "inlink", "real", ""},
        InsideCase{"MissingFoldersPastALinkInside", {{"inlink", "real"}}, "inlink/new/deeper", "real/new/deeper", ""},
        InsideCase{"ChainOfLinksInside", {{"a", "b"}, {"b", "real"}}, "a", "real", ""},
        InsideCase{"LinkThatClimbsOutAndBackIn", {{"up", "../work/real"}}, "up", "real", ""},
        InsideCase{"LinkOutside", {{"out", "@out"}}, "out/notyet", "", "/out leads out of the work directory"},
        InsideCase{"LinkInsideToALinkOutside", {{"in", "real"}, {"real/out", "@out"}}, "in/out/notyet", "",
                   "/in/out leads out of the work directory"},
        InsideCase{"LinkToTheWorkDirectoryItself", {{"self", "."}}, "self/x", "x", ""},
        InsideCase{"LinkToItsParent", {{"parent", ".."}}, "parent/x", "", "/parent leads out of the work directory"},
        InsideCase{"DanglingLink", {{"gone", "missing"}}, "gone", "", "/gone is a symbolic link that leads to no folder"},
        InsideCase{"LinkToAFile", {{"file", "real/a.txt"}}, "file", "", "/file is a symbolic link that leads to no folder"}),
    [](const ::testing::TestParamInfo<InsideCase>& info) { return std::string(info.param.name); });

// Resolved once: a link swapped to lead out after the folder was opened
// changes nothing, and below the open folder no link is followed.
TEST_F(OpenFolderInsideTest, TheOpenFolderIsWrittenAndNoLinkBelowItIsFollowed)
{
    fs::create_directories(work / "real");
    fs::create_symlink("real", work / "inlink");
    const std::string root = work.string();
    const std::string folder = root + "/inlink/";
    std::string error;
    const COpenFolder opened = OpenFolderInside(root, folder, true, error);
    ASSERT_TRUE(opened.IsOpen()) << error;
    fs::remove(work / "inlink");
    fs::create_symlink(outside, work / "inlink");

    ASSERT_TRUE(CopyFileOverwriteBelow(opened, source, folder + "1.dff", &error)) << error;
    EXPECT_TRUE(fs::is_regular_file(work / "real/1.dff"));
    CReplacingFile swapped(opened, folder + "sub/a.tpl", folder + "sub/a.tpl.tmp", 0644, false);
    EXPECT_TRUE(swapped.IsOpen()) << swapped.Error();
    EXPECT_TRUE(fs::is_directory(work / "real/sub"));

    fs::create_symlink(outside, work / "real/linked");
    CReplacingFile below(opened, folder + "linked/a.tpl", folder + "linked/a.tpl.tmp", 0644, false);
    EXPECT_FALSE(below.IsOpen());
    EXPECT_EQ(below.Error(), "refused to write " + folder + "linked/a.tpl: " + folder + "linked is a symbolic link");
    EXPECT_EQ(below.ErrorNumber(), 0) << "a refusal is no system error";
    EXPECT_TRUE(fs::is_empty(outside));
}

} // namespace
