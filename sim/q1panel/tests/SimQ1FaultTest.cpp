// The simulated Q1 panel fails as it is told: per command no answer, a late
// one, another acknowledgement byte (the request then unexecuted), a
// duplicate, a cut payload or frame, another command echoed, a short
// factory answer; notices, unasked answers and raw bytes on demand; link
// loss; and a state that outlives the link.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/q1panel/tests/SimQ1Fixture.h"

namespace simq1 {

namespace {

using SimQ1FaultTest = SimQ1Fixture;

// A handshake, then the faulted request numbered 1.
struct FaultCase {
    const char* name;
    SimQ1Fault fault;
    uint8_t command;
    // Left empty for 0x7E, whose answer the test compares with the panel's factory block instead.
    std::vector<Bytes> answers; // the frames the driver gets for the request, exactly
    const char* note;           // of the answer's log entry ("" none)
};

// The expected answer when the user block is cut to its first `keep` bytes (at most 256). It is
// built from the default block rather than read from a panel, because the cases are generated
// before a test has one; it therefore holds just for a panel whose user block is unchanged.
Bytes UserBlockAnswer(size_t keep)
{
    const ConfigBlock fresh = DefaultConfigBlock(SimQ1Identity{});
    const Bytes block(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(keep));
    return Response(1, 0x80, 0x75, block);
}

std::vector<FaultCase> FaultCases()
{
    // Expected answers carry number 1, that of the faulted request, except for the busy case,
    // which answers with its own number 0x33. ShortFactoryAnswer(258) becomes a payload of 258 - 5
    // = 253 bytes.
    return {
        {"Silent", SimQ1Fault::Silent(0x08), 0x08, {}, "kept back by the fault plan"},
        {"NotSupported", SimQ1Fault::ResultByte(0x08, 0x81), 0x08, {Response(1, 0x81, 0x08)}, ""},
        {"Busy", BusyAnswer(0x08, 0x33), 0x08, {Response(0x33, 0x86, 0x08)}, ""},
        {"Refused", SimQ1Fault::ResultByte(0x05, 0x87), 0x05, {Response(1, 0x87, 0x05)}, ""},
        {"Accepted0x88", SimQ1Fault::ResultByte(0x08, 0x88), 0x08, {Response(1, 0x88, 0x08)}, ""},
        {"Interrupted", SimQ1Fault::ResultByte(0x02, 0x89), 0x02, {Response(1, 0x89, 0x02)}, ""},
        {"Duplicate", SimQ1Fault::Duplicate(0x08), 0x08, {Response(1, 0x80, 0x08), Response(1, 0x80, 0x08)}, ""},
        {"EchoOther", SimQ1Fault::EchoOther(0x08, 0x75), 0x08, {Response(1, 0x80, 0x75)}, ""},
        {"TruncatePayload", SimQ1Fault::TruncatePayload(0x75, 10), 0x75, {UserBlockAnswer(10)}, "payload cut to 10 bytes"},
        {"ShortFactoryAnswer", ShortFactoryAnswer(258), 0x7E, {}, "payload cut to 253 bytes"},
    };
}

class SimQ1FaultKindTest : public SimQ1Fixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimQ1FaultKindTest, TheFaultShapesTheAnswerOfItsCommandOnce)
{
    const FaultCase& c = GetParam();
    panel->AddFault(c.fault);
    // A factory read needs its 13 zero bytes; the other commands go out without a payload.
    const Bytes payload = c.command == 0x7E ? Bytes(13, 0) : Bytes{};
    // The leading 1 is the handshake's answer. A silenced request thus gives 1 in total, a
    // duplicated answer 3, and the factory read 2.
    ASSERT_EQ(Acks({Request(0, 0x00), Request(1, c.command, payload)}).size(), 1 + (c.command == 0x7E ? 1 : c.answers.size()));
    const auto frames = sink.Frames();
    if (c.command == 0x7E) {
        // The block cut short: length field 258, 253 bytes of data.
        ASSERT_EQ(frames.size(), 2u);
        // A frame has 9 bytes that its length field does not count, so 258 announces 267 bytes in
        // all. The cut shortens the payload and the length field together, leaving a well-formed
        // frame.
        EXPECT_EQ(frames[1].size(), 258u + 9u);
        EXPECT_EQ((frames[1][5] << 8) | frames[1][6], 258);
        const Bytes factory = panel->Block(SimQ1Block::Factory);
        EXPECT_EQ(PayloadOf(frames[1]), Bytes(factory.begin(), factory.begin() + 253));
    } else {
        // Skips the handshake's answer, so what remains is exactly what the faulted request
        // produced.
        EXPECT_EQ(std::vector<Bytes>(frames.begin() + 1, frames.end()), c.answers);
    }
    const auto toDriver = LogFrom(SimQ1Direction::ToDriver);
    // Entry 0 is the handshake's answer and entry 1 the faulted one. A silenced answer is logged
    // too, which is why two entries are expected even when one frame arrived.
    ASSERT_GE(toDriver.size(), 2u);
    if (*c.note != '\0') {
        EXPECT_NE(toDriver[1].note.find(c.note), std::string::npos) << toDriver[1].note;
    }

