/*
 * Copies text up to its first zero byte; of the conversions, only WideToNarrow also checks the
 * bytes, by walking them with DecodeUtf8At.
 */
#include "framework/util/TextConvert.h"

#include <cstdint>

#include "framework/util/UnicodeText.h"

std::string AnsiToWide(const char* text) { return text == nullptr ? std::string() : std::string(text); }

std::string NarrowToWide(const char* text) { return AnsiToWide(text); }

std::string NarrowStrToWide(const std::string& text) { return AnsiToWide(text.c_str()); }

std::string WideToNarrow(const std::string& text)
{
    // Cutting comes before the check, so a malformed byte behind the first zero does not empty the
    // result.
    const std::string cut = AnsiToWide(text.c_str());
    return IsValidUtf8(cut) ? cut : std::string();
}

bool IsValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        const size_t len = DecodeUtf8At(text, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}
