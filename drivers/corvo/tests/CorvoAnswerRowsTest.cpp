// The decoding of successful answers by their command, on answers of the
// strict simulated panel: the exposure delay, the panel clock against the
// computer's local time, the read-outs (humidity by product, temperature,
// shock threshold, status bytes), the template files and the factory
// configuration, which a short answer leaves as it was.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/corvo/tests/CorvoReceiveFixture.h"
#include "platform/clock/WallClock.h"

namespace corvo {

namespace corvotest {

namespace answerrowstest {

TEST_F(CorvoReceiveTest, ASingleAcquisitionsDelayIsKeptAndAnnounced)
{
    // The two payload bytes are the delay, high byte first: 0x05DC is 1500, which must reach the
    // shared state, event 1008 and the log alike.
    Answer(0x02, 0x80, {0x05, 0xDC});
    EXPECT_EQ(Ack(0x02), 0);
    EXPECT_EQ(m_detector->Shared().acqFrameInfo.load(), 1500);
    const std::vector<RecordedEvent> delays = m_client.EventsOf(1008);
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_EQ(delays[0].param1, 1500);
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::Acquiring: Get Delay Time(1500)"));
}

// Runs with the wall clock fixed at kNow, so that differences between panel and computer can be
// worked out beforehand.
class CorvoClockTest : public CorvoReceiveTest {
protected:
    void SetUp() override
    {
        // Set before the base fixture starts, so that nothing it sets up sees the real time.
        platform::FakeWallClock::Set(kNow);
        CorvoReceiveTest::SetUp();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the fixture goes down while the clock is still the fake one, and
        // later tests get the real clock back.
        CorvoReceiveTest::TearDown();
        platform::FakeWallClock::Disable();
    }
    /// The computer's local calendar time, in seconds since 1970-01-01 of it.
    static int64_t LocalSeconds()
    {
        std::tm local{};
        const std::time_t now = kNow;
        localtime_r(&now, &local);
        // timegm reads the local calendar fields as if they were UTC, which gives kNow shifted by
        // the zone's offset: in a zone one hour ahead of UTC, 1700003600. The expected values thus
        // hold in whatever zone the test runs.
        return static_cast<int64_t>(timegm(&local));
    }
    /// Reads the panel clock; the difference event's param1.
    int32_t ReadDifference()
    {
        q2::CQ2Request_ReadRtcTime read;
        EXPECT_TRUE(Ask(read));
        EXPECT_EQ(Ack(0x0D), 0);
        const std::vector<RecordedEvent> events = m_client.EventsOf(15);
        EXPECT_EQ(events.size(), 1u);
        // The function returns a value, so it cannot use ASSERT; the guard keeps a missing event
        // from indexing an empty vector after the failed EXPECT.
        return events.empty() ? 0 : events[0].param1;
    }
    static constexpr std::time_t kNow = 1700000000;
};

TEST_F(CorvoClockTest, AClockAnHourAheadDiffers3600Seconds)
{
    simcorvo::SimCorvoReadings readings = panel->Readings();
    readings.clockAheadSeconds = 3600;
    panel->SetReadings(readings);
    // Positive means that the panel is ahead; one second either way is allowed.
    EXPECT_NEAR(ReadDifference(), 3600, 1);
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::Read RTC time succeed. DateTime: "));
}

TEST_F(CorvoClockTest, ADateThatIsNoneDiffersFromTheFirstDayOf1970)
{
    simcorvo::SimCorvoReadings readings = panel->Readings();
    // The year takes two bytes, high first: 0x07E5 is 2021. Month, day, hour, minute and second
    // follow with one byte each.
    readings.clockFixed = {0x07, 0xE5, 2, 30, 12, 34, 56}; // 2021-02-30 12:34:56
    panel->SetReadings(readings);
    // The impossible date counts as day zero while the time of day is kept: 12:34:56 is 45296
    // seconds, so with a local zone of UTC the difference is 45296 - 1700000000 = -1699954704.
    EXPECT_EQ(ReadDifference(), 12 * 3600 + 34 * 60 + 56 - LocalSeconds());
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::RTC time:2021-02-30 12:34:56  Out of range."));
}

TEST_F(CorvoClockTest, AFailedClockGives1001)
{
    simcorvo::SimCorvoReadings readings = panel->Readings();
    readings.clockFails = true;
    panel->SetReadings(readings);
    // Asks directly and not through ReadDifference(), which expects an acknowledge of 0 and one
    // event; a failed read gives neither.
    q2::CQ2Request_ReadRtcTime read;
    ASSERT_TRUE(Ask(read));
    EXPECT_EQ(Ack(0x0D), 1001);
    EXPECT_TRUE(m_client.EventsOf(15).empty());
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::Read RTC time failed."));
}

struct HumidityCase {
    const char* name;
    int32_t product;
    uint16_t word;
    double humidity;
};

class CorvoHumidityTest : public CorvoReceiveTest, public ::testing::WithParamInterface<HumidityCase> {};

TEST_P(CorvoHumidityTest, ReadsByTheProductsSensor)
{
    const HumidityCase& c = GetParam();
    // The conversion is chosen by the product stored in the driver's attribute, so it is written
    // before the answer arrives.
    m_detector->WriteAttrInt(ids::Attr_UROM_ProductNo, c.product);
    simcorvo::SimCorvoReadings readings = panel->Readings();
    readings.humidity = c.word;
    panel->SetReadings(readings);
    q2::CQ2RequestT<0x79> read;
    ASSERT_TRUE(Ask(read));
    EXPECT_EQ(Ack(0x79), 0);
    EXPECT_NEAR(Value(ids::Attr_RdResult_Humidity).floatValue, c.humidity, 0.005);
}

// Product 45 sends hundredths: 4000 is 40.00. Product 12 sends a word to which 3961 is added in 16
// bits before the formula -2.0468 + 0.0367 c - 1.5955e-6 c². Word 1000 gives c = 4961 and about
// 140.75, so the result is not capped at 100. Word 61575 reaches 65536, wraps to c = 0 and leaves
// the constant alone.
INSTANTIATE_TEST_SUITE_P(Products, CorvoHumidityTest,
                         ::testing::Values(HumidityCase{"Hundredths45", 45, 4000, 40.00},
                                           HumidityCase{"SensorCountsWrap12", 12, 61575, -2.0468},
                                           HumidityCase{"SensorCounts12", 12, 1000, 0.0367 * 4961 - 2.0468 -
                                                                                    1.5955 * 4961.0 * 4961.0 / 1e6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorvoReceiveTest, TemperatureThresholdAndStatusBytesAreStored)
{
    simcorvo::SimCorvoReadings readings = panel->Readings();
    readings.temperature1 = 2512;
    // Temperatures are signed hundredths of a degree, so -150 has to come back as -1.50 and not as
    // a large positive number.
    readings.temperature2 = -150;
    // Words 3 and 4 carry the thresholds: 0x0150 is 336 for the user and 0x0260 is 608 for the
    // warranty. The attribute takes the user's, while the warranty's is looked for in the log.
    readings.shockWords = {1, 2, 3, 0x0150, 0x0260, 6, 7, 8};
    readings.statusReadout.assign(64, 0);
    readings.statusReadout[2] = 1;
    readings.statusReadout[3] = 1;
    panel->SetReadings(readings);

    q2::CQ2RequestT<0x78> temperature;
    ASSERT_TRUE(Ask(temperature));
    EXPECT_EQ(Ack(0x78), 0);
    EXPECT_NEAR(Value(ids::Attr_RdResult_T1).floatValue, 25.12, 0.005);
    EXPECT_NEAR(Value(ids::Attr_RdResult_T2).floatValue, -1.50, 0.005);

    // Clears the previous acknowledge, so that the next check reads the answer to the new request.
    m_detector->ResetAckState();
    q2::CQ2RequestT<0x15> threshold;
    ASSERT_TRUE(Ask(threshold));
    EXPECT_EQ(Ack(0x15), 0);
    EXPECT_EQ(Read(ids::Attr_RdResult_Shock_Threshold), 0x0150);
    EXPECT_TRUE(Contains(m_dir->Log(), "User Height Threshold:336, Warranty Height Threshold:608, G-Sensor Enable:1"));

    m_detector->ResetAckState();
    q2::CQ2Request_ReadFunctionCondition status;
    ASSERT_TRUE(Ask(status));
    EXPECT_EQ(Ack(0x09), 0);
    EXPECT_EQ(Read(ids::Attr_RdResult_OutExpState), 1);
    EXPECT_EQ(Read(ids::Attr_RdResult_AutoSleepState), 1);
}

struct TemplateCase {
    const char* name;
    uint8_t op;
    uint8_t kind;
    uint8_t value;
    int32_t code;
    // Names the attribute to check, which for the two listing cases is the file count and not the
    // valid index.
    int32_t validIndexAttr;
    int32_t validIndex;
};

class CorvoTemplateAnswerTest : public CorvoReceiveTest, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(CorvoTemplateAnswerTest, GivesItsCodeAndValidIndex)
{
    const TemplateCase& c = GetParam();
    simcorvo::SimCorvoReadings readings = panel->Readings();
    // As the cases below show, the second value is the valid index, the third the number of files
    // and the last whether the template is ready.
    readings.gain = {0, 3, 4, true};
    readings.defect = {0, 1, 2, false};
    panel->SetReadings(readings);
    q2::CQ2Request_ManageFile request(c.op, c.kind, c.value);
    ASSERT_TRUE(Ask(request));
    EXPECT_EQ(Ack(0xE6), c.code);
    EXPECT_EQ(Read(c.validIndexAttr), c.validIndex);
}

// Kind 2 is gain and 4 is defect; op 1 lists, 3 selects and 4 turns on. Selecting gain file 9 of 4
// gives 1015, and a defect template that is not ready gives 1017 on select and on turn-on, yet can
// still be listed. In the failed cases the valid index reads 0, although the panel's readings hold
// 3 and 1.
INSTANTIATE_TEST_SUITE_P(
    Files, CorvoTemplateAnswerTest,
    ::testing::Values(TemplateCase{"GainOnGivesValidIndex3", 4, 2, 1, 0, ids::Attr_HwTmpl_Gain_ValidIndex, 3},
                      TemplateCase{"GainListed", 1, 2, 0, 0, ids::Attr_HwTmpl_Gain_FileCount, 4},
                      TemplateCase{"DefectListed", 1, 4, 0, 0, ids::Attr_HwTmpl_Defect_FileCount, 2},
                      TemplateCase{"GainFileMissing", 3, 2, 9, 1015, ids::Attr_HwTmpl_Gain_ValidIndex, 0},
                      TemplateCase{"DefectNotReadyOnSelect", 3, 4, 0, 1017, ids::Attr_HwTmpl_Defect_ValidIndex, 0},
                      TemplateCase{"DefectNotReadyOnTurnOn", 4, 4, 1, 1017, ids::Attr_HwTmpl_Defect_ValidIndex, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorvoReceiveTest, AShortFactoryConfigurationIsRefusedAndStoresNothing)
{
    const std::string before = Value(ids::Attr_UROM_SerialNo).text;
    // Cuts the answer's payload to 511 bytes, too short for the driver to accept.
    panel->AddFault(simcorvo::SimCorvoFault::TruncatePayload(0x7E, 511));
    q2::CQ2Request_ReadDRConfigWithSN read;
    ASSERT_TRUE(Ask(read));
    EXPECT_EQ(Ack(0x7E), 20);
    // The flag must stay 0, or the driver would take a refused configuration for one it has read.
    EXPECT_EQ(m_detector->Shared().factoryRomRead.load(), 0);
    EXPECT_EQ(std::string(Value(ids::Attr_UROM_SerialNo).text), before);

    m_detector->ResetAckState();
    // The same request again, now answered whole: a refusal does not block a later read, and the
    // serial number changes only with this one.
    q2::CQ2Request_ReadDRConfigWithSN whole;
    ASSERT_TRUE(Ask(whole));
    EXPECT_EQ(Ack(0x7E), 0);
    EXPECT_EQ(m_detector->Shared().factoryRomRead.load(), 1);
    EXPECT_EQ(std::string(Value(ids::Attr_UROM_SerialNo).text), "SIMCORVOPNL01");
}

} // namespace answerrowstest

} // namespace corvotest

} // namespace corvo
