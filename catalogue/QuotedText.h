// The one place where catalogue texts get the double quotes that their
// readers receive them in (enumeration item descriptions, result-code
// messages and hints). Item names, keys, commands, products and attribute
// texts are stored as they are.
#pragma once

#include <string>

namespace catalogue {

/// `text` with a double-quote character added at its start and its end; an
/// empty or null text gives two double quotes.
std::string QuotedText(const char* text);

} // namespace catalogue
