// The release of the panel's control: the numbered control-release frame,
// the answers and steps started afresh only when it went out, the
// connection closed in any case; and a connected driver's destruction, which
// releases the panel and closes the connection while its machine still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoLinkFixture.h"
#include "platform/clock/TickClock.h"
#include "testing/TickPump.h"

namespace corvo {

namespace corvotest {

namespace releasetest {

constexpr uint8_t kParkedAnswer[] = {0x55, 0xAB, 0x00, 0x00, 0x55, 0x00, 0x05, 0x03, 0x80, 0x04, 0x00, 0x00, 0x00, 0xAA};

struct ReleaseCase {
    const char* name;
    bool connected;
    size_t frames;
    uint32_t parkedAfter;
    bool sendRefused = false; ///< connected, but the connection takes nothing
};

class CorvoReleaseTest : public CorvoLinkTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(CorvoReleaseTest, ReleasesThenClosesTheConnection)
{
    const ReleaseCase& c = GetParam();
    CreateConnected();
    // The panel's own answer to the release could reach the ring before the
    // connection closes; silent, it leaves the ring to show what the
    // release itself emptied.
    panel->AddFault(simcorvo::SimCorvoFault::Silent(0x00));
    m_detector->Link().SetSequenceNumber(0x33);
    m_detector->Shared().sequenceFrameCount.store(12);
    ASSERT_TRUE(m_detector->Link().Responses().Park(kParkedAnswer, sizeof kParkedAnswer));
    if (!c.connected) {
        m_detector->Connection()->Close();
        m_connection->ClearSent();
    }
    if (c.sendRefused) m_connection->ScriptSends(SimChannel::Command, -1, -1);
    const SimConnectionStats before = m_connection->Stats();

    EXPECT_TRUE(m_detector->ReleaseControl());

    const std::vector<SentFrame> frames = Frames(Stream());
    ASSERT_EQ(frames.size(), c.frames);
    if (c.frames == 1) {
        EXPECT_EQ(fpdtest::ToHex(frames[0].bytes), fpdtest::ToHex(fpdtest::Hex("55 AB 00 00 55 00 05 33 00 00 00 00 00 AA")));
        EXPECT_EQ(m_detector->Link().SequenceNumber(), 0x34);
    }
    EXPECT_EQ(m_connection->Stats().closeCalls, before.closeCalls + 1);
    EXPECT_FALSE(m_detector->Connection()->IsConnected());
    EXPECT_EQ(m_detector->Shared().sequenceFrameCount.load(), 0);
    EXPECT_EQ(m_detector->Link().Responses().Count(), c.parkedAfter);
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::Release Control"));
}

INSTANTIATE_TEST_SUITE_P(Links, CorvoReleaseTest,
                         ::testing::Values(ReleaseCase{"Connected", true, 1, 0},
                                           ReleaseCase{"AlreadyClosed", false, 0, 1},
                                           ReleaseCase{"SendRefused", true, 0, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// No client command is dispatched while the control is given up: the
// release waits for the command lock.
TEST_F(CorvoLinkTest, ReleaseWaitsForTheCommandLock)
{
    CreateConnected();
    panel->AddFault(simcorvo::SimCorvoFault::Silent(0x00));
    m_detector->Shared().sequenceFrameCount.store(12);
    std::atomic<bool> released{false};
    std::thread releaser;
    {
        CAutoLock held(m_detector->CommandLock());
        releaser = std::thread([&] {
            m_detector->ReleaseControl();
            released = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(released.load());
        EXPECT_TRUE(Frames(Stream()).empty());
        EXPECT_EQ(m_detector->Shared().sequenceFrameCount.load(), 12);
    }
    releaser.join();
    EXPECT_EQ(Frames(Stream()).size(), 1u);
    EXPECT_EQ(m_detector->Shared().sequenceFrameCount.load(), 0);
}

TEST_F(CorvoLinkTest, DestructionReleasesAndClosesBeforeTheMachineStops)
{
    CreateConnected();
    m_detector->SetMachineState(corvostate::kReady);
    m_detector->Link().SetSequenceNumber(0x21);
    // The teardown's pause after the release waits on the fake tick, which
    // stands still until the test has looked.
    platform::FakeClock::Enable(0x30000);
    CTestCorvo* detector = m_detector;
    std::thread destroyer([&] { DestroyDetectorT<CTestCorvo>(detector); });
    ASSERT_TRUE(WaitUntil([&] { return m_connection->Stats().closeCalls == 1; }));

    const std::vector<SentFrame> frames = Frames(Stream());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(fpdtest::ToHex(frames[0].bytes), fpdtest::ToHex(fpdtest::Hex("55 AB 00 00 55 00 05 21 00 00 00 00 00 AA")));
    // Closed, and the machine still takes its messages.
    detector->Post(corvomsg::kMsgConnectionBroken);
    EXPECT_TRUE(WaitUntil([&] { return detector->MachineState() == corvostate::kDisconnected; }));

    MoveTickDuring([&] { destroyer.join(); });
    platform::FakeClock::Disable();
    m_detector = nullptr;
    const std::string log = m_dir->Log();
    EXPECT_LT(log.find("CDetectorQ2::Release Control"), log.find("CDetectorQ2::SendCmd(Q2CMD_SYNCSEQNO)"));
}

} // namespace releasetest

} // namespace corvotest

} // namespace corvo
