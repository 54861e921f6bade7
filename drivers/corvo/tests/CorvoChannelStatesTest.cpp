// The connection plug-in's channel reports by the machine's state and the
// build: a command-channel break that a one-request command only logs, one
// that Ready and image reception hand over to the machine, and the image
// channel's break during image reception, which only the second build
// handles. The machine is held in the state, so what the sinks posted stays
// queued; the reports come from the strict simulated panel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoPanelFixture.h"

namespace corvo {

namespace corvotest {

namespace {

enum class Report { kCommandBreak, kImageNotConnected };

struct ChannelCase {
    const char* name;
    bool secondBuild;
    uint32_t state;
    Report report;
    std::vector<uint32_t> posted;
    /// A line the report leaves in the log, and one it must not leave.
    const char* logged;
    const char* notLogged;
};

class CorvoChannelStatesTest : public CorvoPanelTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(CorvoChannelStatesTest, ReportIsHandledOnlyWhereTheStateAndBuildHandleIt)
{
    const ChannelCase& c = GetParam();
    CreateOnPanel(CorvoConfig(), c.secondBuild ? kCorvoSecondBuild : kCorvoFirstBuild);
    ASSERT_EQ(Read(ids::Attr_ConnState), 4);
    ParkMachine(c.state);
    m_detector->UpdateDetectorState(ids::Enm_State_Busy, false);
    if (c.report == Report::kCommandBreak)
        panel->ReportCommandChannel(false);
    else
        panel->ReportImageChannel(2);
    ASSERT_TRUE(Quiet());

    EXPECT_EQ(PostedIds(), c.posted);
    const std::string log = m_dir->Log();
    EXPECT_TRUE(Contains(log, c.logged)) << log;
    EXPECT_FALSE(Contains(log, c.notLogged)) << log;
    EXPECT_FALSE(Contains(log, "CDetectorQ2::Image channel changing")) << log;
    // The second build logs each image channel report on entry: the
    // connection's at the attach, and the break.
    EXPECT_EQ(Contains(log, "CDetectorQ2::Image Channel Connected..."), c.secondBuild);
    EXPECT_EQ(Contains(log, "CDetectorQ2::Image Channel Break..."),
              c.secondBuild && c.report == Report::kImageNotConnected);
    const bool handled = !c.posted.empty();
    EXPECT_EQ(Read(ids::Attr_ConnState), handled ? 0 : 4);
    EXPECT_EQ(Read(ids::Attr_State), handled ? ids::Enm_State_Unknown : ids::Enm_State_Busy);
    if (c.report == Report::kCommandBreak) {
        EXPECT_EQ(Read(ids::Attr_ConnState_CmdCh), handled ? 0 : 1);
        EXPECT_EQ(Read(ids::Attr_ConnState_ImgCh), 4);
    } else {
        EXPECT_EQ(Read(ids::Attr_ConnState_ImgCh), handled ? 2 : 4);
        EXPECT_EQ(Read(ids::Attr_ConnState_CmdCh), 1);
    }
}

constexpr uint32_t kBroken = corvomsg::kMsgConnectionBroken;
constexpr const char* kDeviceBreak = "CDetectorQ2::Device is break!";
constexpr const char* kImageChanging = "DetectorQ2::Image channel changing. 23";

INSTANTIATE_TEST_SUITE_P(
    Reports, CorvoChannelStatesTest,
    ::testing::Values(
        ChannelCase{"CommandBreakInOneRequestCommand", false, corvostate::kSingleRequest, Report::kCommandBreak, {},
                    "CDetectorQ2::Command channel changing. 12", "Acquiring state occur"},
        ChannelCase{"CommandBreakInOneRequestCommandSecond", true, corvostate::kSingleRequest, Report::kCommandBreak, {},
                    "CDetectorQ2::Command channel changing. 12", "Acquiring state occur"},
        ChannelCase{"CommandBreakInReady", false, corvostate::kReady, Report::kCommandBreak, {kBroken},
                    "CDetectorQ2::Command Channel Break...", "Command channel changing"},
        ChannelCase{"CommandBreakWhileReceiving", false, corvostate::kReceivingImage, Report::kCommandBreak, {kBroken},
                    "CDetectorQ2::Acquiring state occur connection break!...", "Command channel changing"},
        ChannelCase{"ImageBreakInReady", false, corvostate::kReady, Report::kImageNotConnected, {kBroken}, kDeviceBreak,
                    "Image channel changing"},
        ChannelCase{"ImageBreakWhileReceivingFirst", false, corvostate::kReceivingImage, Report::kImageNotConnected, {}, kImageChanging,
                    kDeviceBreak},
        ChannelCase{"ImageBreakWhileReceivingSecond", true, corvostate::kReceivingImage, Report::kImageNotConnected, {kBroken},
                    kDeviceBreak, "Image channel changing"},
        ChannelCase{"ImageBreakInOneRequestCommandSecond", true, corvostate::kSingleRequest, Report::kImageNotConnected, {},
                    "DetectorQ2::Image channel changing. 12", kDeviceBreak}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace corvotest

} // namespace corvo
