// The stitching flow through Brisa.so connected to the simulated Q2 panel of
// a stitching product (42, soft trigger), on the fake tick: entering, the
// exposures, the panel's own exit, a refused quit, and the fresh-image query
// with the upload of the fresh images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "sim/q2panel/SimQ2StitchingControl.h"

namespace q2 {

using namespace simq2;

namespace q2flow {
namespace {

constexpr int32_t kProduct = 42;
constexpr int32_t kInFlow = 112;

FpdParam IntParam(int32_t value)
{
    FpdParam param{};
    param.kind = FpdParamKind_Value;
    param.value = MakeIntValue(value);
    return param;
}

class Q2StitchingEndToEndTest : public Q2FlowTest {
protected:
    void SetUp() override
    {
        Q2FlowTest::SetUp();
        auto find = SimExport<SimQ2StitchingControlFn>(kSimQ2StitchingControlExport);
        ASSERT_NE(find, nullptr);
        stitching = find();
        ASSERT_NE(stitching, nullptr);
        SimQ2Identity identity = panel->Identity();
        identity.productNo = kProduct;
        ASSERT_TRUE(panel->SetIdentity(identity));
        Q2Config config = PanelConfig();
        config.product = kProduct;
        ASSERT_TRUE(Create(config));
        ASSERT_TRUE(ConnectToPanel());
        ASSERT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
        ForgetEvents();
        m_logStart = panel->Log().size();
    }

    /// The requests the driver sent since the last call.
    std::vector<SimQ2LogEntry> Sent()
    {
        std::vector<SimQ2LogEntry> out;
        const std::vector<SimQ2LogEntry> log = panel->Log();
        for (size_t i = m_logStart; i < log.size(); ++i)
            if (log[i].direction == SimQ2Direction::FromDriver && log[i].channel == SimChannel::Command)
                out.push_back(log[i]);
        m_logStart = log.size();
        return out;
    }

    /// Moves the tick in coarse steps (a long exposure window) until `tick`
    /// is near, then in the fixture's fine steps.
    bool RunCoarseUntil(uint32_t tick)
    {
        constexpr uint32_t kStep = 485;
        constexpr uint32_t kMargin = 400;
        while (static_cast<int32_t>(tick - kMargin - platform::GetTickCount()) > static_cast<int32_t>(kStep)) {
            platform::FakeClock::Advance(kStep);
            if (!Run(15)) return false;
        }
        return true;
    }

    /// The end event of the task of `cmd` among the events recorded.
    TaskEvent TaskEnd(int32_t cmd)
    {
        for (const TaskEvent& e : TaskEvents())
            if (e.id >= 4 && e.id <= 6 && e.param1 == cmd) return e;
        return {};
    }

    /// The task of `cmd` ran to its end; that end event.
    TaskEvent RunTask(int32_t cmd, std::vector<FpdParam> params, uint32_t maxMs = 30000)
    {
        ForgetEvents();
        EXPECT_EQ(detector->Invoke(cmd, params.empty() ? nullptr : params.data(), static_cast<int32_t>(params.size())),
                  fpd::kPending);
        EXPECT_TRUE(RunUntilEnded(cmd, maxMs));
        for (const TaskEvent& e : TaskEvents())
            if (e.id >= 4 && e.id <= 6 && e.param1 == cmd) return e;
        return {};
    }

    void Enter()
    {
        ASSERT_EQ(
            RunTask(ids::Cmd_EnterStitchingFlow, {IntParam(30000), IntParam(2), IntParam(1), IntParam(0), IntParam(0)}),
            (TaskEvent{4, ids::Cmd_EnterStitchingFlow, 0}));
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == kInFlow; }, 1000));
    }

    bool InFlowAgain() { return RunUntil([&] { return Attr(ids::Attr_FsmState) == kInFlow; }, 5000); }

    ISimQ2StitchingControl* stitching = nullptr;
    size_t m_logStart = 0;

private:
};

