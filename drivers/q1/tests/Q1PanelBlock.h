// A Q1 user configuration block as a panel of product 12 holds it, for the
// driver's tests: the product number, the serial number (stored last
// character first at 243 to 255), the destination address and port, the
// trigger mode, a source address and two MAC addresses that differ from
// the destination's; every other byte 0.
#pragma once

#include <cstdint>
#include <string>

#include "drivers/q1/proto/Q1DeviceConfigBlock.h"

namespace q1::q1test {

struct PanelBlockFields {
    uint16_t productNo = 12;
    std::string serial = "Q1SIM00000001"; ///< 13 characters
    uint8_t destIp[4] = {192, 168, 10, 20}; ///< in text order
    uint16_t destPort = 32897;
    uint8_t triggerMode = 1;
};

inline DeviceConfigBlock PanelBlock(const PanelBlockFields& f = {})
{
    DeviceConfigBlock block{};
    block[0] = static_cast<uint8_t>(f.productNo & 0xFF);
    block[1] = static_cast<uint8_t>(f.productNo >> 8);
    block[58] = f.triggerMode;
    const uint8_t srcIp[4] = {192, 168, 10, 2};
    for (int i = 0; i < 4; ++i) block[98 - i] = srcIp[i];
    for (int i = 0; i < 6; ++i) {
        block[99 + i] = static_cast<uint8_t>(0x10 + i); // source MAC
        block[111 + i] = static_cast<uint8_t>(0x20 + i); // destination MAC
    }
    block[105] = static_cast<uint8_t>(f.destPort & 0xFF);
    block[106] = static_cast<uint8_t>(f.destPort >> 8);
    for (int i = 0; i < 4; ++i) block[110 - i] = f.destIp[i];
    for (size_t i = 0; i < 13 && i < f.serial.size(); ++i) block[255 - i] = static_cast<uint8_t>(f.serial[i]);
    return block;
}

} // namespace q1::q1test
