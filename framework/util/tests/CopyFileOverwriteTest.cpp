// CopyFileOverwrite against what a user's folder may hold: a source on
// another file system arrives whole, a source that is no regular file is
// refused at once, and a target is either replaced whole or left as it was,
// never written through a link.
#include "framework/util/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "testing/ScratchTmpfs.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"

namespace {

constexpr const char* kOldTarget = "the old target";

/// 300 KiB of varied bytes: more than one read of any sensible buffer.
std::string CopyPayload()
{
    std::string bytes(300 * 1024, '\0');
    uint32_t x = 12345;
    for (char& c : bytes) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    return bytes;
}

struct CopyScene {
    std::string source;
    std::string target;
    std::string elsewhere; ///< a file the target may link to
};

struct CopyCase {
    const char* name;
    /// Makes the scene; a non-empty answer is the reason to skip.
    std::function<std::string(const TempFolder& folder, const ScratchTmpfs& tmpfs, CopyScene& scene)> make;
    bool copied;
    const char* error; ///< part of the error text when not copied
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

const CopyCase kCopyCases[] = {
    {"SourceOnAnotherFileSystem",
     [](const TempFolder& f, const ScratchTmpfs& tmpfs, CopyScene& s) {
         if (!tmpfs.Available()) return tmpfs.WhyNot();
         s.source = tmpfs.File("1.dff");
         WriteFileBytes(s.source, CopyPayload());
         return std::string();
     },
     true, ""},
    {"TargetOnAnotherFileSystem",
     [](const TempFolder& f, const ScratchTmpfs& tmpfs, CopyScene& s) {
         if (!tmpfs.Available()) return tmpfs.WhyNot();
         s.target = tmpfs.File("1.dff");
         WriteFileBytes(s.target, kOldTarget);
         return std::string();
     },
     true, ""},
    {"TargetIsALinkToAnotherFile",
     [](const TempFolder& f, const ScratchTmpfs&, CopyScene& s) {
         WriteFileBytes(s.source, CopyPayload());
         WriteFileBytes(s.elsewhere, "precious");
         ::unlink(s.target.c_str());
         return ::symlink(s.elsewhere.c_str(), s.target.c_str()) == 0 ? std::string() : "no symbolic link";
     },
     false, "is a symbolic link"},
    {"SourceIsAFifo",
     [](const TempFolder& f, const ScratchTmpfs&, CopyScene& s) {
         return ::mkfifo(s.source.c_str(), 0600) == 0 ? std::string() : "no FIFO";
     },
     false, "not a regular file"},
    {"SourceIsAFolder",
     [](const TempFolder& f, const ScratchTmpfs&, CopyScene& s) {
         return ::mkdir(s.source.c_str(), 0700) == 0 ? std::string() : "no folder";
     },
     false, "not a regular file"},
    {"SourceIsMissing", [](const TempFolder&, const ScratchTmpfs&, CopyScene& s) { return std::string(); }, false,
     "No such file or directory"},
    {"TargetFolderIsMissing",
     [](const TempFolder& f, const ScratchTmpfs&, CopyScene& s) {
         WriteFileBytes(s.source, CopyPayload());
         s.target = f.File("no/such/folder/1.dff");
         return std::string();
     },
     false, "no/such/folder/1.dff"},
};

class CopyFileOverwriteTest : public ::testing::TestWithParam<CopyCase> {
protected:
    TempFolder m_folder;
    ScratchTmpfs m_tmpfs;
};

TEST_P(CopyFileOverwriteTest, ReplacesTheTargetWholeOrNotAtAll)
{
    CopyScene scene{m_folder.File("user.dff"), m_folder.File("target.dff"), m_folder.File("elsewhere")};
    WriteFileBytes(scene.target, kOldTarget);
    if (GetParam().copied) WriteFileBytes(scene.source, CopyPayload());
    if (const std::string why = GetParam().make(m_folder, m_tmpfs, scene); !why.empty()) GTEST_SKIP() << why;
    const bool linkedTarget = ::access(scene.elsewhere.c_str(), F_OK) == 0;

    // A copy still blocked after 5 s of real time fails the test; the FIFO it
    // waits on is then opened for writing, so that it ends.
    std::string error;
    auto copying = std::async(std::launch::async, [&] { return CopyFileOverwrite(scene.source, scene.target, &error); });
    if (copying.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "the copy blocked on " << scene.source;
        const int writer = ::open(scene.source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        copying.wait();
        if (writer >= 0) ::close(writer);
    }
    const bool copied = copying.get();

    EXPECT_EQ(copied, GetParam().copied) << error;
    if (copied) {
        EXPECT_EQ(ReadFileBytes(scene.target), CopyPayload());
        struct stat info {};
        ASSERT_EQ(::lstat(scene.target.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << "the target is still a link";
        EXPECT_EQ(error, "");
    } else {
        EXPECT_TRUE(Contains(error, GetParam().error)) << error;
        struct stat info {};
        if (::lstat(scene.target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            EXPECT_EQ(ReadFileBytes(scene.target), kOldTarget);
        }
    }
    if (linkedTarget) {
        EXPECT_EQ(ReadFileBytes(scene.elsewhere), "precious");
    }
    EXPECT_EQ(NamesBeginningWith(scene.target + ".part"), std::vector<std::string>{}) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Scenes, CopyFileOverwriteTest, ::testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
