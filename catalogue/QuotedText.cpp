/*
 * Puts double quotes round a C string; appending a null pointer would be undefined.
 */
#include "catalogue/QuotedText.h"

namespace catalogue {

std::string QuotedText(const char* text)
{
    std::string quoted = "\"";
    if (text != nullptr) quoted += text;
    quoted += '"';
    return quoted;
}

} // namespace catalogue
