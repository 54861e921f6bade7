// The status record decoders and the shock-log texts on byte fixtures laid
// out as the panel sends them.
#include "drivers/q2/codecs/status/PanelStatusRecords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace q2 {

namespace {

using Bytes = std::vector<uint8_t>;

/// Pins the process's time zone for one test.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("TZ")) m_old = old, m_had = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    // Tells a TZ that was unset from one set to an empty text; m_old is empty in both cases, but
    // only the second may be set again.
    bool m_had = false;
};

// --- Power ------------------------------------------------------------------------

struct PowerCase {
    const char* name;
    Bytes record;
    PowerStatusRecord expected;
};

class PowerStatusTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerStatusTest, Decodes)
{
    PowerStatusRecord out;
    // The NoBattery case expects 0 here, so the preset shows that the decoder writes the field
    // even when there is no battery.
    out.batteryRemaining = 77;
    ASSERT_TRUE(DecodePowerStatus(GetParam().record, out));
    const PowerStatusRecord& e = GetParam().expected;
    EXPECT_EQ(out.batteryExist, e.batteryExist);
    EXPECT_EQ(out.batteryRemaining, e.batteryRemaining);
    EXPECT_EQ(out.chargingStatus, e.chargingStatus);
    EXPECT_EQ(out.powerWarnStatus, e.powerWarnStatus);
    EXPECT_EQ(out.sleepIndicator, e.sleepIndicator);
    EXPECT_EQ(out.externalPower, e.externalPower);
}

