// The acquisitions, sleep and wake-up of the simulated Q2 panel: their
// answers and timing on the fake tick, their frames and finish pushes, the
// stop and window close, the heartbeat, and their faults.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/q2panel/tests/SimQ2Fixture.h"

namespace simq2 {

namespace {

Bytes Push(uint8_t seqNo, uint8_t command, const Bytes& payload)
{
    const size_t length = payload.size() + 3;
    Bytes frame(payload.size() + 12, 0);
    const uint8_t head[10] = {0x55, 0xAB, 0xA5, 0x00, 0x55, static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length), seqNo, 0x00, command};
    std::copy(std::begin(head), std::end(head), frame.begin());
    std::copy(payload.begin(), payload.end(), frame.begin() + 10);
    frame.back() = 0xAA;
    return frame;
}

// What the driver side got, in short: "A80:0264" an answer (result,
// command, payload), "P:EB 02 80" a push, "B22#0" / "E22#0" a control frame
// (begin or end, kind, frame number).
std::vector<std::string> Summary(const std::vector<Bytes>& frames)
{
    auto hex = [](const Bytes& bytes, size_t from, size_t to) {
        std::string out;
        char text[4];
        for (size_t i = from; i < to; ++i) {
            std::snprintf(text, sizeof text, "%02X", bytes[i]);
            out += text;
        }
        return out;
    };
    std::vector<std::string> out;
    for (const Bytes& f : frames) {
        if (f[0] == 0xBA) {
            out.push_back(std::string(f[16] == 1 ? "B" : "E") + hex(f, 19, 20) + "#" + std::to_string(f[20] | (f[21] << 8)));
        } else if (f[2] == 0xA5) {
            out.push_back("P" + hex(f, 9, 10) + ":" + hex(f, 10, f.size() - 2));
        } else {
            out.push_back("A" + hex(f, 9, 10) + ":" + hex(f, 10, 11) + "/" + hex(f, 11, 12) + ":" + hex(f, 12, f.size() - 2));
        }
    }
    return out;
}

class SimQ2AcquisitionTest : public SimQ2Fixture {
protected:
    void SetUp() override
    {
        SimQ2Fixture::SetUp();
        sink.keepOnlyControl = true;
        Exchange(Sync(0));
        sink.Clear();
    }
    std::vector<std::string> Got() { return Summary(sink.Frames()); }
    void SetInterval(uint16_t ms)
    {
        ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::Ram, 55, {static_cast<uint8_t>(ms), static_cast<uint8_t>(ms >> 8)}));
    }
};

TEST_F(SimQ2AcquisitionTest, SingleAnswersItsDelayThenSendsPreviewFullAndFinish)
{
    const auto frames = Exchange(Request(1, 0x02));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Hex("55 AB 00 00 55 00 07 01 00 80 02 00 00 64 00 AA"));
    ASSERT_TRUE(Advance(99));
    EXPECT_EQ(sink.Frames().size(), 1u);
    EXPECT_TRUE(panel->Status().acquiring);
    ASSERT_TRUE(Advance(1));
    EXPECT_EQ(Got(), (std::vector<std::string>{"A80:02/00:0064", "B11#0", "E11#0", "B22#0", "E22#0", "PEB:0280"}));
    EXPECT_EQ(sink.Frames().back(), Push(0, 0xEB, {0x02, 0x80}));
    const auto streamed = panel->StreamedFrames();
    ASSERT_EQ(streamed.size(), 2u);
    EXPECT_EQ(streamed[0].imageId, streamed[1].imageId);
    const SimQ2Geometry g = panel->Geometry();
    EXPECT_EQ(sink.otherFrames, static_cast<size_t>(g.packetCount + g.previewPacketCount));
    EXPECT_FALSE(panel->Status().acquiring);
}

TEST_F(SimQ2AcquisitionTest, PrepAnswersProhibitThenEnable)
{
    SimQ2Settings settings = panel->Settings();
    settings.exposureReadyMs = 50;
    panel->SetSettings(settings);
    Exchange(Request(1, 0x05));
    EXPECT_EQ(Got(), (std::vector<std::string>{"A80:05/00:A500"}));
    ASSERT_TRUE(Advance(50));
    EXPECT_EQ(Got(), (std::vector<std::string>{"A80:05/00:A500", "A80:05/00:5A00"}));
    ASSERT_TRUE(Advance(100000));
    EXPECT_EQ(sink.Frames().size(), 2u);
}

