#include "drivers/q2/proto/DeviceConfigBlock.h"

#include <cmath>
#include <cstdio>

#include "drivers/q2/proto/Q2AddressText.h"
#include "framework/util/ByteOrder.h"

namespace q2 {

uint16_t DeviceConfigProductNo(const DeviceConfigBlock& block) { return ReadLe16(block.data()); }

std::string DecodeDeviceConfigText(const DeviceConfigBlock& b, size_t o, DeviceConfigText form)
{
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

void EncodeDeviceConfigText(DeviceConfigBlock& b, size_t o, DeviceConfigText form, const std::string& value)
{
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

std::string DecodeDeviceConfigProtocol(const DeviceConfigBlock& b, size_t o)
{
    char protocol[16];
    std::snprintf(protocol, sizeof protocol, "Q%d.%d", b[o + 1], b[o]);
    return protocol;
}

std::string DecodeDeviceConfigChars(const DeviceConfigBlock& b, std::span<const uint16_t> positions)
{
    std::string text;
    for (const uint16_t position : positions) {
        const uint8_t c = b[position];
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

void EncodeDeviceConfigChars(DeviceConfigBlock& b, std::span<const uint16_t> positions, const std::string& text)
{
    for (size_t i = 0; i < positions.size() && i < text.size(); ++i) b[positions[i]] = static_cast<uint8_t>(text[i]);
}

namespace {

/// Truncated toward zero, low 16 bits. Out of range (or NaN) has no defined
/// conversion; such a voltage comes only from a wrong attribute value and
/// gives 0.
uint16_t RawFromDouble(double raw)
{
    const double whole = std::trunc(raw);
    if (!(whole > -9.2e18 && whole < 9.2e18)) return 0;
    return static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(whole)) & 0xFFFF);
}

} // namespace

float VtFromRaw965(uint16_t raw) { return static_cast<float>(965 - int32_t{raw}) * 1.05f / 865.0f + 0.65f; }

uint16_t VtToRaw965(float volts)
{
    const double v = volts;
    return RawFromDouble(965 - (v - 0.65) * 865 / 1.0499999999999998 + 0.5);
}

float VtFromRawLinear(uint16_t raw)
{
    return static_cast<float>(raw * 0.0009765625 * 20 * 1000 * 0.00018345864661654135 + 1.22);
}

uint16_t VtToRawLinear(float volts)
{
    const double v = volts;
    return RawFromDouble((v - 1.22) * 1024 * 6.65 / 24.4 + 0.5);
}

} // namespace q2
