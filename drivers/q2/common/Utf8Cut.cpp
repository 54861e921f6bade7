/*
 * Walks back from the end, one lead byte per character, and copies what stands before the cut.
 */
#include "drivers/q2/common/Utf8Cut.h"

namespace q2 {

std::string DropLastCharacters(std::string_view text, size_t count)
{
    size_t end = text.size();
    for (size_t i = 0; i < count && end > 0; ++i) {
        --end;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    return std::string(text.substr(0, end));
}

} // namespace q2
