// Q1.so behind the frame grabber (Q1CxpEndToEnd.h), its link: a break
// during a continuous acquisition and the reconnect after the panel's
// restore (FennlinkCXP connects again on the open connection, which leaves
// the first stream, camera and grabber open), the factory read that needs a
// broadcast this connection does not have, a response too long for the
// mailbox, and the detector taken down while the stream runs.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1CxpEndToEnd.h"
#include "drivers/q1/proto/Q1Frame.h"
#include "framework/util/ByteOrder.h"
#include "testing/TextChecks.h"

namespace q1 {

namespace {

using namespace q1test;

class Q1CxpLinkTest : public Q1CxpEndToEndTest {
protected:
    /// Starts a continuous acquisition without a count and waits for its
    /// first `images` images.
    void StartStream(size_t images)
    {
        FpdParam count = FrameCount(0);
        ASSERT_EQ(m_detector->Invoke(ids::Cmd_ForceContinuousAcq, &count, 1), 1);
        ASSERT_TRUE(m_client.WaitFor(1001, images)) << Describe();
    }

    /// Commands started on the device since the call log was cleared.
    size_t CommandsStarted()
    {
        size_t n = 0;
        for (const KyfgCall& call : m_grabber->CallsOf("KYFG_WritePortBlock"))
            if (call.args[2] == IKyfgSimControl::kRegCmdStart) ++n;
        return n;
    }

    /// The handles the call log shows opened (the handle taken from each
    /// successful `open` by `handleOf`) and not released by a successful
    /// `release` of it (its first argument), one release per opening.
    std::vector<int64_t> LeftOpen(const char* open, const std::function<int64_t(const KyfgCall&)>& handleOf,
                                  const char* release)
    {
        std::vector<int64_t> handles;
        for (const KyfgCall& call : m_grabber->CallsOf(open)) {
            const int64_t handle = handleOf(call);
            if (handle != kKyInvalidHandle) handles.push_back(handle);
        }
        for (const KyfgCall& call : m_grabber->CallsOf(release)) {
            const auto it = std::find(handles.begin(), handles.end(), call.args[0]);
            if (call.result == kKyStatusOk && it != handles.end()) handles.erase(it);
        }
        return handles;
    }
};

TEST_F(Q1CxpLinkTest, BreakDuringAStreamThenReconnectOnTheOpenConnection)
{
    ASSERT_TRUE(Create());
    ASSERT_EQ(RunTask(ids::Cmd_Connect), 4) << "code " << LastCode() << "; " << Describe();
    // The panel streams on through the break and after its restore, into a
    // camera nobody stopped: at a slow pace, to spare the sanitizers.
    simq1::SimQ1ImagePlan plan;
    plan.frameGrabber = true;
    plan.sequenceIntervalMs = 400;
    m_panel->SetImagePlan(plan);
    ASSERT_NO_FATAL_FAILURE(StartStream(1));

    const size_t before = TaskEnds().size();
    const size_t startedBefore = CommandsStarted();
    m_panel->LoseLink();
    ASSERT_TRUE(WaitUntil([&] { return TaskEnded(before) && Attr(ids::Attr_FsmState) == q1state::kNotConnected; }, kCxpRealWaitMs))
        << Describe();
    EXPECT_EQ(TaskEnds().back().eventId, 6);
    EXPECT_EQ(TaskEnds().back().param1, ids::Cmd_ForceContinuousAcq);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
    EXPECT_EQ(Attr(ids::Attr_ConnState), 1);
    // A broken link takes nothing: no command reaches the device.
    EXPECT_EQ(CommandsStarted(), startedBefore);

    m_panel->RestoreLink();
    m_panel->ClearLog();
    ASSERT_EQ(RunTask(ids::Cmd_Connect), 4) << "code " << LastCode() << "; " << Describe();
    // The second connect went over the open connection: no Close between.
    EXPECT_EQ(CountCalls("KYFG_Open"), 2u);
    EXPECT_EQ(CountCalls("KYFG_CameraOpen2"), 2u);
    EXPECT_EQ(CountCalls("KYFG_StreamCreateAndAlloc"), 2u);
    EXPECT_EQ(CountCalls("KYFG_Close"), 0u);
    EXPECT_EQ(CountCalls("KYFG_StreamDelete"), 0u);

    const size_t images = Images().size();
    ASSERT_EQ(RunTask(ids::Cmd_ForceSingleAcq), 4) << "code " << LastCode() << "; " << Describe();
    ASSERT_TRUE(m_client.WaitFor(1001, images + 1));
    // The camera ran on through the break, so the frame may be one the
    // panel's stream sent after its restore: a whole frame of the panel.
    EXPECT_NE(PanelFrameOf(Images().back()), 0);

    Destroy();
    // What the connect over the open connection left behind, by the call
    // log: the grabber and the camera were opened twice and closed once,
    // and the first connect's stream was never deleted.
    const auto created = [](const KyfgCall& call) {
        return call.result == kKyStatusOk ? call.args[1] : int64_t{kKyInvalidHandle};
    };
    const auto opened = [](const KyfgCall& call) {
        return call.result == kKyStatusOk ? call.args[0] : int64_t{kKyInvalidHandle};
    };
    const std::vector<int64_t> streams = LeftOpen("KYFG_StreamCreateAndAlloc", created, "KYFG_StreamDelete");
    const std::vector<int64_t> grabbers =
        LeftOpen("KYFG_Open", [](const KyfgCall& call) { return call.result; }, "KYFG_Close");
    const std::vector<int64_t> cameras = LeftOpen("KYFG_CameraOpen2", opened, "KYFG_CameraClose");
    std::string listed;
    for (int64_t h : streams) listed += " stream " + std::to_string(h);
    for (int64_t h : grabbers) listed += " grabber " + std::to_string(h);
    for (int64_t h : cameras) listed += " camera " + std::to_string(h);
    RecordProperty("left_open", listed);
    EXPECT_EQ(streams.size(), 1u) << listed;
    EXPECT_EQ(grabbers.size(), 1u) << listed;
    EXPECT_EQ(cameras.size(), 1u) << listed;
}

TEST_F(Q1CxpLinkTest, FactoryReadFindsNoBroadcastAndFailsWith32)
{
    ASSERT_TRUE(Create());
    ASSERT_EQ(RunTask(ids::Cmd_ReadFactoryROM), 5);
    EXPECT_EQ(LastCode(), 32);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kNotConnected));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
    // The connection opened for it, but neither request reached the device:
    // both send budgets were spent on a broadcast that takes nothing.
    EXPECT_EQ(CountCalls("KYFG_Open"), 1u);
    EXPECT_TRUE(m_grabber->Commands().empty());
    const std::string log = DetectorLog();
    EXPECT_TRUE(Contains(log, "Broadcast detector CMD 0x00 failed, timeout = 1000 ms")) << log;
    EXPECT_TRUE(Contains(log, "Broadcast detector CMD 0x7e failed, timeout = 1000 ms")) << log;
    EXPECT_FALSE(std::ifstream(m_dir->File("Fennlink.log")).good());
}

