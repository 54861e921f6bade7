// The local date-time record of the data files and of image tags, its text
// form, and the reading of the local clock. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Only a reference crosses this header: callers that build one include
// <boost/date_time/posix_time/ptime.hpp> themselves.
namespace boost::posix_time {
class ptime;
}

/// A local date and time in the field order of the platform's SYSTEMTIME.
/// The day of week is carried but never written or read by these operations.
struct DBTimeStamp {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t millisecond = 0;

    /// "%04u-%02u-%02u %02u:%02u:%02u.%03u"; 23 characters for ordinary values.
    std::string Format() const;
    /// Sets the seven fields (not the day of week) from a text of the Format
    /// form. A text of 20 characters or fewer, or one with a separator out of
    /// place, sets all seven to 0. Each field is the C library's decimal
    /// reading of its stretch (leading blanks and a sign allowed).
    void Parse(const std::string& text);
    /// Sets the fields from the local clock (GetLocalSystemTime).
    void Now();
};

static_assert(sizeof(DBTimeStamp) == 16, "DBTimeStamp has the SYSTEMTIME layout");
static_assert(offsetof(DBTimeStamp, dayOfWeek) == 4 && offsetof(DBTimeStamp, day) == 6 &&
                  offsetof(DBTimeStamp, millisecond) == 14,
              "DBTimeStamp field offsets");

/// Sets year to millisecond of `record` from the local clock; the millisecond
/// is the microsecond count divided by 1000. The day of week is left alone.
void GetLocalSystemTime(DBTimeStamp& record);

/// The current local time as "YYYYMMDDTHHMMSS", followed by "." and six
/// digits of microseconds when the microsecond count is not zero.
std::string LocalTimeIsoText();

/// LocalTimeIsoText's form of the given local time.
std::string IsoTimeText(const boost::posix_time::ptime& localTime);

/// Sets year to millisecond of `record` from a text of LocalTimeIsoText's
/// form; a text without the fraction gives millisecond 0. The other fields
/// that the text does not hold are left alone.
void SystemTimeFromIsoText(const std::string& text, DBTimeStamp& record);