// A timed exchange: command, its delay, and the finish byte.
struct TimedCase {
    const char* name;
    uint8_t command;
    uint16_t delay;
};
void PrintTo(const TimedCase& c, std::ostream* os) { *os << c.name; }

class SimQ2TimedTest : public SimQ2AcquisitionTest, public ::testing::WithParamInterface<TimedCase> {};

TEST_P(SimQ2TimedTest, ProhibitEnableThenTheDelayFramesAndFinish)
{
    const TimedCase& c = GetParam();
    SimQ2Settings settings = panel->Settings();
    settings.exposureReadyMs = 50;
    panel->SetSettings(settings);
    char cmd[3];
    std::snprintf(cmd, sizeof cmd, "%02X", c.command);
    char delay[5];
    std::snprintf(delay, sizeof delay, "%04X", c.delay);
    const std::string answer = std::string("A80:") + cmd + "/";

    Exchange(Request(1, c.command, {static_cast<uint8_t>(c.delay >> 8), static_cast<uint8_t>(c.delay)}));
    EXPECT_EQ(Got(), (std::vector<std::string>{answer + "00:A500"}));
    ASSERT_TRUE(Advance(50));
    EXPECT_EQ(Got(), (std::vector<std::string>{answer + "00:A500", answer + "01:5A00"}));
    ASSERT_TRUE(Advance(c.delay - 1));
    EXPECT_EQ(sink.Frames().size(), 2u);
    ASSERT_TRUE(Advance(1));
    EXPECT_EQ(Got(), (std::vector<std::string>{answer + "00:A500", answer + "01:5A00", answer + "00:" + delay, "B11#0",
                                               "E11#0", "B22#0", "E22#0", std::string("PEB:") + cmd + "80"}));
}

INSTANTIATE_TEST_SUITE_P(Commands, SimQ2TimedTest,
                         ::testing::Values(TimedCase{"PrepSingleTime", 0x06, 400}, TimedCase{"Acq2", 0x26, 300},
                                           TimedCase{"Acq2PreExposure", 0x29, 200}),
                         [](const ::testing::TestParamInfo<TimedCase>& info) { return std::string(info.param.name); });

// The images the driver counts on from the panel's answers: a successful
// answer to SINGLE, PREP_SINGLE_TIME, ACQ2 or ACQ2_PREEXP announces two (a
// preview and the full frame), unless it is the exposure prohibit (A5 00) or
// the enable (5A 00 with sub-status 1); any other answer none.
int32_t AnnouncedImages(const std::vector<Bytes>& frames)
{
    int32_t images = 0;
    for (const Bytes& f : frames) {
        if (f.size() < 14 || f[0] != 0x55 || f[2] == 0xA5 || f[9] != 0x80) continue;
        const uint8_t command = f[10];
        if (command != 0x02 && command != 0x06 && command != 0x26 && command != 0x29) continue;
        const size_t payload = f.size() - 14;
        const uint16_t value = payload >= 2 ? static_cast<uint16_t>(f[12] << 8 | f[13]) : 0;
        if (value == 0xA500 || (value == 0x5A00 && f[11] == 1)) continue;
        images += 2;
    }
    return images;
}

// One capture, with the panel's previews on or off: what its answers
// announce and the frames it sends.
struct CaptureCase {
    const char* name;
    uint8_t command;
    Bytes payload;
    bool previews;
    int32_t announced;
    std::vector<uint8_t> kinds; ///< the image kinds of the frames sent, in order
};
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class SimQ2CaptureImagesTest : public SimQ2AcquisitionTest, public ::testing::WithParamInterface<CaptureCase> {};

