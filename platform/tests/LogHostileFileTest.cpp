// What stands at a log's name when the log first writes may have been put
// there by anyone who can write the log's folder. Whatever it is, the line is
// written (or lost) at once, nothing is written through a link or into a
// FIFO or device, no file is created elsewhere, and the standard error
// stream names the file and the reason once.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"
#include "testing/Unprivileged.h"

namespace {

/// The scene at the log's name, made by a row.
struct HostileScene {
    std::string log;       ///< the log's path
    std::string elsewhere; ///< a file a link points to (may not exist)
    int readerFd = -1;     ///< the test's read end of a FIFO, when it holds one
};

struct HostileLogCase {
    const char* name;
    /// Makes the scene in the folder; false when this machine cannot.
    std::function<bool(const TempFolder&, HostileScene&)> make;
    const char* reason; ///< part of the stderr line
    bool elsewhereExists; ///< the linked file exists and must keep "precious"
};

void PrintTo(const HostileLogCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kPrecious = "precious";

bool PlantFile(const std::string& path) { return WriteFileBytes(path, kPrecious), true; }

const HostileLogCase kHostileLogCases[] = {
    {"FifoWithoutReader",
     [](const TempFolder&, HostileScene& s) { return ::mkfifo(s.log.c_str(), 0600) == 0; }, "not a regular file",
     false},
    {"FifoWithReader",
     [](const TempFolder&, HostileScene& s) {
         if (::mkfifo(s.log.c_str(), 0600) != 0) return false;
         s.readerFd = ::open(s.log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         return s.readerFd >= 0;
     },
     "not a regular file", false},
    {"Folder", [](const TempFolder&, HostileScene& s) { return ::mkdir(s.log.c_str(), 0700) == 0; }, "a folder",
     false},
    {"LinkToAnotherFile",
     [](const TempFolder&, HostileScene& s) {
         return PlantFile(s.elsewhere) && ::symlink(s.elsewhere.c_str(), s.log.c_str()) == 0;
     },
     "symbolic link", true},
    {"DanglingLink",
     [](const TempFolder&, HostileScene& s) { return ::symlink(s.elsewhere.c_str(), s.log.c_str()) == 0; },
     "symbolic link", false},
    {"LinkToFifo",
     [](const TempFolder& f, HostileScene& s) {
         const std::string fifo = f.File("fifo");
         return ::mkfifo(fifo.c_str(), 0600) == 0 && ::symlink(fifo.c_str(), s.log.c_str()) == 0;
     },
     "symbolic link", false},
    {"HardLinkToAnotherFile",
     [](const TempFolder&, HostileScene& s) {
         return PlantFile(s.elsewhere) && ::link(s.elsewhere.c_str(), s.log.c_str()) == 0;
     },
     "hard link", true},
    {"CharacterDevice", // the null device, made under the log's name (root only)
     [](const TempFolder&, HostileScene& s) { return ::mknod(s.log.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
     "not a regular file", false},
};

class LogHostileFileTest : public ::testing::TestWithParam<HostileLogCase> {
protected:
    void TearDown() override
    {
        if (m_scene.readerFd >= 0) ::close(m_scene.readerFd);
    }

    TempFolder m_folder;
    TempFolder m_other; // "elsewhere" lives in another folder
    HostileScene m_scene;
};

/// Writes one line through a new log on `path` and gives what the standard
/// error stream received. A write still blocked after 5 s of real time fails
/// the test; the FIFO it waits on is then opened for reading, so that the
/// write ends and the test can go on.
std::string WriteOneLine(const std::string& path)
{
    ::testing::internal::CaptureStderr();
    auto written = std::async(std::launch::async, [&] {
        CLog log(path);
        log.always("Start to initialize detector object, ID = %d", 1);
        log.alarm("a second line, after the refusal");
    });
    if (written.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "the log's first line blocked on " << path;
        const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        written.wait();
        if (reader >= 0) ::close(reader);
    }
    return ::testing::internal::GetCapturedStderr();
}

TEST_P(LogHostileFileTest, LinesAreLostAtOnceAndNothingElseIsWritten)
{
    m_scene.log = m_folder.File("Detector.log");
    m_scene.elsewhere = m_other.File("target");
    if (!GetParam().make(m_folder, m_scene)) GTEST_SKIP() << "this machine cannot make the scene (not root?)";
    struct stat before {};
    ASSERT_EQ(::lstat(m_scene.log.c_str(), &before), 0);

    const std::string errors = WriteOneLine(m_scene.log);

    // One line names the file and the reason, however many lines were lost.
    EXPECT_TRUE(Contains(errors, "Log file '" + m_scene.log + "'")) << errors;
    EXPECT_TRUE(Contains(errors, GetParam().reason)) << errors;
    EXPECT_EQ(errors.find("Log file", errors.find("Log file") + 1), std::string::npos) << errors;
    // The name still holds what was planted there.
    struct stat after {};
    ASSERT_EQ(::lstat(m_scene.log.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Nothing reached a linked file, and none was created through a link.
    if (GetParam().elsewhereExists) {
        EXPECT_EQ(ReadFileBytes(m_scene.elsewhere), kPrecious);
    } else {
        EXPECT_NE(::access(m_scene.elsewhere.c_str(), F_OK), 0) << "created through the link";
    }
    // Nothing went into a FIFO the test was reading.
    if (m_scene.readerFd >= 0) {
        char byte = 0;
        EXPECT_LE(::read(m_scene.readerFd, &byte, 1), 0) << "the log wrote into the FIFO";
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, LogHostileFileTest, ::testing::ValuesIn(kHostileLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A log file the process may not write: the line is lost and the reason is
// the system's. Run without root rights, which would pass the check.
TEST(LogUnwritableFileTest, TheSystemsReasonIsNamed)
{
    if (const std::string why = UnprivilegedUnavailable(); !why.empty()) GTEST_SKIP() << why;
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    const std::string path = folder.File("Service.Log");
    WriteFileBytes(path, kPrecious);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_TRUE(RunUnprivileged([&] {
        const std::string errors = WriteOneLine(path);
        return Contains(errors, "Log file '" + path + "'") && Contains(errors, "Permission denied") &&
               ReadFileBytes(path) == kPrecious;
    }));
}

} // namespace
