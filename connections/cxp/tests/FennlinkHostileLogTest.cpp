// FennlinkCXP's log, "Fennlink.log" in the folder of parameter 5001, with
// something else already at its name: the connect and an acquisition end in
// their usual time, nothing is written through a link or into a FIFO, and
// the standard error stream names the log and why.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "connections/cxp/tests/CxpTestSupport.h"
#include "testing/HostileLogScenes.h"
#include "testing/TextChecks.h"

namespace {

using namespace cxptest;

class FennlinkHostileLogTest : public ::testing::TestWithParam<HostileLogScene> {
protected:
    void SetUp() override
    {
        m_control = KyfgSimControl();
        ASSERT_NE(m_control, nullptr);
        m_control->Reset();
    }
    void TearDown() override
    {
        m_control->Reset();
        if (m_reader >= 0) ::close(m_reader);
    }

    IKyfgSimControl* m_control = nullptr;
    int m_reader = -1; // a FIFO's read end, held until the plug-in is gone
    TempFolder m_folder;
    TempFolder m_elsewhere;
    CxpSink m_sink;
};

TEST_P(FennlinkHostileLogTest, ConnectAndAcquireEndInTime)
{
    const std::string path = m_folder.File("Fennlink.log");
    const std::string other = m_elsewhere.File("Fennlink.log");
    ASSERT_TRUE(GetParam().make(path, other));
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    ::testing::internal::CaptureStderr();
    auto cxp = std::make_unique<TestCxp>();
    // Connect writes the log's first line; a connect still blocked after 5 s
    // of real time fails the test, and the FIFO is then opened for reading
    // (until the end of the test) so that it ends.
    auto connecting = std::async(std::launch::async, [&] {
        Params params;
        params.Text(5001, m_folder.Path() + "/");
        return cxp->Connect(params.Get(), &m_sink);
    });
    if (connecting.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "the connect blocked on " << path;
        m_reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        connecting.wait();
    }
    EXPECT_EQ(connecting.get(), 0);
    EXPECT_TRUE(cxp->StartAcquire(1));
    m_control->PushFrames({{1, 2, 3, 4}});
    EXPECT_TRUE(m_control->WaitIdle(20000));
    EXPECT_EQ(m_sink.ImageCount(), 1u);
    cxp->Close();
    cxp.reset();
    const std::string errors = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(Contains(errors, "Log file '" + path + "'")) << errors;
    EXPECT_TRUE(Contains(errors, GetParam().reason)) << errors;
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    if (GetParam().otherHeld) {
        EXPECT_EQ(ReadFileBytes(other), "precious");
    } else {
        EXPECT_NE(::access(other.c_str(), F_OK), 0) << "created through the link";
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, FennlinkHostileLogTest, ::testing::ValuesIn(kHostileLogScenes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
