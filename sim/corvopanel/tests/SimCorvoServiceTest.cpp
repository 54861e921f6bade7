// The Corvo panel's service answers on the wire: the sync box (39), the auto
// sleep switch (8, sub-function 3) as the read-out shows it, the stored-image
// list (234 [1]), the template list of a kind without files (230 [1]), the
// pre-offset template run (49) with its busy notices and their timing, and
// the power-off (25), after which the panel answers nothing unless it stays.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/corvopanel/tests/SimCorvoFixture.h"

namespace simcorvo {

namespace service {

class SimCorvoServiceTest : public SimCorvoFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first. Lenient mode then lets Ask send number 9 with every request
        // without being refused for its sequence.
        SimCorvoFixture::SetUp();
        Lenient();
    }
    // Reads the present readings, edits the copy and writes it back, so readings set by an earlier
    // Change stay in force.
    void Change(const std::function<void(SimCorvoReadings&)>& change)
    {
        SimCorvoReadings r = panel->Readings();
        change(r);
        panel->SetReadings(r);
    }
    /// The frames the driver side got for one request.
    std::vector<Bytes> Ask(uint8_t command, const Bytes& payload)
    {
        // Emptying the sink here also makes later sink.Frames() counts start at this request,
        // which the timed tests below rely on.
        sink.Clear();
        return Exchange(Request(9, command, payload));
    }
    /// The notice a frame is: its command and payload.
    static Bytes NoticeOf(const Bytes& frame) { return Bytes(frame.begin() + 9, frame.end() - 2); }
};

struct AnswerCase {
    const char* name;
    uint8_t command;
    Bytes request;
    uint8_t result;
    Bytes answer;
    // Whether the panel must have recorded a violation, compared in both directions.
    bool violation;
};

class SimCorvoServiceAnswers : public SimCorvoServiceTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SimCorvoServiceAnswers, AnswerAsTheReadingsSay)
{
    const AnswerCase& c = GetParam();
    // Numbers go out low byte first: 0x64636261 becomes 61 62 63 64 and 0x0102 becomes 02 01,
    // followed by 07. Each image thus takes seven bytes after the answer's first three.
    Change([](SimCorvoReadings& r) { r.storedImages = {{0x64636261, 0x0102, 7}, {5, 0, 255}}; });
    const std::vector<Bytes> frames = Ask(c.command, c.request);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][9], c.result);
    EXPECT_EQ(PayloadOf(frames[0]), c.answer);
    EXPECT_EQ(!panel->Violations().empty(), c.violation);
}

// In these rows a refusal is 0xC2 with no data and a recorded violation. The sync box rows differ
// by one byte: a 01 in front is accepted, a 01 at the end or a missing byte is not.
const AnswerCase kAnswers[] = {
    {"SyncboxRequest", 0x27, Bytes(9, 0), 0x80, Hex("00"), false},
    {"SyncboxRelease", 0x27, Hex("01 00 00 00 00 00 00 00 00"), 0x80, Hex("00"), false},
    {"SyncboxShort", 0x27, Bytes(8, 0), 0xC2, {}, true},
    {"SyncboxNotZero", 0x27, Hex("00 00 00 00 00 00 00 00 01"), 0xC2, {}, true},
    {"AutoSleepOn", 0x08, Hex("01 03 00 00 00 00"), 0x80, Hex("00"), false},
    {"AutoSleepShort", 0x08, Hex("01 03 00 00 00"), 0xC2, {}, true},
    {"StoredImageList", 0xEA, Hex("01 03"), 0x80,
     Hex("01 02 00 61 62 63 64 02 01 07 05 00 00 00 00 00 FF"), false},
    {"UploadStop", 0xEA, Hex("03 00"), 0x80, {}, false},
    {"StoredImagesUnknownOperation", 0xEA, Hex("05 00"), 0xC2, {}, true},
    {"LagTemplateList", 0xE6, Hex("01 05 00"), 0x80, Hex("01 05 00 00 00"), false},
    {"PreOffsetTemplateMalformed", 0x31, Hex("02 00"), 0xC2, {}, true},
};

