// bin/Tarnhost on a work directory where someone has put something else at
// the names of both logs, "Service.Log" and the driver's "Detector.log":
// the host starts and serves, the detector is created, connects and
// acquires in their usual time, nothing is written through a link or into a
// FIFO, and the host's standard error stream names each log and why.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "sim/hostclient/HostClient.h"
#include "sim/hostclient/HostWorkDir.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"

namespace {

/// Start, requests and the image: far beyond their usual time, a bound for
/// a host that blocked.
constexpr uint32_t kHostileLogBoundMs = 10000;

struct LogScene {
    const char* name;
    /// Puts something at `path`; `other` is a path in a folder of its own.
    std::function<bool(const std::string& path, const std::string& other)> make;
    const char* reason; ///< part of the stderr line
    bool otherHeld;     ///< `other` holds "precious", which must stay
};

void PrintTo(const LogScene& c, std::ostream* os) { *os << c.name; }

const LogScene kLogScenes[] = {
    {"Fifo", [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0600) == 0; },
     "not a regular file", false},
    {"Folder", [](const std::string& p, const std::string&) { return ::mkdir(p.c_str(), 0700) == 0; }, "a folder",
     false},
    {"LinkToAnotherFile",
     [](const std::string& p, const std::string& o) {
         WriteFileBytes(o, "precious");
         return ::symlink(o.c_str(), p.c_str()) == 0;
     },
     "symbolic link", true},
    {"DanglingLink", [](const std::string& p, const std::string& o) { return ::symlink(o.c_str(), p.c_str()) == 0; },
     "symbolic link", false},
    {"HardLinkToAnotherFile",
     [](const std::string& p, const std::string& o) {
         WriteFileBytes(o, "precious");
         return ::link(o.c_str(), p.c_str()) == 0;
     },
     "hard link", true},
};

class TarnhostHostileLogTest : public ::testing::TestWithParam<LogScene> {
protected:
    HostWorkDir m_dir;
    TempFolder m_elsewhere; // on the same file system, for the hard links
};

TEST_P(TarnhostHostileLogTest, TheHostServesAndTheDetectorAcquires)
{
    m_dir.Write("config.ini", StubConfigText());
    const std::string names[] = {"Service.Log", "Detector.log"};
    for (const std::string& name : names)
        ASSERT_TRUE(GetParam().make(m_dir.File(name), m_elsewhere.File(name))) << name;
    struct stat before[2] = {};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(::lstat(m_dir.File(names[i]).c_str(), &before[i]), 0);

    const std::string errors = m_elsewhere.File("stderr.txt");
    {
        HostClient client(m_dir.Path());
        client.Process().SetErrorFile(errors);
        ASSERT_TRUE(client.Start(3, kHostileLogBoundMs)) << ReadFileBytes(errors);
        EXPECT_EQ(client.Invoke(ids::Cmd_Connect, {}, kHostileLogBoundMs), fpd::kOk);
        EXPECT_EQ(client.Invoke(ids::Cmd_StartAcq, {}, kHostileLogBoundMs), fpd::kOk);
        ReceivedEvent image;
        EXPECT_TRUE(client.WaitEvent(1001, kHostileLogBoundMs, image));
        EXPECT_TRUE(image.hasImage);
        EXPECT_EQ(client.Destroy(kHostileLogBoundMs), 0);
    }

    const std::string stderrText = ReadFileBytes(errors);
    for (int i = 0; i < 2; ++i) {
        const std::string path = m_dir.File(names[i]);
        EXPECT_TRUE(Contains(stderrText, "Log file '" + path + "'")) << stderrText;
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0) << path;
        EXPECT_EQ(after.st_ino, before[i].st_ino) << path;
        EXPECT_EQ(after.st_mode & S_IFMT, before[i].st_mode & S_IFMT) << path;
        const std::string other = m_elsewhere.File(names[i]);
        if (GetParam().otherHeld) {
            EXPECT_EQ(ReadFileBytes(other), "precious") << other;
        } else {
            EXPECT_NE(::access(other.c_str(), F_OK), 0) << "created through the link: " << other;
        }
    }
    EXPECT_TRUE(Contains(stderrText, GetParam().reason)) << stderrText;
}

INSTANTIATE_TEST_SUITE_P(Scenes, TarnhostHostileLogTest, ::testing::ValuesIn(kLogScenes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
