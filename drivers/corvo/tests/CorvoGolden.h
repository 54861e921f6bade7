// The Corvo tests' golden files (tests/golden) and the UTF-16LE form in
// which the driver hands texts to the client.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corvo {

namespace corvotest {

/// The bytes of golden file `name`.
inline std::string GoldenText(const std::string& name)
{
    std::ifstream in(std::string(CORVO_GOLDEN_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// ASCII text as UTF-16LE code units, with the terminating zero when `zero`.
inline std::vector<uint8_t> Utf16(const std::string& text, bool zero)
{
    std::vector<uint8_t> out;
    for (char c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    if (zero) out.insert(out.end(), {0, 0});
    return out;
}

} // namespace corvotest

} // namespace corvo
