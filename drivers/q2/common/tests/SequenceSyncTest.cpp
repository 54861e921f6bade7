// The sequence-number sync over a command link of the test's: the request
// goes out with number 0 (to the panel or through the broadcast), the steps
// start afresh, and the counter moves on by one whether it went out or not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/q2/common/Q2SequenceSync.h"
#include "drivers/q2/proto/Q2Command.h"
#include "testing/FakeConnection.h"

namespace q2 {

namespace {

class LinkHost final : public IQ2LinkHost {
public:
    IFpdConnection* LinkConnection() override { return &connection; }
    CLog* LinkLog() override { return nullptr; }
    bool DecodeAnswer(uint8_t, uint32_t&) override { return false; }

    fpdtest::FakeConnection connection;
};

struct SyncCase {
    const char* name;
    bool (*sync)(CQ2CommandLink&);
    bool broadcast;
    bool connected;
};

class SequenceSyncTest : public ::testing::TestWithParam<SyncCase> {
protected:
    LinkHost host;
    uint8_t sequence = 0;
    StepTracker steps;
    drv::CResponseRing::Ring ring;
    CQ2CommandLink link{host, sequence, steps, ring, [](uint8_t) -> uint8_t { return 1; }};
};

TEST_P(SequenceSyncTest, SendsNumberZeroAndMovesTheCounterOn)
{
    const SyncCase& c = GetParam();
    host.connection.connected = c.connected;
    link.SetSequenceNumber(7);
    steps.step.store(4);
    EXPECT_EQ(c.sync(link), c.connected);
    EXPECT_EQ(steps.step.load(), 1);
    EXPECT_EQ(link.SequenceNumber(), 1);
    if (!c.connected) {
        EXPECT_TRUE(host.connection.Pieces().empty());
        return;
    }
    ASSERT_EQ(host.connection.Pieces().size(), 1u);
    const fpdtest::SentPiece frame = host.connection.Pieces()[0];
    EXPECT_EQ((frame.channel == fpdtest::SendChannel::Broadcast), c.broadcast);
    ASSERT_GE(frame.bytes.size(), 10u);
    EXPECT_EQ(frame.bytes[9], Q2CMD_SYNCSEQNO);
    EXPECT_EQ(frame.bytes[7], 0); // the sync's own number
}

INSTANTIATE_TEST_SUITE_P(
    Q2, SequenceSyncTest,
    ::testing::Values(SyncCase{"Send", &SendSyncSeqNo, false, true}, SyncCase{"Broadcast", &BroadcastSyncSeqNo, true, true},
                      SyncCase{"SendNotConnected", &SendSyncSeqNo, false, false},
                      SyncCase{"BroadcastNotConnected", &BroadcastSyncSeqNo, true, false}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

} // namespace

} // namespace q2
