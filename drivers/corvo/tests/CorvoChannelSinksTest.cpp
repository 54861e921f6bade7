// The connection plug-in's channel reports to a connected Corvo detector of
// both plug-ins: an image channel that breaks in Ready, the same report
// again, and a command channel that breaks.
#include <gtest/gtest.h>

#include <string>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoConnectFixture.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

} // namespace

class CorvoChannelSinksTest : public CorvoConnectTest {
protected:
    /// Connected and in Ready.
    bool ConnectNow()
    {
        if (!Create() || !StartConnect()) return false;
        AnswerScan();
        return RunUntil([&] { return InReady(); }, 30000);
    }
};

TEST_P(CorvoChannelSinksTest, ImageChannelBreakInReadyGoesBackToWaitingForAConnect)
{
    ASSERT_TRUE(ConnectNow()) << Log();
    panel->ReportImageChannel(2);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kDisconnected; }, 2000)) << Log();
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
    EXPECT_EQ(Attr(ids::Attr_ConnState), 0);
    EXPECT_EQ(Attr(ids::Attr_ConnState_ImgCh), 2);
    EXPECT_EQ(CountOf(Log(), "CDetectorQ2::Device is break!"), 1u);
    // The same report again changes the attributes only.
    panel->ReportImageChannel(2);
    ASSERT_TRUE(Run(300));
    EXPECT_EQ(CountOf(Log(), "CDetectorQ2::Device is break!"), 1u);
    EXPECT_EQ(Attr(ids::Attr_ConnState), 2);
}

TEST_P(CorvoChannelSinksTest, CommandChannelBreakInReadyGoesBackToWaitingForAConnect)
{
    ASSERT_TRUE(ConnectNow()) << Log();
    panel->LoseLink();
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kDisconnected; }, 2000)) << Log();
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
    EXPECT_EQ(Attr(ids::Attr_ConnState), 0);
    EXPECT_EQ(Attr(ids::Attr_ConnState_CmdCh), 0);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Command Channel Break..."));
}

INSTANTIATE_TEST_SUITE_P(Builds, CorvoChannelSinksTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Second" : "First"; });

} // namespace corvoconnecttest

} // namespace corvo