INSTANTIATE_TEST_SUITE_P(Service, SimCorvoServiceAnswers, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimCorvoServiceTest, TheSyncBoxHeldElsewhereIsAnsweredOne)
{
    Change([](SimCorvoReadings& r) { r.syncboxAnswer = 1; });
    const std::vector<Bytes> frames = Ask(0x27, Bytes(9, 0));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(PayloadOf(frames[0]), Hex("01"));
}

TEST_F(SimCorvoServiceTest, TheAutoSleepSwitchShowsInTheReadout)
{
    // On comes first, so the second pass shows that the switch is cleared again and not merely
    // left at its starting value.
    for (const uint8_t on : {1, 0}) {
        Ask(0x08, Bytes{on, 3, 0, 0, 0, 0});
        EXPECT_EQ(panel->Readings().statusReadout[3], on);
        const std::vector<Bytes> readout = Ask(0x09, Hex("01 01 00 00"));
        ASSERT_EQ(readout.size(), 1u);
        // The payload has two bytes before the read-out, so entry 3 of statusReadout is found at
        // index 5.
        EXPECT_EQ(PayloadOf(readout[0])[2 + 3], on);
    }
}

TEST_F(SimCorvoServiceTest, ThePreOffsetRunReportsItsPhasesAfterTheAnswer)
{
    struct Case {
        uint8_t outcome;
        Bytes end;
    };
    // With outcome 0 the end notice is EB EC 00 alone; another outcome such as 0xC4 is appended as
    // a fourth byte.
    for (const Case& c : {Case{0, Hex("EB EC 00")}, Case{0xC4, Hex("EB EC 00 C4")}}) {
        Change([&](SimCorvoReadings& r) {
            r.preOffsetDoneAfterMs = 2000;
            r.preOffsetOutcome = c.outcome;
        });
        const std::vector<Bytes> first = Ask(0x31, Hex("01 00"));
        // The answer and the start notice both arrive before the clock is advanced.
        ASSERT_EQ(first.size(), 2u);
        EXPECT_EQ(first[0][9], 0x80);
        EXPECT_EQ(NoticeOf(first[1]), Hex("EB EC 01"));
        // 1990 ms is still short of the 2000 set above, so no third frame may have come; the next
        // 10 ms reach it exactly.
        ASSERT_TRUE(Advance(1990));
        EXPECT_EQ(sink.Frames().size(), 2u);
        ASSERT_TRUE(Advance(10));
        ASSERT_EQ(sink.Frames().size(), 3u);
        EXPECT_EQ(NoticeOf(sink.Frames()[2]), c.end);
    }
}

TEST_F(SimCorvoServiceTest, APreOffsetRunWithoutItsEndOrWithoutNotices)
{
    Change([](SimCorvoReadings& r) { r.preOffsetDoneAfterMs = -1; });
    EXPECT_EQ(Ask(0x31, Hex("01 00")).size(), 2u);
    // With -1 the end notice never comes, here checked over 100 simulated seconds.
    ASSERT_TRUE(Advance(100000));
    EXPECT_EQ(sink.Frames().size(), 2u);
    // Without pushes the start notice is gone too, which leaves the answer alone.
    Change([](SimCorvoReadings& r) { r.preOffsetPushes = false; });
    EXPECT_EQ(Ask(0x31, Hex("01 00")).size(), 1u);
}

TEST_F(SimCorvoServiceTest, AfterThePowerOffThePanelAnswersNothingUnlessItStays)
{
    for (const bool stays : {false, true}) {
        SCOPED_TRACE(stays);
        // The first pass leaves the panel switched off, so it is reset before the second one.
        panel->Reset();
        Lenient();
        Change([&](SimCorvoReadings& r) { r.powerOffStays = stays; });
        const std::vector<Bytes> off = Ask(0x19, {});
        ASSERT_EQ(off.size(), 1u);
        EXPECT_EQ(off[0][9], 0x80);
        EXPECT_EQ(Ask(0x78, {}).size(), stays ? 1u : 0u);
        EXPECT_EQ(Ask(0x27, Bytes(9, 0)).size(), stays ? 1u : 0u);
    }
}

} // namespace service

} // namespace simcorvo
