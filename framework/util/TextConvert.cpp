#include "framework/util/TextConvert.h"

#include <cstdint>
#include <cstring>

std::string AnsiToWide(const char* text) { return text == nullptr ? std::string() : std::string(text); }

std::string NarrowToWide(const char* text) { return AnsiToWide(text); }

std::string NarrowStrToWide(const std::string& text) { return AnsiToWide(text.c_str()); }

std::string WideToNarrow(const std::string& text)
{
    const std::string cut = AnsiToWide(text.c_str());
    return IsValidUtf8(cut) ? cut : std::string();
}

bool IsValidUtf8(std::string_view text)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0;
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
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<uint8_t>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}