// Every image an answer announces is sent, previews on or off: a driver
// that counts them never waits for one that is not coming.
TEST_P(SimQ2CaptureImagesTest, SendsTheImagesItsAnswersAnnounce)
{
    const CaptureCase& c = GetParam();
    SimQ2Settings settings = panel->Settings();
    settings.sendPreview = c.previews;
    panel->SetSettings(settings);
    SetInterval(100);
    Exchange(Request(1, c.command, c.payload));
    ASSERT_TRUE(Advance(10000));
    EXPECT_EQ(AnnouncedImages(sink.Frames()), c.announced);
    std::vector<uint8_t> kinds;
    uint32_t imageId = 0;
    for (const SimQ2StreamedFrame& f : panel->StreamedFrames()) {
        kinds.push_back(f.imageKind);
        EXPECT_TRUE(f.intact);
        if (c.announced == 0) continue;
        if (imageId == 0) imageId = f.imageId;
        EXPECT_EQ(f.imageId, imageId) << "one exposure";
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_FALSE(panel->Status().acquiring);
    EXPECT_EQ(panel->Violations(), std::vector<std::string>{});
}

const std::vector<uint8_t> kPreviewAndFull = {0x11, 0x22};

INSTANTIATE_TEST_SUITE_P(
    Captures, SimQ2CaptureImagesTest,
    ::testing::Values(CaptureCase{"Single", 0x02, {}, true, 2, kPreviewAndFull},
                      CaptureCase{"SingleWithoutPreviews", 0x02, {}, false, 2, kPreviewAndFull},
                      CaptureCase{"PrepSingleTime", 0x06, {0x03, 0xE8}, true, 2, kPreviewAndFull},
                      CaptureCase{"PrepSingleTimeWithoutPreviews", 0x06, {0x03, 0xE8}, false, 2, kPreviewAndFull},
                      CaptureCase{"Acq2", 0x26, {0x01, 0x2C}, true, 2, kPreviewAndFull},
                      CaptureCase{"Acq2WithoutPreviews", 0x26, {0x01, 0x2C}, false, 2, kPreviewAndFull},
                      CaptureCase{"Acq2PreExposure", 0x29, {0x00, 0xC8}, true, 2, kPreviewAndFull},
                      CaptureCase{"Acq2PreExposureWithoutPreviews", 0x29, {0x00, 0xC8}, false, 2, kPreviewAndFull},
                      CaptureCase{"PreOffsetCapture", 0x25, {}, true, 0, kPreviewAndFull},
                      CaptureCase{"PreOffsetCaptureWithoutPreviews", 0x25, {}, false, 0, {0x22}},
                      CaptureCase{"Sequence", 0x03, {0x00, 0x02}, true, 0, {0x22, 0x22}},
                      CaptureCase{"SequenceWithoutPreviews", 0x03, {0x00, 0x02}, false, 0, {0x22, 0x22}}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

TEST_F(SimQ2AcquisitionTest, ASequenceStreamsItsFramesAtTheIntervalThenFinishes)
{
    SetInterval(200);
    Exchange(Request(1, 0x03, {0x00, 0x05}));
    EXPECT_EQ(Got(), (std::vector<std::string>{"A80:03/00:"}));
    // The first frame needs its exposure and read-out after the answer.
    ASSERT_TRUE(Advance(99));
    EXPECT_TRUE(panel->StreamedFrames().empty());
    ASSERT_TRUE(Advance(1));
    EXPECT_EQ(Got(), (std::vector<std::string>{"A80:03/00:", "B22#0", "E22#0"}));
    ASSERT_TRUE(Advance(199));
    EXPECT_EQ(panel->StreamedFrames().size(), 1u);
    ASSERT_TRUE(Advance(1));
    EXPECT_EQ(panel->StreamedFrames().size(), 2u);
    ASSERT_TRUE(Advance(600));
    const auto got = Got();
    ASSERT_EQ(got.size(), 1u + 5 * 2 + 1);
    EXPECT_EQ(got[9], "B22#4");
    EXPECT_EQ(got.back(), "PEB:0480");
    EXPECT_EQ(panel->StreamedFrames().size(), 5u);
}

TEST_F(SimQ2AcquisitionTest, StopEndsASequenceWithoutItsFinish)
{
    SetInterval(100);
    Exchange(Request(1, 0x03, {0x00, 0x00})); // until stopped
    ASSERT_TRUE(Advance(400));
    EXPECT_EQ(panel->StreamedFrames().size(), 4u);
    sink.Clear();
    EXPECT_EQ(Summary(Exchange(Request(2, 0x04))), (std::vector<std::string>{"A80:04/00:"}));
    ASSERT_TRUE(Advance(10000));
    EXPECT_EQ(sink.Frames().size(), 1u);
    EXPECT_EQ(panel->StreamedFrames().size(), 4u);
    EXPECT_FALSE(panel->Status().acquiring);
}

TEST_F(SimQ2AcquisitionTest, ClosingTheWindowDropsThePendingExposure)
{
    Exchange(Request(1, 0x02));
    sink.Clear();
    EXPECT_EQ(Summary(Exchange(Request(2, 0x12))), (std::vector<std::string>{"A80:12/00:00"}));
    ASSERT_TRUE(Advance(1000));
    EXPECT_EQ(sink.Frames().size(), 1u);
    EXPECT_TRUE(panel->StreamedFrames().empty());

    SimQ2Settings settings = panel->Settings();
    settings.windowCloseFails = true;
    panel->SetSettings(settings);
    sink.Clear();
    Exchange(Request(3, 0x02));
    EXPECT_EQ(Summary(Exchange(Request(4, 0x12))), (std::vector<std::string>{"A80:02/00:0064", "A80:12/00:01"}));
    ASSERT_TRUE(Advance(100));
    EXPECT_EQ(panel->StreamedFrames().size(), 2u);
}

TEST_F(SimQ2AcquisitionTest, SleepAndWakeUpAnswerTwiceAndChangeThePanelsState)
{
    SimQ2Settings settings = panel->Settings();
    settings.sleepTransitionMs = 1000;
    panel->SetSettings(settings);
    Exchange(Request(1, 0x0A));
    EXPECT_EQ(Got(), (std::vector<std::string>{"A80:0A/00:1A"}));
    EXPECT_FALSE(panel->Status().asleep);
    ASSERT_TRUE(Advance(1000));
    EXPECT_EQ(Got(), (std::vector<std::string>{"A80:0A/00:1A", "A80:0A/00:A1"}));
    EXPECT_TRUE(panel->Status().asleep);
    sink.Clear();
    EXPECT_EQ(Summary(Exchange(Request(2, 0x65, {1, 0x63}))), (std::vector<std::string>{"A80:65/00:0163640000000101"}));

    sink.Clear();
    Exchange(Request(3, 0x0B));
    ASSERT_TRUE(Advance(1000));
    EXPECT_EQ(Got(), (std::vector<std::string>{"A80:0B/00:1A", "A80:0B/00:A1"}));
    EXPECT_FALSE(panel->Status().asleep);
}

TEST_F(SimQ2AcquisitionTest, TheSleepNoticeComesWithItsTwoAnswers)
{
    panel->PushSleepNotice(true);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Got(), (std::vector<std::string>{"P0A:1A", "A80:0A/00:1A", "A80:0A/00:A1"}));
    EXPECT_TRUE(panel->Status().asleep);
    sink.Clear();
    panel->PushSleepNotice(false);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Got(), (std::vector<std::string>{"P0A:1A"}));
}

TEST_F(SimQ2AcquisitionTest, TheHeartbeatCarriesThePowerRecordWithTheSleepState)
{
    SimQ2Settings settings = panel->Settings();
    settings.heartbeatMs = 1000;
    settings.powerRecord = {0x32, 0x01, 0x01, 0x00, 0x00, 0x00};
    panel->SetSettings(settings);
    ASSERT_TRUE(Advance(999));
    EXPECT_TRUE(sink.Frames().empty());
    ASSERT_TRUE(Advance(1));
    ASSERT_TRUE(Advance(1000));
    const auto got = Got();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "P30:63320101000000");
    EXPECT_EQ(got[1], "P30:63320101000000");
    panel->PushPowerRecord({0xFF, 0x00, 0x00, 0x01, 0x01, 0x01});
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Got().back(), "P30:63FF0000010101");
    settings.heartbeatMs = 0;
    panel->SetSettings(settings);
    sink.Clear();
    ASSERT_TRUE(Advance(5000));
    EXPECT_TRUE(sink.Frames().empty());
}

