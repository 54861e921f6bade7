// Byte strings written as hex text in tests, and back for failure messages.
#pragma once

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace fpdtest {

/// "55 AB 00" -> {0x55, 0xAB, 0x00}; whatever is not a hex digit between the
/// bytes (blanks, dashes) is skipped.
inline std::vector<uint8_t> Hex(const std::string& text)
{
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

/// Byte strings joined.
inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

/// "55 AB 00 " for failure messages.
inline std::string ToHex(const std::vector<uint8_t>& bytes)
{
    std::ostringstream out;
    out << std::hex << std::uppercase;
    for (uint8_t b : bytes) out << (b < 16 ? "0" : "") << int(b) << ' ';
    return out.str();
}

} // namespace fpdtest
