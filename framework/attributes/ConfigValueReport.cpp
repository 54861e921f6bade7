/*
 * Builds the text of a warning about one loaded configuration value. IntTypeNote and
 * DecimalTypeNote judge the raw text against the item's type, CutToMaximum shortens an overlong
 * text in place, and DescribeConfigValue joins their results with the range verdict into one line.
 * An empty note, or -1 from the cut, stands for no finding.
 */
#include "framework/attributes/ConfigValueReport.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrTypes.h"
#include "framework/attributes/DecimalText.h"
#include "framework/attributes/NumberConvert.h"
#include "framework/util/Format.h"
#include "platform/locale/ScopedCLocale.h"

namespace {

/// Longest number text quoted in a warning.
constexpr size_t kMaxQuotedBytes = 64;

std::string_view Trimmed(std::string_view text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

std::string Number(double value)
{
    // snprintf takes its decimal point from the locale; the C locale keeps it a '.'.
    const ScopedCLocale cLocale;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}

/// What the catalogue's check refused, in words, by the item's descriptor.
std::string RangeNote(const CAttr& attr)
{
    // Tested first, so an item with an enumeration name is described by it whatever its editor
    // kind.
    if (!attr.EnumName.Get().empty()) return "is not an item of " + attr.EnumName.Get();
    const bool text = attr.DataType.Get() == AttrData_String;
    switch (attr.EditorKind.Get()) {
    case AttrEditor_Edit:
        if (text)
            return "is outside the length range " + std::to_string(RoundHalfAwayToInt32(attr.Min.Get())) + ".." +
                   std::to_string(RoundHalfAwayToInt32(attr.Max.Get()));
        return "is outside the range " + Number(attr.Min.Get()) + ".." + Number(attr.Max.Get());
    case AttrEditor_List: return "is not an item of its list";
    case AttrEditor_Path: return "is not a valid path";
    case AttrEditor_IpAddr: return "is not an IPv4 address";
    default: return "fails its item's check";
    }
}

} // namespace

std::string IntTypeNote(std::string_view raw, int32_t read)
{
    std::string_view text = Trimmed(raw);
    // At most one sign is dropped: "+-5" leaves "-5", which fails the digit test.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    bool whole = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    if (whole) {
        // A value that saturated was not a 32-bit integer.
        double value = 0;
        // A double holds every 32-bit integer exactly, so the comparison does not round:
        // 2147483647 passes and 2147483648 is noted.
        whole = ParseWholeDecimal(Trimmed(raw), value) && value >= INT32_MIN && value <= INT32_MAX;
    }
    return whole ? std::string() : "is not a 32-bit integer (read as " + std::to_string(read) + ")";
}

std::string DecimalTypeNote(std::string_view raw, double read, bool asFloat)
{
    double value = 0;
    if (!ParseWholeDecimal(Trimmed(raw), value)) return "is not a decimal number (read as " + Number(read) + ")";
    // 1e39 is a finite double, so it parses, but it lies above FLT_MAX (about 3.4e38).
    if (asFloat && std::fabs(value) > FLT_MAX)
        return "is beyond the float range (read as " + Number(static_cast<float>(read)) + ")";
    return {};
}

std::string_view Utf8TypeNote() { return "is not valid UTF-8 (read with U+FFFD for each invalid byte)"; }

int64_t CutToMaximum(std::string& value, const CAttr& attr)
{
    if (attr.DataType.Get() != AttrData_String) return -1;
    const int32_t maximum = RoundHalfAwayToInt32(attr.Max.Get());
    if (maximum < 0 || value.size() <= static_cast<size_t>(maximum)) return -1;
    // value[end] is the first byte dropped; it exists because the size exceeds the maximum. With a
    // maximum of 4 and three ASCII letters before a two-byte character, value[4] is a continuation
    // byte, so end steps back to 3 and the whole character goes.
    size_t end = static_cast<size_t>(maximum);
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    value.resize(end);
    return static_cast<int64_t>(end);
}

std::string DescribeConfigValue(const CAttr& attr, std::string_view raw, const std::string& typeNote,
                                bool outsideItsRange, int64_t cutTo)
{
    // 0 is a real cut, down to an empty text; only a negative cutTo means none.
    const bool cut = cutTo >= 0;
    if (typeNote.empty() && !outsideItsRange && !cut) return {};
    std::string line = attr.DataType.Get() == AttrData_String
                           ? "a text of " + std::to_string(raw.size()) + " bytes"
                           : QuotedForLog(raw, kMaxQuotedBytes);
    std::vector<std::string> notes;
    if (!typeNote.empty()) notes.push_back(typeNote);
    if (cut) notes.push_back("is longer than its maximum of " + std::to_string(RoundHalfAwayToInt32(attr.Max.Get())) +
                             " bytes");
    if (outsideItsRange) notes.push_back(RangeNote(attr));
    // An integer text 70000x in an item of range 0..65535 can get both notes: "is not a 32-bit
    // integer (read as 70000) and is outside the range 0..65535".
    for (size_t i = 0; i < notes.size(); ++i) line += (i == 0 ? " " : " and ") + notes[i];
    return line + (cut ? ", cut to " + std::to_string(cutTo) + " bytes" : ", kept");
}
