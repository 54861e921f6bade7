#include "drivers/shared/proto/AddressText.h"

#include <cstdio>
#include <string>

namespace drv {

bool ParseDottedQuad(std::string_view text, std::array<int32_t, 4>& numbers)
{
    // sscanf needs a terminated copy; the text may hold a zero of its own,
    // which ends it as it would end a C text.
    const std::string copy(text);
    int a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(copy.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) != 4) return false;
    numbers = {a, b, c, d};
    return true;
}

bool ParseMacText(std::string_view text, std::array<uint32_t, 6>& numbers)
{
    const std::string copy(text);
    unsigned v[6] = {};
    if (std::sscanf(copy.c_str(), "%02X%02X%02X%02X%02X%02X", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (size_t i = 0; i < 6; ++i) numbers[i] = v[i];
    return true;
}

} // namespace drv
