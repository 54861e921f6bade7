// What the found-device fuzz targets share: the record a client hands to
// OnDeviceFound, made from the input's first bytes, and the check that a
// text read from one of its fixed fields stops at the field's end or its
// first zero.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fpd/FpdDeviceInfo.h"
#include "fuzz/FuzzCheck.h"

namespace fuzzinput {

inline FpdDeviceInfo DeviceFromBytes(const uint8_t* data, size_t size)
{
    FpdDeviceInfo device;
    std::memset(&device, 0, sizeof device);
    std::memcpy(&device, data, std::min(size, sizeof device));
    return device;
}

template <size_t N>
void CheckField(const std::string& text, const char (&field)[N])
{
    FUZZ_CHECK(text.size() == strnlen(field, N));
    FUZZ_CHECK(std::memcmp(text.data(), field, text.size()) == 0);
}

} // namespace fuzzinput
