// What a response does on arrival, through the strict simulated panel: the
// out-of-sequence answer resends the last request once per transaction
// (with number 2, the wait lengthened, the answer itself not parked), the
// busy answer gives the counter the panel's number, and the orphan check's
// answer posts kMsgLeftOverImages only for held frames the normal acquisition can fetch.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/proto/CorvoRequests.h"
#include "drivers/corvo/tests/CorvoReceiveFixture.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "testing/HexBytes.h"

namespace corvo {

namespace corvotest {

namespace responsetest {

constexpr uint8_t kHumidity = 0x79;

struct OutOfSequenceCase {
    const char* name;
    int32_t refusals;          ///< requests the panel answers 0x85
    size_t framesSent;         ///< the request and its resends
    // Measured against the timeout read before the request. It stays 3000 with two refusals, since
    // the wait is lengthened once.
    int32_t ackTimeoutAdded;
    int32_t parkedAnswer;      ///< GetAck's outcome afterwards, -1 none
};

class CorvoOutOfSequenceTest : public CorvoReceiveTest, public ::testing::WithParamInterface<OutOfSequenceCase> {};

TEST_P(CorvoOutOfSequenceTest, TheLastRequestGoesOnceMoreWithNumberTwo)
{
    const OutOfSequenceCase& c = GetParam();
    // The warm-up takes 0x30 and moves the counter on, so the read under test goes out as 0x31.
    // Answers, sent frames and the panel's log are then cleared so that the checks below see the
    // read alone.
    m_detector->Link().SetSequenceNumber(0x30);
    q2::CQ2Request_ReadRtcTime warmUp; // the panel's count starts here
    ASSERT_TRUE(Ask(warmUp));
    m_detector->ResetAckState();
    m_connection->ClearSent();
    panel->ClearLog();
    const int32_t timeout = m_detector->Shared().ackTimeout.load();
    panel->AddFault(simcorvo::SimCorvoFault::OutOfSequenceAnswers(kHumidity, c.refusals));

    q2::CQ2RequestT<kHumidity> read;
    ASSERT_TRUE(Ask(read));
    ASSERT_TRUE(Quiet());

    const std::vector<SimSentRecord> sent = m_connection->Sent();
    ASSERT_EQ(sent.size(), c.framesSent);
    ASSERT_EQ(sent[0].bytes[7], 0x31);
    if (c.framesSent > 1) {
        // The same bytes, but for the number.
        Bytes first = sent[0].bytes;
        Bytes again = sent[1].bytes;
        EXPECT_EQ(again[7], 2);
        first[7] = again[7] = 0;
        EXPECT_EQ(fpdtest::ToHex(again), fpdtest::ToHex(first));
    }
    EXPECT_EQ(m_detector->Shared().ackTimeout.load(), timeout + c.ackTimeoutAdded);
    // The resend takes number 2. If the panel accepts it, the counter has moved on to 3; if the
    // panel refuses it too, that second answer sets the counter to 2 again and nothing more is
    // sent.
    EXPECT_EQ(m_detector->Link().SequenceNumber(), c.refusals == 1 ? 3 : 2);
    // With one refusal this finds the resend's outcome 0. With two there is no accepted answer to
    // find, and the result is -1.
    EXPECT_EQ(Ack(kHumidity), c.parkedAnswer);
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

INSTANTIATE_TEST_SUITE_P(Refusals, CorvoOutOfSequenceTest,
                         ::testing::Values(OutOfSequenceCase{"OnceThenTaken", 1, 2, 3000, 0},
                                           OutOfSequenceCase{"TwiceOnlyOneResend", 2, 2, 3000, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorvoReceiveTest, OutOfSequenceForAnotherCommandOnlySetsTheCounter)
{
    q2::CQ2RequestT<kHumidity> read;
    ASSERT_TRUE(Ask(read));
    m_detector->ResetAckState();
    m_connection->ClearSent();
    m_detector->Link().SetSequenceNumber(0x50);

    // The refusal names 0x78 while the last request was 0x79, so nothing is resent. The counter
    // still goes from 0x50 to 2, and the refusal is not parked.
    Answer(0x78, 0x85);

    EXPECT_TRUE(m_connection->Sent().empty());
    EXPECT_EQ(m_detector->Link().SequenceNumber(), 2);
    EXPECT_EQ(m_detector->Link().Responses().Count(), 0u);
}

TEST_F(CorvoReceiveTest, ABusyAnswerGivesTheCounterThePanelsNumber)
{
    // The panel answers with result 0x86 under its own number 0x42. That result surfaces as
    // outcome 1007, and the next request carries 0x42 itself, not 0x43, and is executed.
    simcorvo::SimCorvoFault busy = simcorvo::SimCorvoFault::ResultByte(kHumidity, 0x86, {0x05});
    busy.seqNo = 0x42;
    panel->AddFault(busy);
    q2::CQ2RequestT<kHumidity> read;
    ASSERT_TRUE(Ask(read));
    EXPECT_EQ(Ack(kHumidity), 1007);

    panel->ClearLog();
    q2::CQ2RequestT<0x78> next;
    ASSERT_TRUE(Ask(next));
    const std::vector<SimCorvoLogEntry> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].seqNo, 0x42);
    EXPECT_EQ(requests[0].verdict, simcorvo::SimCorvoVerdict::Executed);
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

struct OrphanCase {
    const char* name;
    uint8_t held;
    int32_t mode;
    int32_t trigger;
    int32_t hwOffset;
    int32_t prepCapMode;
    uint32_t posted;
};

class CorvoOrphanAnswerTest : public CorvoReceiveTest, public ::testing::WithParamInterface<OrphanCase> {};

TEST_P(CorvoOrphanAnswerTest, PostsWhetherFramesWait)
{
    const OrphanCase& c = GetParam();
    m_detector->Modes().Preset(std::make_unique<FakeAcquireMode>(c.mode));
    m_detector->WriteAttrInt(ids::Attr_UROM_TriggerMode, c.trigger);
    m_detector->WriteAttrInt(ids::Attr_UROM_HWOffsetType, c.hwOffset);
    m_detector->WriteAttrInt(ids::Attr_UROM_PrepCapMode, c.prepCapMode);
    // Changes one field in a copy of the current readings, so the panel's other readings keep
    // their values.
    simcorvo::SimCorvoReadings readings = panel->Readings();
    readings.heldFrames = c.held;
    panel->SetReadings(readings);

    CQ2Request_OrphanImageCheck check;
    ASSERT_TRUE(Ask(check));

    // The message is waited for, as it may be posted after Ask returns. The absence of the
    // opposite message is checked only once things have settled, since a late post would otherwise
    // slip by.
    EXPECT_TRUE(WaitUntil([&] { return Posted(c.posted) == 1; }));
    ASSERT_TRUE(Settled());
    const uint32_t other = c.posted == corvomsg::kMsgLeftOverImages ? corvomsg::kMsgNoLeftOverImage
                                                                    : corvomsg::kMsgLeftOverImages;
    EXPECT_EQ(Posted(other), 0u);
    // The pending mark must be down whichever message was posted, also when held frames are
    // reported as none.
    EXPECT_FALSE(m_detector->Shared().orphanCheckPending.load());
}

// Held frames count only when the settings fit. Mode 4 posts kMsgNoLeftOverImage even with three
// held. Trigger 5 turns mode 1 away, while mode 2 with hardware offset 1 passes. Trigger 3 in mode
// 1 passes with prepCapMode 0 and not with 1.
INSTANTIATE_TEST_SUITE_P(
    Answers, CorvoOrphanAnswerTest,
    ::testing::Values(OrphanCase{"HeldInNormalMode", 1, 1, 2, 0, 0, corvomsg::kMsgLeftOverImages},
                      OrphanCase{"NoneHeld", 0, 1, 2, 0, 0, corvomsg::kMsgNoLeftOverImage},
                      OrphanCase{"HeldInDarkFirstMode", 1, 1, 5, 0, 0, corvomsg::kMsgNoLeftOverImage},
                      OrphanCase{"HeldInTriggerFiveWithHwOffset", 1, 2, 5, 1, 0, corvomsg::kMsgLeftOverImages},
                      OrphanCase{"HeldInAnotherMode", 3, 4, 2, 0, 0, corvomsg::kMsgNoLeftOverImage},
                      OrphanCase{"HeldInPrepWithoutPrepCapture", 1, 1, 3, 0, 0, corvomsg::kMsgLeftOverImages},
                      OrphanCase{"HeldWithAcq2Active", 1, 1, 3, 0, 1, corvomsg::kMsgNoLeftOverImage}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace responsetest

} // namespace corvotest

} // namespace corvo
