// The simulated Corvo panel's acquisitions: the answers of each exposure
// command with their words, details and timing, the frames they stream (by
// the plan or by the user block), the finish notices, a sequence stopped by
// 4, and the fault plan shaping the answers and the frames.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/corvopanel/tests/SimCorvoFixture.h"

namespace simcorvo {

namespace {

/// One frame the driver side got: an answer or a notice.
struct Got {
    bool notice = false;
    int result = 0;  ///< answers: the result byte
    int command = 0;
    int detail = 0;  ///< answers: byte 11
    Bytes payload;
    bool operator==(const Got&) const = default;
};

// The default result 0x80 and detail 0 describe a plain successful answer, so a test spells out
// only what differs. The parameter order is not the field order of Got: the return line puts each
// value in its place.
Got Answer(int command, Bytes payload, int detail = 0, int result = 0x80)
{
    return {false, result, command, detail, std::move(payload)};
}
// Result and detail stay 0. Run() builds its notices here too, so the defaulted comparison of Got
// cannot fail on a field that a notice does not carry.
Got Notice(int command, Bytes payload) { return {true, 0, command, 0, std::move(payload)}; }

void PrintTo(const Got& g, std::ostream* os)
{
    *os << (g.notice ? "notice " : "answer ") << std::hex << g.command << " r" << g.result << " d" << g.detail
        << " [";
    // Without the cast a uint8_t would print as a character. The stream is still in hex from the
    // line above, so 0x64 shows as 64.
    for (uint8_t b : g.payload) *os << " " << static_cast<int>(b);
    *os << "]";
}

class SimCorvoAcquisitionTest : public SimCorvoFixture {
protected:
    void SetUp() override
    {
        SimCorvoFixture::SetUp();
        Lenient();
    }
    /// Sends request `command` with `payload`, lets 2 s pass; what came back.
    std::vector<Got> Run(uint8_t command, const Bytes& payload = {})
    {
        // Both records start empty, so what a test checks after a run belongs to that run alone.
        // The stop in the sequence test relies on it: it expects no frames although the run before
        // streamed at least 8.
        sink.Clear();
        panel->ClearLog();
        EXPECT_TRUE(Send(Request(m_seq++, command, payload)));
        // 20 steps of 100 ms make the 2 s. Whatever the panel sends later is missing from the
        // result.
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(Advance(100));
        std::vector<Got> out;
        for (const Bytes& f : sink.Frames()) {
            // The command channel's frames only: image data goes apart.
            if (f.size() < 12 || f[0] != 0x55 || f[1] != 0xAB) continue;
            // Byte 2 tells the two layouts apart. A notice has its command at byte 9 and its data
            // from byte 10 up to the last two bytes; an answer has result, command and detail at
            // 9, 10 and 11. The 12-byte minimum above keeps these reads in range: a 12-byte notice
            // gives an empty payload.
            if (f[2] == 0xA5)
                out.push_back(Notice(f[9], Bytes(f.begin() + 10, f.end() - 2)));
            else
                out.push_back(Answer(f[10], PayloadOf(f), f[11], f[9]));
        }
        return out;
    }
    // The image kinds in streaming order, read from the panel's own record because Run() drops
    // image data from the sink.
    std::vector<int> Kinds()
    {
        std::vector<int> kinds;
        for (const SimCorvoStreamedFrame& f : panel->StreamedFrames()) kinds.push_back(f.imageKind);
        return kinds;
    }
    // Changes the current plan rather than a fresh one, so fields set by an earlier call in the
    // same test stay in force.
    void Plan(const std::function<void(SimCorvoAcquisition&)>& change)
    {
        SimCorvoAcquisition plan = panel->Acquisition();
        change(plan);
        panel->SetAcquisition(plan);
    }
    // The same read, change and write for the user block. A failed ASSERT leaves only this helper:
    // the test is marked failed but runs on.
    void User(const std::function<void(SimCorvoFields&)>& change)
    {
        SimCorvoFields fields = panel->Fields(SimCorvoBlock::User);
        change(fields);
        ASSERT_TRUE(panel->SetFields(SimCorvoBlock::User, fields));
    }

