/*
 * Turns printf formats, integers and the local clock into text, and decimal text back into
 * integers. VFormatWide measures the result first and then writes it into a string of that size.
 * VFormatInto formats on the stack for buffers up to kFormatWideMax + 1 bytes and goes through
 * VFormatWide for larger ones. Both hold a ScopedCLocale around vsnprintf. Where formatted text is
 * cut, the cut moves back over UTF-8 continuation bytes to the start of a character.
 */
#include "framework/util/Format.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdarg>
#include <cstdio>

#include "platform/locale/ScopedCLocale.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast/bad_lexical_cast.hpp>

namespace {

// Length of the longest prefix of `text` no longer than `max` bytes that does
// not end inside a UTF-8 sequence.
size_t CutAtCharBoundary(std::string_view text, size_t max)
{
    // The loop below looks at text[max], the first byte left out, so the text must be longer than
    // max.
    if (text.size() <= max) return text.size();
    // For the bytes 61 C3 A9 and max 2, text[2] is the continuation byte A9, so the cut moves to 1
    // and the whole two-byte character goes.
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

} // namespace

std::string QuotedForLog(std::string_view raw, size_t maxBytes)
{
    std::string out = "'";
    for (size_t i = 0; i < raw.size() && i < maxBytes; ++i) {
        // Unsigned, so that a byte such as 0xE9 becomes \xE9; a negative char would print as eight
        // hex digits.
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (raw.size() > maxBytes) out += "...";
    return out + "'";
}

std::string VFormatWide(const char* fmt, va_list args, bool* failed)
{
    if (failed != nullptr) *failed = fmt == nullptr;
    if (fmt == nullptr) return {};
    const ScopedCLocale cLocale;
    // vsnprintf uses up the list it is given, so the measuring pass gets a copy and the writing
    // pass gets args.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0 && failed != nullptr) *failed = true;
    // A length of 0 is a valid empty result and leaves *failed false.
    if (n <= 0) return {};
    // The extra byte takes vsnprintf's terminating zero, which the resize then drops.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string CutText(const std::string& text, size_t max) { return text.substr(0, CutAtCharBoundary(text, max)); }

std::string DropLastCharacters(std::string_view text, size_t count)
{
    // Each step cuts just before the last character's first byte.
    size_t end = text.size();
    // For 61 C3 A9 and count 1, end goes from 3 to 2 and back to 1, which leaves the "a".
    for (size_t i = 0; i < count && end > 0; ++i) end = CutAtCharBoundary(text, end - 1);
    return std::string(text.substr(0, end));
}

std::string FormatWide(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string out = VFormatWide(fmt, args);
    va_end(args);
    out.resize(CutAtCharBoundary(out, kFormatWideMax));
    return out;
}

void WideSprintf(char* buffer, size_t count, const char* fmt, ...)
{
    if (buffer == nullptr || count == 0) return;
    va_list args;
    va_start(args, fmt);
    VFormatInto(buffer, count, fmt, args);
    va_end(args);
}

size_t VFormatInto(char* buffer, size_t count, const char* fmt, va_list args, bool* failed)
{
    if (buffer == nullptr || count == 0) return 0;
    const size_t max = count - 1;
    if (max > kFormatWideMax) {
        const std::string text = VFormatWide(fmt, args, failed);
        const size_t n = CutAtCharBoundary(text, max);
        text.copy(buffer, n);
        buffer[n] = '\0';
        return n;
    }
    if (failed != nullptr) *failed = fmt == nullptr;
    buffer[0] = '\0';
    if (fmt == nullptr) return 0;
    // One byte beyond the cut: whether the cut falls inside a character
    // depends on the byte that follows it.
    char text[kFormatWideMax + 2];
    int n = 0;
    {
        const ScopedCLocale cLocale;
        n = std::vsnprintf(text, max + 2, fmt, args);
    }
    if (n < 0) {
        if (failed != nullptr) *failed = true;
        return 0;
    }
    size_t cut = std::min(static_cast<size_t>(n), max);
    // With n above max, text[max] holds a real byte of the result, since vsnprintf had room for
    // max + 1 of them. A result that fits is not cut and needs no look.
    if (static_cast<size_t>(n) > max)
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::memcpy(buffer, text, cut);
    buffer[cut] = '\0';
    return cut;
}

std::string IntToWide(int32_t value)
{
    char buf[16];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    // to_chars writes no terminating zero, so the length comes from res.ptr.
    return std::string(buf, res.ptr);
}

int32_t WideToInt(const std::string& text)
{
    if (text.empty()) return 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes a '-' but not a '+'; a sign must be followed by a digit.
    if (*first == '+') {
        ++first;
        // Without this check "+-5" would be read as -5.
        if (first == last || *first == '-') throw boost::bad_lexical_cast();
    }
    int32_t value = 0;
    const auto res = std::from_chars(first, last, value);
    // The error code covers a lone "-" and numbers out of range; the end pointer covers leftovers,
    // as in "12a".
    if (res.ec != std::errc() || res.ptr != last) throw boost::bad_lexical_cast();
    return value;
}

std::string LocalTimeText()
{
    char buf[96];
    const size_t n = LocalTimeTextInto(buf, sizeof buf);
    return std::string(buf, n);
}

size_t LocalTimeTextInto(char* out, size_t count)
{
    const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
    const boost::gregorian::date d = now.date();
    const boost::posix_time::time_duration t = now.time_of_day();
    // Scaled to microseconds whatever the clock library's tick is. Only an exact 0 drops the
    // suffix: 400 microseconds still print as ".000".
    const long long fraction = t.fractional_seconds() * 1000000LL / boost::posix_time::time_duration::ticks_per_second();
    char buf[96];
    if (fraction == 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(d.year()),
                      static_cast<int>(d.month()), static_cast<int>(d.day()), static_cast<int>(t.hours()),
                      static_cast<int>(t.minutes()), static_cast<int>(t.seconds()));
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", static_cast<int>(d.year()),
                      static_cast<int>(d.month()), static_cast<int>(d.day()), static_cast<int>(t.hours()),
                      static_cast<int>(t.minutes()), static_cast<int>(t.seconds()),
                      static_cast<int>(fraction / 1000));
    }
    // Checked before count - 1, which would wrap around at 0.
    if (count == 0) return 0;
    const size_t n = std::min(std::strlen(buf), count - 1);
    std::memcpy(out, buf, n);
    out[n] = '\0';
    return n;
}
