// The INI parser over any bytes, through the bytes entry that Load uses, and
// the lookups and number readings a detector makes of what it loaded.
//
// Input: the file's bytes.
//
// Properties: every section and key the text names can be looked up, in any
// ASCII letter case, at the same index; a value set afterwards reads back as
// set.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/attributes/IniParser.h"
#include "fuzz/FuzzCheck.h"

namespace {

struct Name {
    std::string section;
    std::string key;
};

/// The section and key names as the text gives them (a rough reading of the
/// same lines, so that the lookups hit what the parser stored).
std::vector<Name> NamesIn(std::string_view text)
{
    std::vector<Name> names;
    std::string section;
    size_t begin = 0;
    while (begin < text.size() && names.size() < 64) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        const size_t mark = line.find_first_of(";#[=");
        if (mark == std::string_view::npos) continue;
        if (line[mark] == '[') {
            const size_t close = line.rfind(']');
            if (close != std::string_view::npos && close > mark) section = line.substr(mark + 1, close - mark - 1);
        } else if (line[mark] == '=') {
            names.push_back({section, std::string(line.substr(0, mark))});
        }
    }
    return names;
}

std::string AsciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    CIniParser parser;
    const bool loaded = parser.LoadBuffer(text, size, "fuzz");
    // Loaded once a header was read; entries before any header alone make
    // the one section without a name, and no file.
    FUZZ_CHECK(!loaded || parser.SectionCount() > 0);
    FUZZ_CHECK(loaded || parser.SectionCount() <= 1);

    for (const Name& name : NamesIn(std::string_view(text, size))) {
        std::string value;
        int32_t number = 0;
        double real = 0;
        FUZZ_CHECK(parser.GetString(name.section, name.key, value));
        FUZZ_CHECK(parser.GetInt(name.section, name.key, number));
        FUZZ_CHECK(parser.GetDouble(name.section, name.key, real));
        int32_t index = -1;
        FUZZ_CHECK(parser.FindSection(name.section, index));
        int32_t key = -1;
        FUZZ_CHECK(parser.FindKey(index, name.key, key));
        int32_t other = -1;
        FUZZ_CHECK(parser.FindSection(CIniParser::FoldName(name.section), other) && other == index);
        FUZZ_CHECK(parser.FindSection(AsciiLower(name.section), other) && other == index);
        FUZZ_CHECK(parser.FindKey(index, CIniParser::FoldName(name.key), other) && other == key);
        FUZZ_CHECK(parser.FindKey(index, AsciiLower(name.key), other) && other == key);

        FUZZ_CHECK(parser.SetInt(name.section, name.key, number));
        std::string written;
        FUZZ_CHECK(parser.GetString(name.section, name.key, written));
        int32_t again = 0;
        FUZZ_CHECK(parser.GetInt(name.section, name.key, again) && again == number);
        FUZZ_CHECK(parser.SetDouble(name.section, name.key, real));
    }
    return 0;
}
