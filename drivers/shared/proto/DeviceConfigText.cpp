/*
 * Turns the text fields of a configuration block into strings and back, with each function working
 * straight on the caller's span and keeping no state. Each decoder and encoder first checks that
 * its whole field lies in the block, then formats or parses it. The encoders for addresses and
 * times parse into a local array before they store anything, so a failed parse cannot leave a
 * half-written field.
 */
#include "drivers/shared/proto/DeviceConfigText.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "drivers/shared/proto/AddressText.h"

namespace drv {

namespace {

/// The bytes a field of each form covers.
size_t FieldWidth(DeviceConfigText form) { return form == DeviceConfigText::Mac ? 6 : 4; }

// Subtracts instead of adding offset and width, so a huge offset cannot wrap round; the first test
// keeps the subtraction from going below zero. In a 256-byte block at offset 252, width 4 fits (4
// <= 4) and width 6 does not.
bool FieldFits(size_t blockSize, size_t offset, size_t width)
{
    return offset <= blockSize && width <= blockSize - offset;
}

// One position outside the block rejects the whole field, so nothing is read or written even at
// the valid positions before it.
bool PositionsFit(size_t blockSize, std::span<const uint16_t> positions)
{
    return std::all_of(positions.begin(), positions.end(), [&](uint16_t p) { return p < blockSize; });
}

/// Reads "%02u-%02u-%02u:%u" (sscanf's rules). True and the four numbers in
/// text order when all four were read.
bool ParseTimeText(const std::string& text, std::array<uint32_t, 4>& numbers)
{
    // c_str: a zero inside the text ends it, as it ends a C text.
    unsigned v[4] = {};
    // The width 2 limits the first three numbers to two digits: "100-12-31:5" reads 10, then meets
    // 0 where a dash must stand, and fails. The last number has no such limit.
    if (std::sscanf(text.c_str(), "%02u-%02u-%02u:%u", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
    for (size_t i = 0; i < 4; ++i) numbers[i] = v[i];
    return true;
}

} // namespace

std::string DecodeDeviceConfigText(std::span<const uint8_t> b, size_t o, DeviceConfigText form)
{
    if (!FieldFits(b.size(), o, FieldWidth(form))) return {};
    char text[64];
    switch (form) {
    case DeviceConfigText::DottedQuad:
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[o + 3], b[o + 2], b[o + 1], b[o]);
        break;
    case DeviceConfigText::Mac:
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", b[o + 5], b[o + 4], b[o + 3], b[o + 2],
                      b[o + 1], b[o]);
        break;
    case DeviceConfigText::TimeText:
        std::snprintf(text, sizeof text, "%02u-%02u-%02u:%u", unsigned{b[o]}, unsigned{b[o + 1]},
                      unsigned{b[o + 2]}, unsigned{b[o + 3]});
        break;
    }
    return text;
}

void EncodeDeviceConfigText(std::span<uint8_t> b, size_t o, DeviceConfigText form, const std::string& value)
{
    if (!FieldFits(b.size(), o, FieldWidth(form))) return;
    if (form == DeviceConfigText::DottedQuad) {
        std::array<int32_t, 4> n{};
        if (!ParseDottedQuad(value, n)) return;
        for (size_t i = 0; i < 4; ++i) b[o + 3 - i] = static_cast<uint8_t>(n[i] & 0xFF);
    } else if (form == DeviceConfigText::Mac) {
        std::array<uint32_t, 6> n{};
        if (!ParseMacText(value, n)) return;
        for (size_t i = 0; i < 6; ++i) b[o + 5 - i] = static_cast<uint8_t>(n[i] & 0xFF);
    }
}

void EncodeDeviceConfigTimeText(std::span<uint8_t> b, size_t o, const std::string& value)
{
    if (!FieldFits(b.size(), o, FieldWidth(DeviceConfigText::TimeText))) return;
    std::array<uint32_t, 4> n{};
    if (!ParseTimeText(value, n)) return;
    for (size_t i = 0; i < 4; ++i) b[o + i] = static_cast<uint8_t>(n[i] & 0xFF);
}

std::string DecodeDeviceConfigProtocol(std::span<const uint8_t> b, size_t o)
{
    if (!FieldFits(b.size(), o, 2)) return {};
    char protocol[16];
    // Bytes 2, 1 in offset order give "Q1.2".
    std::snprintf(protocol, sizeof protocol, "Q%d.%d", b[o + 1], b[o]);
    return protocol;
}

std::string DecodeDeviceConfigChars(std::span<const uint8_t> b, std::span<const uint16_t> positions)
{
    std::string text;
    if (!PositionsFit(b.size(), positions)) return text;
    for (const uint16_t position : positions) {
        const uint8_t c = b[position];
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

void EncodeDeviceConfigChars(std::span<uint8_t> b, std::span<const uint16_t> positions, const std::string& text)
{
    if (!PositionsFit(b.size(), positions)) return;
    // A shorter text gets no terminator, so decoding runs on into the old bytes unless the text
    // itself carries a zero.
    for (size_t i = 0; i < positions.size() && i < text.size(); ++i) b[positions[i]] = static_cast<uint8_t>(text[i]);
}

} // namespace drv
