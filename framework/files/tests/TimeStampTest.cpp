/*
 * Checks the conversions of a DBTimeStamp: to and from its 23-character text, from Boost's ISO
 * text, and from the local clock. Stamp builds a value from seven fields and ExpectFields compares
 * the same seven. Both leave out dayOfWeek, so a test that cares about it sets it first and then
 * checks that the call left it alone.
 */
#include "framework/files/TimeStamp.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

namespace {

DBTimeStamp Stamp(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint16_t ms)
{
    DBTimeStamp t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.millisecond = ms;
    return t;
}

void ExpectFields(const DBTimeStamp& t, uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s,
                  uint16_t ms)
{
    EXPECT_EQ(t.year, y);
    EXPECT_EQ(t.month, mo);
    EXPECT_EQ(t.day, d);
    EXPECT_EQ(t.hour, h);
    EXPECT_EQ(t.minute, mi);
    EXPECT_EQ(t.second, s);
    EXPECT_EQ(t.millisecond, ms);
}

} // namespace

TEST(TimeStampTest, FormatGivesTwentyThreeCharacters)
{
    EXPECT_EQ(Stamp(2021, 3, 4, 5, 6, 7, 89).Format(), "2021-03-04 05:06:07.089");
    EXPECT_EQ(Stamp(0, 0, 0, 0, 0, 0, 0).Format(), "0000-00-00 00:00:00.000");
}

TEST(TimeStampTest, ParseReadsWhatFormatWrites)
{
    DBTimeStamp t;
    t.dayOfWeek = 6;
    t.Parse("2021-03-04 05:06:07.089");
    ExpectFields(t, 2021, 3, 4, 5, 6, 7, 89);
    EXPECT_EQ(t.dayOfWeek, 6);
}

TEST(TimeStampTest, ParseUsesTheDecimalReadingOfEachStretch)
{
    DBTimeStamp t;
    // Blanks and signs are allowed inside a stretch; the number ends at the first non-digit.
    t.Parse(" 999- 1-+2  3:4x:59.12345");
    // The separators stand at offsets 4, 7, 10, 13, 16 and 19, which makes "4x" the minute stretch
    // and everything after the dot the millisecond stretch. That last one is not held to three
    // digits, hence 12345.
    ExpectFields(t, 999, 1, 2, 3, 4, 59, static_cast<uint16_t>(12345));
    t.Parse("2021-03-04 05:06:07.9");
    // The last stretch is a plain count, not a decimal fraction: ".9" gives 9 ms, not 900.
    EXPECT_EQ(t.millisecond, 9);
}

class TimeStampRefusedTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TimeStampRefusedTest, SetsTheSevenFieldsToZero)
{
    // Non-zero fields at the start prove that a refused text clears them rather than leaving them
    // as they were.
    DBTimeStamp t = Stamp(1, 2, 3, 4, 5, 6, 7);
    t.dayOfWeek = 3;
    t.Parse(GetParam());
    ExpectFields(t, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(t.dayOfWeek, 3);
}

// From the third text on, each one spoils a single separator, so all six separator positions are
// covered.
INSTANTIATE_TEST_SUITE_P(BadTexts, TimeStampRefusedTest,
                         ::testing::Values("", "2021-03-04 05:06:07.", // 20 characters
                                           "2021/03-04 05:06:07.089", "2021-03/04 05:06:07.089",
                                           "2021-03-04T05:06:07.089", "2021-03-04 05-06:07.089",
                                           "2021-03-04 05:06-07.089", "2021-03-04 05:06:07,089"));

TEST(TimeStampTest, IsoTextOfAWholeSecondHasNoFraction)
{
    using namespace boost::posix_time;
    const ptime whole(boost::gregorian::date(2021, 3, 4), hours(5) + minutes(6) + seconds(7));
    EXPECT_EQ(IsoTimeText(whole), "20210304T050607");
    EXPECT_EQ(IsoTimeText(whole + microseconds(89999)), "20210304T050607.089999");
}

TEST(TimeStampTest, SystemTimeDropsTheSubMillisecondRemainder)
{
    DBTimeStamp t = Stamp(1, 1, 1, 1, 1, 1, 555);
    SystemTimeFromIsoText("20210304T050607.089999", t);
    // 089999 microseconds are cut to 89 ms, not rounded to 90.
    ExpectFields(t, 2021, 3, 4, 5, 6, 7, 89);
    SystemTimeFromIsoText("20210304T050607", t);
    // The 89 ms left by the call before must be cleared when the text has no fraction.
    ExpectFields(t, 2021, 3, 4, 5, 6, 7, 0);
}

TEST(TimeStampTest, GetLocalSystemTimeReadsTheClock)
{
    const boost::posix_time::ptime before = boost::posix_time::second_clock::local_time();
    DBTimeStamp t;
    t.dayOfWeek = 9;
    GetLocalSystemTime(t);
    const boost::posix_time::ptime after = boost::posix_time::second_clock::local_time();
    // Two clock readings bracket the call, so the year check also holds when the year turns
    // between them. The month would fall from 12 to 1 there, so it gets only a range check.
    EXPECT_GE(t.year, before.date().year());
    EXPECT_LE(t.year, after.date().year());
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_LT(t.millisecond, 1000);
    EXPECT_EQ(t.dayOfWeek, 9);
}
