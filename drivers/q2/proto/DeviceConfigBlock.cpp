#include "drivers/q2/proto/DeviceConfigBlock.h"

#include <cmath>

#include "framework/util/ByteOrder.h"

namespace q2 {

uint16_t DeviceConfigProductNo(const DeviceConfigBlock& block) { return ReadLe16(block.data()); }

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