// A fault on an acquisition and what the driver then gets.
struct AcqFaultCase {
    const char* name;
    std::vector<SimQ2Fault> faults;
    Bytes request;
    std::vector<std::string> expected;
};
void PrintTo(const AcqFaultCase& c, std::ostream* os) { *os << c.name; }

class SimQ2AcquisitionFaultTest : public SimQ2AcquisitionTest, public ::testing::WithParamInterface<AcqFaultCase> {};

TEST_P(SimQ2AcquisitionFaultTest, TheAcquisitionFailsAsTheFaultSays)
{
    for (const SimQ2Fault& fault : GetParam().faults) panel->AddFault(fault);
    Exchange(GetParam().request);
    ASSERT_TRUE(Advance(60000));
    EXPECT_EQ(Got(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimQ2AcquisitionFaultTest,
    ::testing::Values(
        AcqFaultCase{"SingleAnsweredB2", {SimQ2Fault::ResultByte(0x02, 0xB2)}, Request(1, 0x02), {"AB2:02/00:"}},
        AcqFaultCase{"SingleWithoutFrames",
                     {SimQ2Fault::NoFrames(0x02), SimQ2Fault::NoPushes(0x02)},
                     Request(1, 0x02),
                     {"A80:02/00:0064"}},
        AcqFaultCase{"SingleFramesWithoutFinish",
                     {SimQ2Fault::NoPushes(0x02)},
                     Request(1, 0x02),
                     {"A80:02/00:0064", "B11#0", "E11#0", "B22#0", "E22#0"}},
        AcqFaultCase{"SilentSingle", {SimQ2Fault::Silent(0x02)}, Request(1, 0x02),
                     {"B11#0", "E11#0", "B22#0", "E22#0", "PEB:0280"}},
        AcqFaultCase{"SleepAnswersOnce", {SimQ2Fault::Silent(0x0A, 1)}, Request(1, 0x0A), {"A80:0A/00:1A"}},
        AcqFaultCase{"Acq2FailsAtItsFinalAnswer",
                     {SimQ2Fault::ResultByte(0x26, 0x8B, {}, 2)},
                     Request(1, 0x26, {0x00, 0x64}),
                     {"A80:26/00:A500", "A80:26/01:5A00", "A8B:26/00:"}},
        AcqFaultCase{"SequenceWithoutFrames",
                     {SimQ2Fault::NoFrames(0x03)},
                     Request(1, 0x03, {0x00, 0x03}),
                     {"A80:03/00:", "PEB:0480"}}),
    [](const ::testing::TestParamInfo<AcqFaultCase>& info) { return std::string(info.param.name); });

TEST_F(SimQ2AcquisitionTest, AnAckPacedSequenceGoesAsFastAsTheDriverEchoes)
{
    SimQ2Settings settings = panel->Settings();
    settings.ackPaced = true;
    panel->SetSettings(settings);
    SetInterval(0);
    sink.onFrame = [this](const Bytes& frame) {
        if (frame[0] != 0xBA) return;
        Bytes ack = frame;
        ack[23] = 1;
        connection.SendImageChannel(ack.data(), static_cast<uint16_t>(ack.size()));
    };
    Exchange(Request(1, 0x03, {0x00, 0x04}));
    ASSERT_TRUE(Advance(panel->Settings().sequenceStartMs));
    EXPECT_EQ(panel->StreamedFrames().size(), 4u); // no further tick passed: each went on its echo
    EXPECT_EQ(Got().back(), "PEB:0480");
    EXPECT_EQ(panel->Acks().size(), 8u);
    EXPECT_TRUE(panel->Violations().empty());
}

} // namespace

TEST_F(SimQ2AcquisitionTest, AContinuousModePanelExposesUntilStoppedWhateverTheCount)
{
    SimQ2Identity identity = panel->Identity();
    identity.productNo = 61;
    ASSERT_TRUE(panel->SetIdentity(identity));
    ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::Ram, 134, {0x81}));
    SetInterval(100);
    Exchange(Request(1, 0x03, {0x00, 0x01}));
    ASSERT_TRUE(Advance(300));
    EXPECT_EQ(panel->StreamedFrames().size(), 3u);
    EXPECT_TRUE(panel->Status().acquiring);
    sink.Clear();
    EXPECT_EQ(Summary(Exchange(Request(2, 0x04))), (std::vector<std::string>{"A80:04/00:"}));
    ASSERT_TRUE(Advance(1000));
    EXPECT_EQ(panel->StreamedFrames().size(), 3u);
    EXPECT_FALSE(panel->Status().acquiring);
}

} // namespace simq2
