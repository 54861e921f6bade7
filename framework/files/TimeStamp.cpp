/*
 * Converts local date-times between the record and two text forms, the dashed one of Format and
 * Parse and the compact ISO one. The ISO functions meet in IsoTimeText, which takes the time as an
 * argument and so gives repeatable text for a fixed input. Now fills the record straight from the
 * clock, without going through text.
 */
#include "framework/files/TimeStamp.h"

#include <cstdio>
#include <cstdlib>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

// The C library's decimal reading of text[first, last): leading blanks and a
// sign are allowed, the number ends at the first non-digit. Stored as u16 the
// way an int is narrowed to it.
uint16_t DecimalOf(const std::string& text, size_t first, size_t last)
{
    // substr throws when its start lies past the end of the text, so such a stretch reads as 0
    // instead.
    if (first >= text.size())
        return 0;
    const std::string stretch = text.substr(first, last - first);
    const long value = std::strtol(stretch.c_str(), nullptr, 10);
    return static_cast<uint16_t>(static_cast<unsigned long>(value));
}

} // namespace

std::string DBTimeStamp::Format() const
{
    char text[64];
    // Seven u16 values of at most five digits and six separators make 41 characters, so the buffer
    // holds even out-of-range fields.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{year}, unsigned{month},
                  unsigned{day}, unsigned{hour}, unsigned{minute}, unsigned{second}, unsigned{millisecond});
    return text;
}

void DBTimeStamp::Parse(const std::string& text)
{
    // The length is tested first, which makes index 19 readable and leaves at least one character
    // for the milliseconds.
    const bool wellFormed = text.size() > 20 && text[4] == '-' && text[7] == '-' && text[10] == ' ' &&
                            text[13] == ':' && text[16] == ':' && text[19] == '.';
    if (!wellFormed) {
        year = month = day = hour = minute = second = millisecond = 0;
        return;
    }
    year = DecimalOf(text, 0, 4);
    month = DecimalOf(text, 5, 7);
    day = DecimalOf(text, 8, 10);
    hour = DecimalOf(text, 11, 13);
    minute = DecimalOf(text, 14, 16);
    second = DecimalOf(text, 17, 20); // the '.' at 19 ends the number
    millisecond = DecimalOf(text, 20, text.size());
}

void DBTimeStamp::Now()
{
    GetLocalSystemTime(*this);
}

std::string IsoTimeText(const boost::posix_time::ptime& localTime)
{
    const boost::gregorian::date d = localTime.date();
    const boost::posix_time::time_duration t = localTime.time_of_day();
    // Scales the clock library's ticks to microseconds whatever its resolution; the long long
    // factor keeps the product from overflowing an int.
    const long long micro =
        t.fractional_seconds() * 1000000LL / boost::posix_time::time_duration::ticks_per_second();
    char text[64];
    int n = std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", static_cast<int>(d.year()),
                          static_cast<int>(d.month()), static_cast<int>(d.day()), static_cast<int>(t.hours()),
                          static_cast<int>(t.minutes()), static_cast<int>(t.seconds()));
    // The fraction is padded to six digits, so 123 microseconds after 06:07:08 end the text in
    // "T060708.000123", while a whole second ends in "T060708".
    if (micro != 0 && n > 0)
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%06lld", micro);
    return text;
}

std::string LocalTimeIsoText()
{
    return IsoTimeText(boost::posix_time::microsec_clock::local_time());
}

void SystemTimeFromIsoText(const std::string& text, DBTimeStamp& record)
{
    short f[7] = {0, 0, 0, 0, 0, 0, 0};
    // The three-digit width turns six digits of microseconds into milliseconds
    // with the remainder dropped.
    const int got = std::sscanf(text.c_str(), "%04hd%02hd%02hdT%02hd%02hd%02hd.%03hd", &f[0], &f[1], &f[2], &f[3],
                                &f[4], &f[5], &f[6]);
    if (got < 7)
        f[6] = 0;
    uint16_t* const fields[7] = {&record.year,   &record.month,  &record.day,        &record.hour,
                                 &record.minute, &record.second, &record.millisecond};
    for (int i = 0; i < 7; ++i) {
        // Fields the scan did not reach keep their old values, but the millisecond is written in
        // every case. "20210304" gives got = 3: year, month and day are set, the hour to the
        // second stay, and the millisecond becomes 0. For an empty text got is negative and just
        // the millisecond changes.
        if (i < got || i == 6)
            *fields[i] = static_cast<uint16_t>(f[i]);
    }
}

void GetLocalSystemTime(DBTimeStamp& record)
{
    // The fields SystemTimeFromIsoText(LocalTimeIsoText()) reads back, taken
    // straight from the clock: every delivered image is stamped, and this
    // allocates nothing.
    const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
    const boost::gregorian::date d = now.date();
    const boost::posix_time::time_duration t = now.time_of_day();
    const long long micro = t.fractional_seconds() * 1000000LL / boost::posix_time::time_duration::ticks_per_second();
    record.year = static_cast<uint16_t>(d.year());
    record.month = static_cast<uint16_t>(d.month());
    record.day = static_cast<uint16_t>(d.day());
    record.hour = static_cast<uint16_t>(t.hours());
    record.minute = static_cast<uint16_t>(t.minutes());
    record.second = static_cast<uint16_t>(t.seconds());
    // Integer division drops the remainder: 999999 gives 999, so the value cannot round up to
    // 1000.
    record.millisecond = static_cast<uint16_t>(micro / 1000);
}