// A first byte of 0xFF means no battery and gives a remaining level of 0; a level of 0 itself
// still counts as a battery. Bytes 2 and 3 merge into one warning value: 1,0 gives 1, while 1,1
// and 0,3 both give 2, so the second warning wins and need not be exactly 1.
INSTANTIATE_TEST_SUITE_P(Records, PowerStatusTest,
                         ::testing::Values(PowerCase{"NoBattery", {0xFF, 2, 0, 0, 1, 1}, {0, 0, 2, 0, 1, 1}},
                                           PowerCase{"BothWarnings", {40, 0, 1, 1, 0, 0}, {1, 40, 0, 2, 0, 0}},
                                           PowerCase{"FirstWarning", {40, 0, 1, 0, 0, 0}, {1, 40, 0, 1, 0, 0}},
                                           PowerCase{"SecondWarningAlone", {0, 1, 0, 3, 0, 0}, {1, 0, 1, 2, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PowerStatusShortTest, FiveBytesAreRefused)
{
    PowerStatusRecord out;
    out.batteryRemaining = 77;
    // One byte short of the six-byte record: refused before the preset value is touched.
    EXPECT_FALSE(DecodePowerStatus(Bytes{1, 2, 3, 4, 5}, out));
    EXPECT_EQ(out.batteryRemaining, 77);
}

// --- Battery ------------------------------------------------------------------------

Bytes Battery()
{
    Bytes r(128, 0);
    // Each byte is its own index with the top bit set, so a read at a wrong offset shows which
    // byte it took: byte 95 (0x5F) holds 0xDF.
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(0x80 | i); // every byte visible
    // Texts are stored backwards: the first character sits at the highest index and reading goes
    // down to a zero. Bytes 31, 30, 29 give "SN1", and bytes 80, 79, 78 give "Bat".
    r[31] = 'S';
    r[30] = 'N';
    r[29] = '1';
    r[28] = 0;
    // Little-endian tenths of a kelvin: 2981 / 10 - 273.15 = 24.95.
    r[32] = 0xA5; // 2981 = 0x0BA5 -> 24.95
    r[33] = 0x0B;
    r[34] = 0x10; // 4112 mV
    r[35] = 0x10;
    // The current is a signed 16-bit value: 0xFC18 is 64536, less 65536 is -1000.
    r[36] = 0x18; // -1000 mA
    r[37] = 0xFC;
    r[40] = 88;
    r[62] = 3;
    r[63] = 0x34; // unaligned manufacture date 0x1234
    r[64] = 0x12;
    r[80] = 'B';
    r[79] = 'a';
    r[78] = 't';
    r[77] = 0;
    // These four bytes become hex digits in stored order, two per byte, so the leading zero of
    // 0x0A stays in "0ab000ff".
    r[89] = 0x0A;
    r[90] = 0xB0;
    r[91] = 0x00;
    r[92] = 0xFF;
    return r;
}

TEST(BatteryInfoTest, DecodesEveryKindOfField)
{
    BatteryInfoRecord r;
    ASSERT_TRUE(DecodeBatteryInfo(Battery(), r));
    EXPECT_EQ(r.serialNumber, "SN1");
    // 24.95 has no exact binary form, hence the tolerance.
    EXPECT_NEAR(r.temperature, 24.95, 1e-3);
    EXPECT_EQ(r.voltage, 4112);
    EXPECT_EQ(r.current, -1000);
    EXPECT_EQ(r.relativeStateOfCharge, 88);
    EXPECT_EQ(r.manufacturerCode, 3);
    EXPECT_EQ(r.manufactureDate, 0x1234);
    EXPECT_EQ(r.deviceName, "Bat");
    EXPECT_EQ(r.chargingStatus, "0ab000ff");
    // Bytes 95 to 127 are 33 bytes, two hex digits each.
    EXPECT_EQ(r.reserved.size(), 66u);
    EXPECT_EQ(r.reserved.substr(0, 4), "dfe0"); // bytes 95 and 96
}

TEST(BatteryInfoTest, TextsEndAtTheirRangeAndRefuseBrokenUtf8)
{
    Bytes raw = Battery();
    // A serial of 32 characters: nothing beyond byte 0 is read.
    for (size_t i = 0; i < 32; ++i) raw[i] = 'a' + static_cast<uint8_t>(i % 26);
    // Read backwards, this byte comes first and byte 30, an 'e', follows it. That is no
    // continuation byte, so the whole text becomes empty while the decode still succeeds.
    raw[31] = 0xC3; // a lone lead byte of a two-byte sequence at the end
    raw[65] = 0xFF; // never reached: the device name ends at the zero of byte 77
    BatteryInfoRecord r;
    ASSERT_TRUE(DecodeBatteryInfo(raw, r));
    EXPECT_EQ(r.serialNumber, "");
    raw[31] = 'z';
    ASSERT_TRUE(DecodeBatteryInfo(raw, r));
    EXPECT_EQ(r.serialNumber.size(), 32u);
    // Without any zero the text runs through all 32 bytes and ends with byte 0, which holds 'a'.
    EXPECT_EQ(r.serialNumber.back(), 'a');
    EXPECT_EQ(r.deviceName, "Bat");
    // A zero at the starting byte ends the text at once, whatever lies below it.
    raw[31] = 0;
    ASSERT_TRUE(DecodeBatteryInfo(raw, r));
    EXPECT_EQ(r.serialNumber, "");
}

TEST(BatteryInfoTest, ZeroTemperatureAndShortRecord)
{
    Bytes raw = Battery();
    // A raw 0 is a special case: it gives 0.0 and not -273.15.
    raw[32] = raw[33] = 0;
    BatteryInfoRecord r;
    ASSERT_TRUE(DecodeBatteryInfo(raw, r));
    EXPECT_EQ(r.temperature, 0.0f);
    // At 127 bytes the record is refused, and the caller's earlier content must survive.
    raw.pop_back();
    BatteryInfoRecord untouched;
    untouched.serialNumber = "old";
    EXPECT_FALSE(DecodeBatteryInfo(raw, untouched));
    EXPECT_EQ(untouched.serialNumber, "old");
}

TEST(BatteryInfoTest, ReportText)
{
    BatteryInfoRecord r;
    ASSERT_TRUE(DecodeBatteryInfo(Battery(), r));
    const std::string text = FormatBatteryReport(r);
    // rfind with position 0 can match only at the start, so this checks that the report begins
    // with these lines in this order.
    EXPECT_EQ(text.rfind("[BatteryInfo]\r\nSN=SN1\r\nTemperature(degC)=24.95\r\nVoltage(mV)=4112\r\nCurrent(mA)=-1000\r\n", 0),
              0u);
    EXPECT_NE(text.find("\r\nDeviceName=Bat\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nChargingStatus=0x0ab000ff\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nReserved=0xdfe0"), std::string::npos);
}

// --- Living time ---------------------------------------------------------------------

TEST(LivingTimeTest, TotalsOnlyFromSixteenRecordBytes)
{
    // Four little-endian 32-bit values with the last byte left off: 0x0E10 = 3600 and 0x1C20 =
    // 7200 seconds, then the counts 5 and 4. With the last count incomplete, none of the totals is
    // taken, only the time of this run.
    Bytes record = {0x10, 0x0E, 0, 0, 0x20, 0x1C, 0, 0, 5, 0, 0, 0, 4, 0, 0};
    LivingTimeRecord out;
    ASSERT_TRUE(DecodeLivingTime(record, out));
    EXPECT_EQ(out.secondsThisRun, 3600u);
    EXPECT_FALSE(out.hasTotals);
    record.push_back(0);
    ASSERT_TRUE(DecodeLivingTime(record, out));
    EXPECT_TRUE(out.hasTotals);
    EXPECT_EQ(out.totalSeconds, 7200u);
    EXPECT_EQ(out.powerOnCount, 5u);
    EXPECT_EQ(out.powerOffCount, 4u);
    EXPECT_FALSE(DecodeLivingTime(Bytes{1, 2, 3}, out));
}

// --- Date-times ----------------------------------------------------------------------

TEST(PanelDateTimeTest, CalendarCheck)
{
    // The year is stored high byte first: 07 E8 is 2024, a leap year, and 07 E9 is 2025, which has
    // no 29 February. Month 13, hour 24 and year 0 are refused as well.
    EXPECT_TRUE(PanelDateTime::From(Bytes{0x07, 0xE8, 2, 29, 23, 59, 59}).Valid());
    EXPECT_FALSE(PanelDateTime::From(Bytes{0x07, 0xE9, 2, 29, 0, 0, 0}).Valid());
    EXPECT_FALSE(PanelDateTime::From(Bytes{0x07, 0xE9, 13, 1, 0, 0, 0}).Valid());
    EXPECT_FALSE(PanelDateTime::From(Bytes{0x07, 0xE9, 1, 1, 24, 0, 0}).Valid());
    EXPECT_FALSE(PanelDateTime::From(Bytes{0, 0, 1, 1, 0, 0, 0}).Valid());
    // One day of 86400 seconds plus one second, with no time zone applied.
    EXPECT_EQ((PanelDateTime{1970, 1, 2, 0, 0, 1}.CalendarSeconds()), 86401);
}

// --- Shock log -------------------------------------------------------------------------

Bytes Entry(uint16_t year, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s, uint8_t height, bool plain)
{
    Bytes e = {static_cast<uint8_t>(year >> 8), static_cast<uint8_t>(year), mo, d, h, mi, s};
    // The plain layout carries six more bytes before the height, so an entry takes 14 bytes there
    // and 8 in the ByLevel layout.
    if (plain) e.insert(e.end(), 6, 0xEE);
    e.push_back(height);
    return e;
}

TEST(ShockLogTest, DecodesWholeEntriesOnly)
{
    Bytes p = {3};
    for (const Bytes& e : {Entry(2026, 1, 2, 3, 4, 5, 60, false), Entry(2026, 6, 7, 8, 9, 10, 70, false)})
        p.insert(p.end(), e.begin(), e.end());
    p.push_back(0x07); // a piece of a third entry
    ShockLog log;
    ASSERT_TRUE(DecodeShockLog(p, ShockLogLayout::ByLevel, log));
    // The announced count is kept as sent, so it may exceed the number of entries that were really
    // decoded.
    EXPECT_EQ(log.announced, 3);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[1].heightCm, 70);
    EXPECT_EQ(log.entries[1].time.second, 10);
    // The same bytes as plain entries: none whole.
    ASSERT_TRUE(DecodeShockLog(Bytes(p.begin(), p.begin() + 14), ShockLogLayout::Plain, log));
    EXPECT_TRUE(log.entries.empty());
    EXPECT_FALSE(DecodeShockLog(Bytes{}, ShockLogLayout::Plain, log));
    // More entries than announced are not read.
    Bytes one = {1};
    for (int i = 0; i < 2; ++i) {
        const Bytes e = Entry(2026, 1, 1, 0, 0, 0, 1, true);
        one.insert(one.end(), e.begin(), e.end());
    }
    ASSERT_TRUE(DecodeShockLog(one, ShockLogLayout::Plain, log));
    EXPECT_EQ(log.entries.size(), 1u);
}

TEST(ShockLogTest, SectionShowsUtcEntriesInLocalTime)
{
    // In this POSIX form the sign is reversed: the zone is one hour ahead of UTC. It names no
    // summer time, so the offset is the same at any date.
    ZoneScope zone("CET-1");
    ShockLog log;
    Bytes p = {1};
    const Bytes e = Entry(2026, 12, 31, 23, 30, 0, 5, false);
    p.insert(p.end(), e.begin(), e.end());
    ASSERT_TRUE(DecodeShockLog(p, ShockLogLayout::ByLevel, log));
    EXPECT_EQ(UtcOffsetSeconds(1797159600), 3600);
    // 23:30 plus 3600 seconds crosses the day, the month and the year. The height is padded to
    // three places.
    EXPECT_EQ(FormatShockLogSection(4, log, 3600), "<LOW>\r\nShock Log:  0 | 2027-01-01 00:30:00 | Height(cm):  5 \r\n");
}

TEST(ShockLogTest, EmptyHighSectionAndUnknownLevel)
{
    ShockLog empty;
    empty.announced = 0;
    EXPECT_EQ(FormatShockLogSection(2, empty, 0),
              "\r\n" + std::string(65, '-') + "\r\nHigh Risk Shock Log\r\n<HIGH>\r\n\tEmpty Log\r\n");
    EXPECT_EQ(FormatShockLogSection(1, empty, 0), "<NODEFINE>\r\n\tEmpty Log\r\n");
}

TEST(ShockLogTest, InvalidEntryDateIsShownAsStored)
{
    ShockLog log;
    log.announced = 1;
    log.entries.push_back({{2026, 2, 30, 25, 0, 0}, 9});
    // 30 February at 25:00 is no valid time, so the offset of 3600 is not applied and the fields
    // are printed unchanged.
    EXPECT_EQ(FormatShockLogSection(0, log, 3600), "<SAFE>\r\nShock Log:  0 | 2026-02-30 25:00:00 | Height(cm):  9 \r\n");
}

TEST(ShockLogTest, PlainTextAndHeader)
{
    std::tm now{};
    // std::tm counts years from 1900 and months from 0, so 126 and 11 stand for December 2026.
    now.tm_year = 126;
    now.tm_mon = 11;
    now.tm_mday = 13;
    now.tm_hour = 12;
    ShockLog empty;
    EXPECT_EQ(FormatPlainShockLog(empty, now), "\r\nShock Log read out time:2026-12-13 12:00:00\r\n<Empty Log>");
    ShockLog one;
    one.announced = 1;
    one.entries.push_back({{2026, 1, 2, 3, 4, 5}, 120});
    EXPECT_EQ(FormatPlainShockLog(one, now),
              "\r\nShock Log read out time:2026-12-13 12:00:00\r\nShock Log: 0 | 2026-01-02 03:04:05 | Height(cm):120 \r\n");
}

TEST(ShockLogTest, WhichSectionStartsTheFile)
{
    struct Row {
        uint8_t level;
        int32_t mode;
        bool starts;
    };
    // Level 0 starts the file in both modes tried. Level 4 does so in mode 2 but not 1, level 3 in
    // mode 1 but not 2, level 2 in mode 0 but not 2. The unnamed level 9 also starts it in mode 2.
    for (const Row& r : {Row{0, 0, true}, Row{0, 7, true}, Row{4, 2, true}, Row{4, 1, false}, Row{3, 1, true},
                         Row{3, 2, false}, Row{2, 0, true}, Row{2, 2, false}, Row{9, 2, true}})
        EXPECT_EQ(ShockSectionStartsFile(r.level, r.mode), r.starts) << int(r.level) << " " << r.mode;
}

TEST(ShockLogTest, Utf16LeBytes)
{
    // Two bytes per character, low byte first, with neither a byte order mark nor a terminating
    // zero.
    EXPECT_EQ(ToUtf16LeBytes("A\r\n"), (Bytes{'A', 0, '\r', 0, '\n', 0}));
}

} // namespace

} // namespace q2
