/*
 * Walks UTF-8 text by the length DecodeUtf8At returns, or by one byte when it returns 0, so that
 * each walk moves on and ends. RepairUtf8 copies good sequences unchanged, while Utf8ToUtf16
 * re-encodes the code points that ForEachCodePoint hands it. Utf8ToUtf16LeBlock lays those units
 * out as bytes.
 */
#include "framework/util/UnicodeText.h"

#include "framework/util/ByteOrder.h"

size_t DecodeUtf8At(std::string_view text, size_t i, uint32_t& cp)
{
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; checking here keeps the loop below
    // from reading past the view.
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<uint8_t>(text[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by sequence length, the smallest code point that needs it: C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Calls sink(code point) for each character, U+FFFD for each malformed byte.
template <class Sink>
void ForEachCodePoint(std::string_view text, Sink sink)
{
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        const size_t len = DecodeUtf8At(text, i, cp);
        if (len == 0) {
            sink(kReplacement);
            ++i;
        } else {
            sink(cp);
            i += len;
        }
    }
}

} // namespace

std::string RepairUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        const size_t len = DecodeUtf8At(text, i, cp);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    ForEachCodePoint(text, [&out](uint32_t cp) {
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // The 20 bits left are split in two tens: U+1F600 leaves 0xF600, giving D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    });
    return out;
}

std::vector<uint8_t> Utf8ToUtf16LeBlock(std::string_view text)
{
    const std::u16string units = Utf8ToUtf16(text);
    std::vector<uint8_t> block;
    block.reserve((units.size() + 1) * 2);
    for (const char16_t unit : units) {
        AppendLe16(block, unit);
    }
    block.push_back(0);
    block.push_back(0);
    return block;
}
