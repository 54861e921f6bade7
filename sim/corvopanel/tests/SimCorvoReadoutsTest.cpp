// The Corvo panel's read-outs as its answers carry them: the hardware
// function read-out (9), the clock read and set (13), the shock thresholds
// (21), the frames it holds (105), temperature (120), humidity (121) and the
// hardware template files (230), each from SimCorvoReadings.
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/WallClock.h"
#include "sim/corvopanel/tests/SimCorvoFixture.h"

namespace simcorvo {

namespace readouts {

class SimCorvoReadoutsTest : public SimCorvoFixture {
protected:
    void SetUp() override
    {
        SimCorvoFixture::SetUp();
        Lenient();
        SimCorvoReadings r;
        // Two marked bytes, the third and the last of 64, show in the answer that the read-out is
        // neither shifted nor cut.
        r.statusReadout.assign(64, 0);
        r.statusReadout[2] = 0x11;
        r.statusReadout[63] = 0x3F;
        // 30 February 2021, 12:34:56 (0x07E5 is 2021). No calendar yields this date, so the answer
        // can match only if the bytes are passed on as they stand.
        r.clockFixed = {0x07, 0xE5, 2, 30, 12, 34, 56};
        r.shockWords = {1, 2, 3, 0x0150, 0x0260, 6, 7, 8};
        r.gSensorEnable = 1;
        r.temperature1 = 2512;
        // Goes out as a 16-bit two's complement word: 65536 - 150 = 65386, or FF 6A in the answer.
        r.temperature2 = -150;
        r.humidity = 0x0FA0;
        // In use, selected index, count and readiness. The gain files are ready; the defect files
        // below are not, which brings the result C4 when one is selected or turned on.
        r.gain = {1, 0, 2, true};
        r.defect = {0, 1, 3, false};
        r.heldFrames = 2;
        panel->SetReadings(r);
    }
    /// The payload of the one answer to `command` with `payload`, after its
    /// result byte was checked to be 0x80.
    Bytes PayloadTo(uint8_t command, const Bytes& payload = {})
    {
        sink.Clear();
        const auto frames = Exchange(Request(9, command, payload));
        EXPECT_EQ(frames.size(), 1u);
        // EXPECT_EQ lets the function go on, so an absent answer must end it here, before
        // frames[0] is read.
        if (frames.empty()) return {};
        EXPECT_EQ(frames[0][9], 0x80) << int(command);
        return PayloadOf(frames[0]);
    }
};

struct ReadoutCase {
    const char* name;
    uint8_t command;
    Bytes request;
    Bytes answer;
};

class SimCorvoReadoutTable : public SimCorvoReadoutsTest, public ::testing::WithParamInterface<ReadoutCase> {};

TEST_P(SimCorvoReadoutTable, AnswersFromTheReadings)
{
    const ReadoutCase& c = GetParam();
    EXPECT_EQ(Hex(fpdtest::ToHex(PayloadTo(c.command, c.request))), c.answer);
    EXPECT_TRUE(panel->Violations().empty());
}

Bytes StatusAnswer()
{
    // Repeats the two marked bytes from SetUp; change both places together.
    Bytes out{1, 1};
    Bytes readout(64, 0);
    readout[2] = 0x11;
    readout[63] = 0x3F;
    out.insert(out.end(), readout.begin(), readout.end());
    return out;
}

// Each row runs in a fixture of its own with fresh readings, so selecting a file in one row does
// not show in another. File 5 is answered B2 because the gain list has only files 0 and 1.
const ReadoutCase kReadoutCases[] = {
    {"Status", 0x09, Hex("01 01 00 00"), StatusAnswer()},
    {"ClockFixed", 0x0D, Bytes(7, 0), Hex("FF 07 E5 02 1E 0C 22 38")},
    {"ShockThresholds", 0x15, {}, Hex("00 01 00 02 00 03 01 50 02 60 00 06 00 07 00 08 01")},
    {"HeldFrames", 0x69, Bytes(16, 0), Hex("02")},
    {"Temperature", 0x78, {}, Hex("09 D0 FF 6A")},
    {"Humidity", 0x79, {}, Hex("0F A0")},
    {"GainList", 0xE6, Hex("01 02 00"), TemplateListAnswer(2, 1, 0, 2)},
    {"DefectList", 0xE6, Hex("01 04 00"), TemplateListAnswer(4, 0, 1, 3)},
    {"SelectGainFile1", 0xE6, Hex("03 02 01"), Hex("03 02 80 01")},
    {"SelectMissingGainFile", 0xE6, Hex("03 02 05"), Hex("03 02 B2 05")},
    {"SelectDefectNotReady", 0xE6, Hex("03 04 00"), Hex("03 04 C4 00")},
    {"TurnOnGain", 0xE6, Hex("04 02 01"), Hex("04 02 80 00")},
    {"TurnOnDefectNotReady", 0xE6, Hex("04 04 01"), Hex("04 04 C4 01")},
};

INSTANTIATE_TEST_SUITE_P(Readouts, SimCorvoReadoutTable, ::testing::ValuesIn(kReadoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimCorvoReadoutsTest, ASelectedFileIsListedAsValid)
{
    PayloadTo(0xE6, Hex("03 02 01"));
    EXPECT_EQ(PayloadTo(0xE6, Hex("01 02 00")), TemplateListAnswer(2, 1, 1, 2));
    EXPECT_EQ(panel->Readings().gain.validIndex, 1);
}

TEST_F(SimCorvoReadoutsTest, AClockSetMovesTheReadClockAndFailsWhenTheClockDoes)
{
    // Holds the clock still, so the time worked out here and the time the panel answers with
    // cannot drift apart.
    platform::FakeWallClock::Set(1700000000);
    std::tm local{};
    const std::time_t now = platform::WallClockNow();
    localtime_r(&now, &local);
    // One hour ahead of the computer's local time.
    const int hour = (local.tm_hour + 1) % 24;
    const Bytes set = {static_cast<uint8_t>((local.tm_year + 1900) >> 8), static_cast<uint8_t>(local.tm_year + 1900),
                       static_cast<uint8_t>(local.tm_mon + 1), static_cast<uint8_t>(local.tm_mday),
                       static_cast<uint8_t>(hour), static_cast<uint8_t>(local.tm_min),
                       static_cast<uint8_t>(local.tm_sec)};
    EXPECT_EQ(PayloadTo(0x0D, set), Hex("80 00"));
    const SimCorvoReadings r = panel->Readings();
    EXPECT_TRUE(r.clockFixed.empty());
    // At 23 h the wrapped hour is 0 on the same date, which is 23 hours back instead of one ahead:
    // 3600 - 86400 = -82800.
    EXPECT_EQ(r.clockAheadSeconds, local.tm_hour == 23 ? 3600 - 86400 : 3600);
    const Bytes read = PayloadTo(0x0D, Bytes(7, 0));
    ASSERT_EQ(read.size(), 8u);
    // The answer starts with a result byte, so its hour is at index 5 and that of the request at
    // 4. Hour, minute and second are compared.
    EXPECT_EQ(Bytes(read.begin() + 5, read.end()), Bytes(set.begin() + 4, set.end()));

    SimCorvoReadings failing = r;
    failing.clockFails = true;
    panel->SetReadings(failing);
    // A failed read keeps its full length, the result B2 and seven zero bytes, while a failed set
    // is answered in two bytes.
    EXPECT_EQ(PayloadTo(0x0D, Bytes(7, 0)), Hex("B2 00 00 00 00 00 00 00"));
    EXPECT_EQ(PayloadTo(0x0D, set), Hex("B2 00"));
    // The fake clock is set for the whole process, so it has to be switched off before other tests
    // run.
    platform::FakeWallClock::Disable();
}

} // namespace readouts

} // namespace simcorvo