TEST_F(Q2StitchingEndToEndTest, EnterExposeTwiceLeaveByThePanelThenAskForTheFreshImages)
{
    Enter();
    std::vector<SimQ2LogEntry> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0xC5);
    EXPECT_EQ(Attr(ids::Attr_CurrentTransaction), 5);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Busy);
    EXPECT_TRUE(stitching->Record().inFlow);

    // The longest window goes out one less; the panel keeps the image.
    ForgetEvents();
    const FpdParam longest = IntParam(42240);
    ASSERT_EQ(detector->Invoke(ids::Cmd_StitchingAcqOnce, const_cast<FpdParam*>(&longest), 1), fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return TickOf(0x06, SimQ2Direction::FromDriver, m_logStart) != 0; }, 2000));
    // The panel answers at the window's end after the request came.
    ASSERT_TRUE(RunCoarseUntil(TickOf(0x06, SimQ2Direction::FromDriver, m_logStart) + 42239));
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_StitchingAcqOnce, 5000));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_StitchingAcqOnce, 0}}));
    ASSERT_TRUE(InFlowAgain());
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0x06);
    EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{0xA4, 0xFF}));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Busy);

    // No window: a single acquisition.
    EXPECT_EQ(RunTask(ids::Cmd_StitchingAcqOnce, {IntParam(0)}), (TaskEvent{4, ids::Cmd_StitchingAcqOnce, 0}));
    ASSERT_TRUE(InFlowAgain());
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 0x02);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Busy);
    EXPECT_EQ(Attr(ids::Attr_CurrentTransaction), 5);
    EXPECT_EQ(stitching->Record().count, 2);
    EXPECT_EQ(stitching->Record().exposures, 2);

    // The panel ends the flow by itself on its time-out.
    ForgetEvents();
    stitching->PushFlowLeft(1);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 1000));
    EXPECT_EQ(Attr(ids::Attr_CurrentTransaction), 0);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    int timeouts = 0;
    for (const RecordedEvent& e : Events()) timeouts += e.eventId == ids::Evt_StitchingTimeout ? 1 : 0;
    EXPECT_EQ(timeouts, 1);
    EXPECT_NE(Log().find("CDetectorQ2::Stitching Flow Timeout."), std::string::npos);

    // The query with images to fetch asks for them from the first id on;
    // the upload itself is the stored-image flow's.
    stitching->SetFreshImages(1000, 3);
    ForgetEvents();
    const size_t queryStart = panel->Log().size();
    ASSERT_EQ(detector->Invoke(ids::Cmd_RetrieveFreshStitchingImages, std::vector<FpdParam>{IntParam(0)}.data(), 1),
              fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return Log().find("Begin upload Stitching Image ID: 1000...") != std::string::npos; },
                         5000));
    sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].command, 0xC7);
    bool reported = false;
    for (const RecordedEvent& e : Events())
        if (e.eventId == ids::Evt_RemainImages) {
            reported = true;
            EXPECT_EQ(e.param1, 1000);
            EXPECT_EQ(e.param2, 3);
        }
    EXPECT_TRUE(reported);
    EXPECT_EQ(stitching->Record().queries, 1);
    // The image machine was told how many images come.
    ASSERT_TRUE(RunUntil([&] { return Log().find("CDetectorQ2::Excepted Images += 3") != std::string::npos; }, 1000));

    // The panel answers the fetch of the first id and streams the three
    // fresh images; they reach the client and the detector is Ready again.
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_RetrieveFreshStitchingImages, 10000));
    EXPECT_EQ(TaskEnd(ids::Cmd_RetrieveFreshStitchingImages), (TaskEvent{4, ids::Cmd_RetrieveFreshStitchingImages, 0}));
    const auto images = [&] {
        int n = 0;
        for (const RecordedEvent& e : Events()) n += e.eventId == ids::Evt_Image ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(RunUntil([&] { return images() >= 3; }, 10000)) << images() << " images";
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 5000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    // One fetch, of the first fresh id, whenever it went out.
    const std::vector<SimQ2LogEntry> log = panel->Log();
    int fetches = 0;
    for (size_t i = queryStart; i < log.size(); ++i)
        fetches += log[i].direction == SimQ2Direction::FromDriver && log[i].channel == SimChannel::Command &&
                           log[i].command == 0xC3
                       ? 1
                       : 0;
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(images(), 3);
}

TEST_F(Q2StitchingEndToEndTest, ARefusedQuitStaysInTheFlowThenExaminingClearsTheImages)
{
    Enter();
    panel->AddFault(SimQ2Fault::ResultByte(0xC6, 0xC2));
    const TaskEvent end = RunTask(ids::Cmd_QuitStitchingFlow, {});
    EXPECT_EQ(end.id, 5);
    EXPECT_EQ(end.param1, ids::Cmd_QuitStitchingFlow);
    EXPECT_NE(end.param2, 0);
    ASSERT_TRUE(InFlowAgain());
    EXPECT_EQ(Attr(ids::Attr_CurrentTransaction), 5);
    EXPECT_TRUE(stitching->Record().inFlow);

    // Asked again, the panel takes it.
    EXPECT_EQ(RunTask(ids::Cmd_QuitStitchingFlow, {}), (TaskEvent{4, ids::Cmd_QuitStitchingFlow, 0}));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 1000));
    EXPECT_EQ(Attr(ids::Attr_CurrentTransaction), 0);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_FALSE(stitching->Record().inFlow);

    // Kept as the panel's makers use it: examining fresh images that the
    // host will not fetch again drops them from the panel.
    ASSERT_EQ(SetInt(ids::Cfg_RetransferImageEnable, 0), 0);
    stitching->SetFreshImages(1000, 3);
    Sent();
    EXPECT_EQ(RunTask(ids::Cmd_RetrieveFreshStitchingImages, {IntParam(1)}),
              (TaskEvent{4, ids::Cmd_RetrieveFreshStitchingImages, 0}));
    std::vector<int32_t> commands;
    for (const SimQ2LogEntry& e : Sent()) commands.push_back(e.command);
    EXPECT_EQ(commands, (std::vector<int32_t>{0xC7, 0xC8}));
    EXPECT_EQ(stitching->Record().count, 0);
    EXPECT_EQ(stitching->Record().clears, 1);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 1000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

} // namespace
} // namespace q2flow

} // namespace q2
