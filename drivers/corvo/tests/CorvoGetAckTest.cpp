// GetAck over answers the strict simulated panel sends: the result byte's
// code and log text, a foreign answer at the head, and an answer that stays
// parked being decoded again with its result but without its effects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/corvo/tests/CorvoReceiveFixture.h"

namespace corvo {

namespace corvotest {

namespace getacktest {

/// A command without a decode row of its own.
constexpr uint8_t kPlain = 0x12;

// The payload counts for some result bytes: with 0xC3 its first byte picks the code, 3 giving
// 2003, 0xB2 giving 1015, and 9 or no byte at all 1016. For 0x86 it appears in the log line.
struct ResultCase {
    const char* name;
    uint8_t result;
    Bytes payload;
    int32_t code;
    const char* logLine;
};

class CorvoResultByteTest : public CorvoReceiveTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(CorvoResultByteTest, GivesItsCodeAndLine)
{
    const ResultCase& c = GetParam();
    // Comes before Ack, which looks for the answer among those already received.
    Answer(kPlain, c.result, c.payload);
    EXPECT_EQ(Ack(kPlain), c.code);
    EXPECT_TRUE(Contains(m_dir->Log(), c.logLine)) << c.logLine;
}

// Code and text are checked together because neither is enough alone: 0x8A, 0x9A and 0xB3 log the
// same text but give 1008, 1010 and 1012, while 0xA3, 0xC5 and 0x7F share 1001. 0x87 is logged as
// a timeout and still gives 0, as success does.
INSTANTIATE_TEST_SUITE_P(
    Results, CorvoResultByteTest,
    ::testing::Values(
        ResultCase{"Success", 0x80, {}, 0, "CDetectorQ2::ACK OK[cmd:0x12]"},
        ResultCase{"NotSupported", 0x81, {}, 1005, "CDetectorQ2::Not support cmd:0x12"},
        ResultCase{"Busy", 0x86, {0x07}, 1007, "CDetectorQ2[ACK]::[cmd:12]FPD busy, error code: 0x7"},
        ResultCase{"Occupied", 0x8A, {}, 1008, "CDetectorQ2[ACK]::[cmd:12]Detector occupied"},
        ResultCase{"SleepWakeup", 0x8B, {}, 1009, "CDetectorQ2[ACK]::[cmd:12]Sleep/Wakeup failed"},
        ResultCase{"Occupied9A", 0x9A, {}, 1010, "CDetectorQ2[ACK]::[cmd:12]Detector occupied"},
        ResultCase{"A3IsGeneral", 0xA3, {}, 1001, "CDetectorQ2[ACK]::[cmd:12]General detector error[ack:a3]"},
        ResultCase{"ControlBox", 0xA4, {}, 1002, "CDetectorQ2[ACK]::[cmd:12]General control box error[ack:a4]"},
        ResultCase{"Upgrade", 0xAA, {}, 1003, "CDetectorQ2[ACK]::[cmd:12]General firmware upgrade error[ack:aa]"},
        ResultCase{"GSensor", 0xB1, {}, 1004, "CDetectorQ2[ACK]::[cmd:12]General GSensor error[ack:b1]"},
        ResultCase{"ExecuteTimeout", 0xB2, {}, 1011, "CDetectorQ2[ACK]::[cmd:12]Command execute timeout"},
        ResultCase{"OccupiedB3", 0xB3, {}, 1012, "CDetectorQ2[ACK]::[cmd:12]Detector occupied"},
        ResultCase{"NotInMode", 0xC0, {}, 1013,
                   "CDetectorQ2[ACK]::[cmd:12]The operation is not supported in current mode"},
        ResultCase{"Storage", 0xC1, {}, 1014, "CDetectorQ2[ACK]::[cmd:12]No enough storage space"},
        ResultCase{"Parameters", 0xC2, {}, 20, "CDetectorQ2[ACK]::[cmd:12]Command parameters error"},
        ResultCase{"FtpLocalFile", 0xC3, {3}, 2003, "CDetectorQ2[ACK]::[cmd:12]Ftp local file open failed"},
        ResultCase{"FtpNoFile", 0xC3, {0xB2}, 1015, "CDetectorQ2[ACK]::[cmd:12]Ftp file not exist in detector error"},
        ResultCase{"FtpServer", 0xC3, {9}, 1016, "CDetectorQ2[ACK]::[cmd:12]Ftp server access error"},
        ResultCase{"FtpWithoutByte", 0xC3, {}, 1016, "CDetectorQ2[ACK]::[cmd:12]Ftp server access error"},
        ResultCase{"TemplateNotReady", 0xC4, {}, 1017,
                   "CDetectorQ2[ACK]::[cmd:12]HW calibration template file not ready error"},
        // This family's panels know no 0xC5 (the Q2 panels' orphan image).
        ResultCase{"C5IsGeneral", 0xC5, {}, 1001, "CDetectorQ2[ACK]::[cmd:12]General detector error[ack:c5]"},
        ResultCase{"Unlisted7F", 0x7F, {}, 1001, "CDetectorQ2[ACK]::[cmd:12]General detector error[ack:7f]"},
        ResultCase{"ExposureTimeoutIsZero", 0x87, {}, 0, "CDetectorQ2[ACK]::[cmd:12]Exposure timeout"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorvoReceiveTest, AForeignAnswerAtTheHeadHidesTheWantedOneUnlessDropped)
{
    Answer(0x13, 0x80);
    Answer(kPlain, 0xC1);
    // Without dropping, the search stops at the foreign 0x13 in front and gives -1, leaving both
    // answers parked.
    EXPECT_EQ(Ack(kPlain, false), -1);
    EXPECT_EQ(m_detector->Link().Responses().Count(), 2u);
    // With dropping, 0x13 is removed and the 0xC1 behind it is decoded to 1014.
    EXPECT_EQ(Ack(kPlain, true), 1014);
    // The foreign one went; the found one stays for the next call.
    EXPECT_EQ(m_detector->Link().Responses().Count(), 1u);
    EXPECT_EQ(Ack(kPlain, false), 1014);
}

TEST_F(CorvoReceiveTest, NoAnswerLeavesTheResultTwo)
{
    // Starts at a value other than 2, so the 2 checked below must have been written by GetAck.
    int32_t result = -1;
    EXPECT_FALSE(m_detector->GetAck(kPlain, &result, true));
    EXPECT_EQ(result, 2);
    // A foreign answer alone ends the same way as an empty ring, except that dropping has removed
    // it.
    Answer(0x13, 0x80);
    EXPECT_FALSE(m_detector->GetAck(kPlain, &result, true));
    EXPECT_EQ(result, 2);
    EXPECT_EQ(m_detector->Link().Responses().Count(), 0u);
}

TEST_F(CorvoReceiveTest, AnInterruptedExposureCancelsTheTaskOnceHoweverOftenItIsRead)
{
    // Gives the cancel event a command to name; the cancellation then resets it to 0.
    m_detector->Shared().currentCommand.store(ids::Cmd_StartAcq);
    Answer(0x02, 0x89);

    // The same parked answer is decoded three times. Each read must return 1001, while the event,
    // the post and the log line belong to the first.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Ack(0x02), 1001) << i;

    RecordedEvent canceled;
    ASSERT_TRUE(AwaitEvent(6, canceled));
    EXPECT_EQ(canceled.param1, ids::Cmd_StartAcq);
    // The counts below are taken after things have settled, so that a late second event or post
    // would still be seen.
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Posted(corvomsg::kMsgAcqAckWhileOutExpArmed), 1u);
    EXPECT_EQ(m_client.EventsOf(6).size(), 1u);
    EXPECT_EQ(m_detector->Shared().currentCommand.load(), 0);
    const std::string log = m_dir->Log();
    // First and last position agree as long as the text is not logged twice.
    EXPECT_EQ(log.find("Exposure Interrupt"), log.rfind("Exposure Interrupt"));
}

TEST_F(CorvoReceiveTest, ADuplicatedAnswerRunsItsEffectsForEachCopy)
{
    // Each parked copy is an answer of its own: both fire their event.
    Answer(0x02, 0x80, {0x05, 0xDC});
    // Same bytes as the first copy, so the effects have to be tracked per parked answer and not by
    // comparing content.
    Answer(0x02, 0x80, {0x05, 0xDC});
    EXPECT_EQ(Ack(0x02), 0);
    // Reads the first copy again, which is still at the head, so the event count stays at 1.
    EXPECT_EQ(Ack(0x02), 0);
    EXPECT_EQ(m_client.EventsOf(1008).size(), 1u);
    // Brings the second copy to the head; its first decoding fires the second event.
    m_detector->Link().Responses().DropFirst();
    EXPECT_EQ(Ack(0x02), 0);
    EXPECT_EQ(m_client.EventsOf(1008).size(), 2u);
}

TEST_F(CorvoReceiveTest, AFullRingRefusesTheNewestAnswer)
{
    // Eleven answers, 0x40 to 0x4A, go to a ring that keeps ten. The last one, 0x40 + 10 = 0x4A,
    // is turned away and the older ones are not overwritten.
    for (uint8_t i = 0; i < 11; ++i) Answer(static_cast<uint8_t>(0x40 + i), 0x80);
    EXPECT_EQ(m_detector->Link().Responses().Count(), 10u);
    EXPECT_EQ(Ack(0x4A), -1);
}

} // namespace getacktest

} // namespace corvotest

} // namespace corvo