    // Number of the next request. Run() and the tests that call Send themselves share it, so the
    // numbering goes on without a gap between them.
    uint8_t m_seq = 1;
};

// Data of the first answer to the commands that answer in stages; kEnabled follows in the second,
// there with detail 1.
const Bytes kProhibited{0xA5, 0x00};
const Bytes kEnabled{0x5A, 0x00};

TEST_F(SimCorvoAcquisitionTest, SingleAnswersItsDelayThenSendsItsFrames)
{
    Plan([](SimCorvoAcquisition& p) { p.delayMs = 1500; });
    // The answer carries the delay high byte first: 0x05DC is 5 * 256 + 220 = 1500 ms.
    EXPECT_EQ(Run(0x02), (std::vector<Got>{Answer(0x02, {0x05, 0xDC})}));
    EXPECT_EQ(Kinds(), (std::vector<int>{0x22}));
    // The delay of 1500 ms still holds. Each of the two frames now has a 0x11 before it, which
    // gives four entries, all streamed within the 2 s of the run.
    Plan([](SimCorvoAcquisition& p) { p.previewFirst = true; p.frames = 2; });
    Run(0x02);
    EXPECT_EQ(Kinds(), (std::vector<int>{0x11, 0x22, 0x11, 0x22}));
}

TEST_F(SimCorvoAcquisitionTest, PrepAnswersProhibitedThenEnabledWithoutFrames)
{
    EXPECT_EQ(Run(0x05), (std::vector<Got>{Answer(0x05, kProhibited), Answer(0x05, kEnabled, 1)}));
    EXPECT_TRUE(Kinds().empty());
}

// One row: the command, the three user block fields that choose its mode, and what must come of
// it, the image kinds in order and whether a 0xEB notice ends the acquisition.
struct ThreeCase {
    const char* name;
    uint8_t command;
    uint8_t trigger;
    uint8_t prepCap;
    uint8_t hwOffset;
    std::vector<int> kinds;
    bool finishNotice;
};

class SimCorvoThreeAnswersTest : public SimCorvoAcquisitionTest, public ::testing::WithParamInterface<ThreeCase> {};

TEST_P(SimCorvoThreeAnswersTest, AnswersThreeTimesThenStreamsTheFramesOfItsMode)
{
    const ThreeCase& c = GetParam();
    User([&](SimCorvoFields& f) {
        f.triggerMode = c.trigger;
        f.prepCapMode = c.prepCap;
        f.hwOffsetType = c.hwOffset;
    });
    // The third answer repeats the two bytes of the request, 0x00 0x64 (100). The vector
    // comparison checks order and count too, so an extra frame fails the test.
    std::vector<Got> expected{Answer(c.command, kProhibited), Answer(c.command, kEnabled, 1),
                              Answer(c.command, {0x00, 0x64})};
    // The notice names the command it ends; its last byte is the finish status, 0x80 unless the
    // plan's acq2Status says otherwise.
    if (c.finishNotice) expected.push_back(Notice(0xEB, {c.command, 0, 0x80}));
    EXPECT_EQ(Run(c.command, {0x00, 0x64}), expected);
    EXPECT_EQ(Kinds(), c.kinds);
}

// The pairs with equal trigger and prepCap show the effect of hwOffset: at 0 the other kinds
// accompany 0x22, at 1 or 2 only 0x22 is left. Command 0x06 ends without a notice.
const ThreeCase kThreeCases[] = {
    {"ClearAcqInFreeSync", 0x06, 5, 0, 0, {0x21, 0x22, 0x23}, false},
    {"ClearAcqWithPanelOffset", 0x06, 5, 0, 1, {0x22}, false},
    {"Acq2DarkFirst", 0x26, 3, 1, 0, {0x21, 0x22}, true},
    {"Acq2WithPanelOffset", 0x26, 3, 1, 2, {0x22}, true},
    {"PreExposureSoft", 0x29, 2, 0, 0, {0x22}, true},
};
// The row's name becomes part of the test name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Modes, SimCorvoThreeAnswersTest, ::testing::ValuesIn(kThreeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimCorvoAcquisitionTest, KindsOfThePlanAndTheFinishStatus)
{
    Plan([](SimCorvoAcquisition& p) {
        // Kinds given in the plan replace those of the mode and keep their order, here with 0x21
        // after 0x22.
        p.kinds = {0x22, 0x21};
        p.acq2Status = 0xB2;
    });
    const std::vector<Got> got = Run(0x26, {0x00, 0x64});
    // Stops the test here when nothing came, since back() on an empty vector is undefined.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), Notice(0xEB, {0x26, 0, 0xB2}));
    EXPECT_EQ(Kinds(), (std::vector<int>{0x22, 0x21}));
}

TEST_F(SimCorvoAcquisitionTest, SequenceStreamsItsCountOrUntilTheStop)
{
    Plan([](SimCorvoAcquisition& p) { p.sequenceIntervalMs = 200; });
    // The count is two bytes, high byte first. The end is reported under 0x04, the stop's command,
    // even when the sequence runs out by its count.
    EXPECT_EQ(Run(0x03, {0x00, 0x03}), (std::vector<Got>{Answer(0x03, {}), Notice(0xEB, {0x04})}));
    EXPECT_EQ(Kinds(), (std::vector<int>{0x22, 0x22, 0x22}));
    // Count 0: until the stop, which the panel reports.
    EXPECT_EQ(Run(0x03, {0x00, 0x00}), (std::vector<Got>{Answer(0x03, {})}));
    // At one frame per 200 ms, 2 s have room for about 10; the bound of 8 leaves slack for the
    // start.
    EXPECT_GE(Kinds().size(), 8u);
    // The sequence is still running from the run before. No frame after the stop shows that it
    // ended at once.
    EXPECT_EQ(Run(0x04), (std::vector<Got>{Answer(0x04, {}), Notice(0xEB, {0x04})}));
    EXPECT_TRUE(Kinds().empty());
    // A stop without a sequence has nothing to report.
    EXPECT_EQ(Run(0x04), (std::vector<Got>{Answer(0x04, {})}));
}

TEST_F(SimCorvoAcquisitionTest, OneByteAnswersAndTheHardwarePost)
{
    Plan([](SimCorvoAcquisition& p) {
        p.windowAnswer = 1;
        p.selfCaptureAnswer = 1;
        p.delayMs = 300;
    });
    EXPECT_EQ(Run(0x12), (std::vector<Got>{Answer(0x12, {0x01})}));
    EXPECT_EQ(Run(0x08, {1, 5, 0, 0, 0, 0}), (std::vector<Got>{Answer(0x08, {0x01})}));
    // Here the enabled answer comes first and with detail 0, unlike that of 0x05. The second holds
    // 0x012C = 300, the value of both the plan's delay and the request.
    EXPECT_EQ(Run(0x20, {0x01, 0x2C}), (std::vector<Got>{Answer(0x20, kEnabled), Answer(0x20, {0x01, 0x2C})}));
    EXPECT_EQ(Kinds(), (std::vector<int>{0x22}));
}

TEST_F(SimCorvoAcquisitionTest, TheFaultPlanShapesEachAnswerAndTheFrames)
{
    // One answer only.
    panel->AddFault(SimCorvoFault::Silent(0x26, 1));
    // Answers count from 0, so 1 is the second. The third is lost with it, which leaves 2 of the
    // usual 4 frames.
    EXPECT_EQ(Run(0x26, {0x00, 0x64}).size(), 2u); // the first answer and the finish notice
    // Any result byte, at the answer chosen: the rest of the request goes.
    panel->AddFault(SimCorvoFault::ResultByte(0x06, 0xB2, {}, 1));
    EXPECT_EQ(Run(0x06, {0x00, 0x64}),
              (std::vector<Got>{Answer(0x06, kProhibited), Answer(0x06, {}, 0, 0xB2)}));
    EXPECT_TRUE(Kinds().empty());
    // Without a position the fault takes the first answer, which is the only one of 0x02. The
    // frames go with it.
    panel->AddFault(SimCorvoFault::ResultByte(0x02, 0xC0));
    EXPECT_EQ(Run(0x02), (std::vector<Got>{Answer(0x02, {}, 0, 0xC0)}));
    EXPECT_TRUE(Kinds().empty());
    // Silent, and answers without frames.
    panel->AddFault(SimCorvoFault::Silent(0x05));
    EXPECT_TRUE(Run(0x05).empty());
    panel->AddFault(SimCorvoFault::NoFrames(0x02));
    EXPECT_EQ(Run(0x02).size(), 1u);
    EXPECT_TRUE(Kinds().empty());
    // Late: the answer goes after the 2 s of the run.
    panel->AddFault(SimCorvoFault::Late(0x12, 5000));
    // 5000 ms is beyond the run's 2 s, so nothing is seen yet.
    EXPECT_TRUE(Run(0x12).empty());
}

// --- Out-of-panel exposure ------------------------------------------------------------

struct SwitchCase {
    const char* name;
    // Second byte of the 0x08 request, after the 1 that switches on.
    uint8_t function;
    std::function<void(SimCorvoAcquisition&)> plan;
    std::vector<Got> answers; ///< to the switch-on
    bool on;                  ///< an Acq2 afterwards waits for its exposure
};

TEST_F(SimCorvoAcquisitionTest, SwitchesAnswerByFunctionAndArmTheAcq2)
{
    const SwitchCase cases[] = {
        {"UserExposureDone", 2, [](SimCorvoAcquisition&) {}, {Answer(0x08, {0})}, true},
        {"UserExposureNotDone", 2, [](SimCorvoAcquisition& p) { p.userExposureAnswer = 1; }, {Answer(0x08, {1})}, false},
        {"UserExposureRefused", 2, [](SimCorvoAcquisition& p) { p.userExposureResult = 0xC0; },
         {Answer(0x08, {}, 0, 0xC0)}, false},
        {"UserExposureSilent", 2, [](SimCorvoAcquisition& p) { p.userExposureSilent = true; }, {}, false},
        {"SelfCaptureDone", 5, [](SimCorvoAcquisition&) {}, {Answer(0x08, {0})}, true},
        {"SelfCaptureNotDone", 5, [](SimCorvoAcquisition& p) { p.selfCaptureAnswer = 1; }, {Answer(0x08, {1})}, false},
        {"SelfCaptureRefused", 5, [](SimCorvoAcquisition& p) { p.selfCaptureResult = 0xB2; },
         {Answer(0x08, {}, 0, 0xB2)}, false},
        {"SelfCaptureSilent", 5, [](SimCorvoAcquisition& p) { p.selfCaptureSilent = true; }, {}, false},
        // The other function leaves both as they are.
        {"AnotherFunction", 3, [](SimCorvoAcquisition&) {}, {Answer(0x08, {0})}, false},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one panel. An armed state would last into the next row, since no exposure
        // comes to end it.
        panel->Reset();
        Lenient();
        Plan([&](SimCorvoAcquisition& p) {
            c.plan(p);
            // With -1 the exposure never comes, so an armed Acq2 stops after its second answer.
            // Set after the row's own change, it holds for each row.
            p.outExposureAfterMs = -1;
        });
        EXPECT_EQ(Run(0x08, {1, c.function, 0, 0, 0, 0}), c.answers);
        const size_t acq2Answers = Run(0x26, {0x00, 0x64}).size();
        EXPECT_EQ(acq2Answers, c.on ? 2u : 4u) << "armed: no exposure comes; else three answers and the end";
    }
}

TEST_F(SimCorvoAcquisitionTest, AnArmedPanelRefusesTheSwitchOffAsBusyUntilItsAcquisitionEnds)
{
    Plan([](SimCorvoAcquisition& p) { p.outExposureAfterMs = 1000; });
    EXPECT_EQ(Run(0x08, {1, 5, 0, 0, 0, 0}), (std::vector<Got>{Answer(0x08, {0})}));
    sink.Clear();
    panel->ClearLog();
    // Sent by hand because Run() would let 2 s pass, and the switch-off has to arrive while the
    // panel still waits for its exposure.
    EXPECT_TRUE(Send(Request(m_seq++, 0x26, {0x00, 0x64})));
    EXPECT_TRUE(Advance(200));
    EXPECT_EQ(sink.Frames().size(), 2u);
    // Armed: the switch-off is refused, and the exposure still comes.
    EXPECT_TRUE(Send(Request(m_seq++, 0x08, {0, 5, 0, 0, 0, 0})));
    EXPECT_TRUE(Advance(100));
    ASSERT_EQ(sink.Frames().size(), 3u);
    EXPECT_EQ(sink.Frames()[2][9], 0x86);
    // 2 s in 5 ms steps. The step bounds how late an answer can be logged, hence the 1100 to 1105
    // ms accepted below.
    for (int i = 0; i < 400; ++i) EXPECT_TRUE(Advance(5));
    const std::vector<SimCorvoLogEntry> log = panel->Log();
    uint32_t requested = 0;
    std::vector<uint32_t> acq2Answers;
    for (const SimCorvoLogEntry& e : log) {
        // Leaves out the 0x08 exchange and the pushed notices, so that the three answers of 0x26
        // remain.
        if (e.command != 0x26 || e.push) continue;
        if (e.direction == SimCorvoDirection::FromDriver)
            requested = e.tick;
        else
            acq2Answers.push_back(e.tick);
    }
    ASSERT_EQ(acq2Answers.size(), 3u);
    // The exposure's answer: two frame gaps and the exposure's 1000 ms after the request.
    EXPECT_GE(acq2Answers[2] - requested, 1100u);
    EXPECT_LE(acq2Answers[2] - requested, 1105u);
    EXPECT_EQ(Kinds().size(), 1u);
    // Disarmed by its end: the switch-off goes.
    EXPECT_EQ(Run(0x08, {0, 5, 0, 0, 0, 0}), (std::vector<Got>{Answer(0x08, {0})}));
}

TEST_F(SimCorvoAcquisitionTest, TheLockIsAnsweredTwiceAndTheUnlockOnce)
{
    Plan([](SimCorvoAcquisition& p) { p.lockSecondAnswerMs = 700; });
    panel->ClearLog();
    EXPECT_TRUE(Send(Request(m_seq++, 0x32, {0x4E, 0x20, 0x00, 0x00})));
    // 200 steps of 5 ms are 1000 ms, enough for the second answer at 700 ms; the 5 ms step is also
    // the tolerance below.
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(Advance(5));
    const std::vector<SimCorvoLogEntry> log = panel->Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].payload, (Bytes{0x4E, 0x20, 0x00, 0x00})) << "the value bytes are kept in the log";
    EXPECT_EQ(log[1].result, 0x80);
    EXPECT_EQ(log[2].result, 0x80);
    EXPECT_GE(log[2].tick - log[1].tick, 695u);
    EXPECT_LE(log[2].tick - log[1].tick, 705u);
    EXPECT_EQ(Run(0x33), (std::vector<Got>{Answer(0x33, {})}));
    // A lock the panel cannot read.
    EXPECT_EQ(Run(0x32, {0x27, 0x10}), (std::vector<Got>{Answer(0x32, {}, 0, 0xC2)}));
    EXPECT_FALSE(panel->Violations().empty());
}

} // namespace

} // namespace simcorvo