/// A Q1 answer frame whose length field announces `announced` bytes in all.
std::vector<uint8_t> OversizeAnswer(uint32_t announced)
{
    std::vector<uint8_t> frame(announced, 0x5A);
    WriteLe16(frame.data(), Enm_Q1Prefix_Response);
    frame[4] = kQ1CommandMark;
    WriteBe16(frame.data() + 5, static_cast<uint16_t>(announced - kQ1LengthFieldOverhead));
    return frame;
}

struct OversizeCase {
    const char* name;
    bool cutByTheMailbox; ///< the device announces the whole frame's length
};

class Q1CxpOversizeTest : public Q1CxpEndToEndTest, public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(Q1CxpOversizeTest, AnAnswerTooLongForTheMailboxIsDroppedAndTheNextCommandWorks)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::vector<uint8_t> frame = OversizeAnswer(2000);
    if (GetParam().cutByTheMailbox)
        m_grabber->QueueResponseOfLength(std::vector<uint8_t>(frame.begin(), frame.begin() + 1472), 2000);
    else
        m_panel->PushRaw(frame); // the link cuts it into 1472 and 528 bytes
    ASSERT_TRUE(WaitUntil([&] { return m_grabber->PendingResponses() == 0; }, kCxpRealWaitMs));
    ASSERT_EQ(RunTask(ids::Cmd_ForceSingleAcq), 4) << "code " << LastCode() << "; " << Describe();
    ASSERT_TRUE(m_client.WaitFor(1001, 1));
    ExpectPanelFrame(Images().back(), m_panel->ImageCounts().lastFrameNo);
}

INSTANTIATE_TEST_SUITE_P(Cases, Q1CxpOversizeTest,
                         ::testing::Values(OversizeCase{"PanelFrameCutByTheLink", false},
                                           OversizeCase{"LengthRegisterAnnouncesMore", true}),
                         [](const ::testing::TestParamInfo<OversizeCase>& info) { return std::string(info.param.name); });

TEST_F(Q1CxpLinkTest, DestroyedDuringAStreamNoFrameReachesTheDriverAfterClose)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(StartStream(2));
    Destroy();
    const size_t events = m_client.Events().size();
    const size_t delivered = m_grabber->PanelFrames().delivered;

    // After the frame callback was unregistered, no frame was read.
    const std::vector<KyfgCall> calls = m_grabber->Calls();
    size_t unregistered = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].function == "KYFG_CameraCallbackUnregister") unregistered = i;
    ASSERT_LT(unregistered, calls.size());
    for (size_t i = unregistered; i < calls.size(); ++i)
        EXPECT_NE(calls[i].function, "KYFG_StreamGetSize") << "call " << i;
    EXPECT_FALSE(m_grabber->HasFrameCallback());
    EXPECT_FALSE(m_grabber->CameraRunning());
    // The panel may still be sending; nothing more is delivered or reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_grabber->PanelFrames().delivered, delivered);
    EXPECT_EQ(m_client.Events().size(), events);
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == m_threadsBefore; }, kCxpRealWaitMs))
        << ThreadCount() << " threads, " << m_threadsBefore << " before";
}

} // namespace

} // namespace q1