    // Once: the next request of the command is answered plainly.
    sink.Clear();
    // A busy answer moves the count to the number it carries, so the next request must use 0x33.
    // The other faults leave the count running on from 1 to 2, even where the request was not
    // executed or not answered.
    const uint8_t next = c.fault.kind == SimQ1FaultKind::Result && c.fault.seqNo >= 0 ? static_cast<uint8_t>(c.fault.seqNo)
                                                                                       : 2;
    ASSERT_EQ(Acks({Request(next, c.command, payload)}), (std::vector<uint8_t>{0x80}));
}

INSTANTIATE_TEST_SUITE_P(Cases, SimQ1FaultKindTest, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(SimQ1FaultTest, AnAcknowledgementByteLeavesTheRequestUnexecuted)
{
    panel->AddFault(SimQ1Fault::ResultByte(0x76, 0x81));
    Bytes block = panel->Block(SimQ1Block::User);
    // Differs from the default 2, so a write that was executed in spite of its 0x81 would show in
    // the block.
    block[58] = 0;
    ASSERT_EQ(Acks({Request(0, 0x00), Request(1, 0x76, block)}), (std::vector<uint8_t>{0x80, 0x81}));
    EXPECT_EQ(panel->Block(SimQ1Block::User)[58], 2);
    // Index 1 is the write; index 0 is the handshake.
    EXPECT_EQ(LogFrom(SimQ1Direction::FromDriver)[1].verdict, SimQ1Verdict::Refused);
}

TEST_F(SimQ1FaultTest, ALateAnswerComesAfterItsDelay)
{
    panel->AddFault(SimQ1Fault::Late(0x08, 200));
    ASSERT_EQ(Acks({Request(0, 0x00), Request(1, 0x08)}).size(), 1u);
    // One tick short of the 200 the answer must still be held back; the next tick releases it.
    // This pins the delay exactly, on the fake clock.
    ASSERT_TRUE(Advance(199));
    EXPECT_EQ(sink.Frames().size(), 1u);
    ASSERT_TRUE(Advance(1));
    ASSERT_EQ(sink.Frames().size(), 2u);
    EXPECT_EQ(sink.Frames()[1], Response(1, 0x80, 0x08));
}

TEST_F(SimQ1FaultTest, ACutFrameKeepsItsLengthField)
{
    // Nine bytes include the length field at bytes 5 and 6 but stop before the acknowledgement at
    // byte 9.
    panel->AddFault(SimQ1Fault::TruncateFrame(0x08, 9));
    ASSERT_TRUE(Send(Request(0, 0x00)));
    ASSERT_TRUE(Send(Request(1, 0x08)));
    ASSERT_TRUE(Settle());
    // The driver side holds 9 bytes that announce 14; the raw rest completes them.
    EXPECT_EQ(sink.Frames().size(), 1u);
    const Bytes whole = Response(1, 0x80, 0x08);
    // Sends the missing bytes 9 to 13. They complete the frame just because the length field was
    // left at its full value of 5; a field adjusted to the cut would not make the receiver wait
    // for them.
    panel->PushRaw(Bytes(whole.begin() + 9, whole.end()));
    ASSERT_TRUE(Settle());
    ASSERT_EQ(sink.Frames().size(), 2u);
    EXPECT_EQ(sink.Frames()[1], whole);
    EXPECT_NE(LogFrom(SimQ1Direction::ToDriver)[1].note.find("frame cut to 9 bytes"), std::string::npos);
}

TEST_F(SimQ1FaultTest, NoticesUnaskedAnswersAndRawBytesGoOnDemand)
{
    ASSERT_EQ(Acks({Request(0, 0x00), Request(1, 0x08)}).size(), 2u);
    sink.Clear();
    panel->PushNotice({0xA5, 0x00});
    panel->PushResponse(0x02, 0x80, {0x00, 0x64});
    panel->PushResponse(0x05, 0x87, {}, 9);
    panel->PushRaw(Response(4, 0x80, 0xFE, {0x5A, 0x00}));
    ASSERT_TRUE(Settle());
    // The first two carry number 1, that of the last request, as no number was given. The third
    // has the explicit 9, and the raw frame keeps the 4 written into its bytes. The order is that
    // of the calls.
    EXPECT_EQ(sink.Frames(), (std::vector<Bytes>{Response(1, 0x80, 0xFE, {0xA5, 0x00}), Response(1, 0x80, 0x02, {0x00, 0x64}),
                                                 Response(9, 0x87, 0x05), Response(4, 0x80, 0xFE, {0x5A, 0x00})}));
}

TEST_F(SimQ1FaultTest, ALostLinkIsReportedAndCarriesNothingUntilRestored)
{
    panel->LoseLink();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(panel->Status().linkLost);
    // Pushed while the link is down: the driver gets nothing, but the log still records the
    // attempt as dropped.
    panel->PushNotice({0xA5, 0x00});
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(sink.Frames().empty());
    EXPECT_EQ(LogFrom(SimQ1Direction::ToDriver).back().verdict, SimQ1Verdict::Dropped);
    {
        // The sink's vectors are filled on the connection's receive thread, so reading them
        // directly needs its mutex.
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_EQ(sink.commandChannel, (std::vector<bool>{false}));
        EXPECT_EQ(sink.imageChannel, (std::vector<int32_t>{1}));
    }
    // Removes the reports of the loss, so the vectors checked next hold just those of the restored
    // link.
    sink.Clear();
    panel->RestoreLink();
    ASSERT_TRUE(Settle());
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_EQ(sink.commandChannel, (std::vector<bool>{true}));
        // 4 is the default connectionState of the settings, reported again in place of the 1 of
        // the break.
        EXPECT_EQ(sink.imageChannel, (std::vector<int32_t>{4}));
    }
    EXPECT_EQ(Acks({Request(0, 0x00)}), (std::vector<uint8_t>{0x80}));
}

TEST_F(SimQ1FaultTest, TheStateOutlivesTheLink)
{
    Bytes block = panel->Block(SimQ1Block::User);
    block[58] = 3;
    // Added before the link closes and not used up by the requests below, so it must still be
    // waiting after the reconnect.
    panel->AddFault(SimQ1Fault::Silent(0x08));
    ASSERT_EQ(Acks({Request(0, 0x00), Request(1, 0x76, block)}), (std::vector<uint8_t>{0x80, 0x80}));
    connection.Close();
    EXPECT_FALSE(panel->Status().linked);
    ASSERT_EQ(Connect(), 0);
    ASSERT_TRUE(Settle());
    sink.Clear();
    EXPECT_EQ(panel->Status().links, 2);
    // Numbers 0 and 1 were taken on the first link, and connecting again does not restart the
    // count.
    EXPECT_EQ(panel->Status().expectedSeqNo, 2);
    // The driver goes on at 2 without a handshake. The read is answered, while 0x08 meets the
    // fault set before the close and stays silent, so a single acknowledgement comes back.
    ASSERT_EQ(Acks({Request(2, 0x75), Request(3, 0x08)}), (std::vector<uint8_t>{0x80}));
    EXPECT_EQ(PayloadOf(sink.Frames()[0]), block);
}

} // namespace

} // namespace simq1
