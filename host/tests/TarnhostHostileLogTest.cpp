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
#include "testing/HostileLogScenes.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"

namespace {

/// Start, requests and the image: far beyond their usual time, a bound for
/// a host that blocked (an open that blocks never returns). The client's own
/// start bound: a host under the thread checker on a loaded machine may take
/// more than 10 s to start.
constexpr uint32_t kHostileLogBoundMs = HostClient::kStartTimeoutMs;

class TarnhostHostileLogTest : public ::testing::TestWithParam<HostileLogScene> {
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

INSTANTIATE_TEST_SUITE_P(Scenes, TarnhostHostileLogTest, ::testing::ValuesIn(kHostileLogScenes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
