/*
 * Fills and reads the panel's configuration block by fixed byte offsets. DefaultConfigBlock starts
 * from an all-zero block, puts in the versions, build times, trigger and network settings, and
 * leaves the product and serial number to WriteIdentity. IdentityOf and PanelAddressOf turn the
 * stored bytes back into values. Texts lie reversed in the block, so a change to the byte order of
 * a writer needs the same change in its reader.
 */
#include "sim/q1panel/SimQ1ConfigBlock.h"

#include <algorithm>

#include "framework/util/ByteOrder.h"

namespace simq1 {

namespace {

// Four numbers of a dotted text, the first one at the highest offset.
void PutDotted(ConfigBlock& block, size_t offset, uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    // For example, 192, 168, 8, 40 at offset 95 leaves 40, 8, 168, 192 in bytes 95 to 98.
    block[offset + 3] = a;
    block[offset + 2] = b;
    block[offset + 1] = c;
    block[offset] = d;
}

} // namespace

bool ValidIdentity(const SimQ1Identity& identity)
{
    // The range keeps the cast to 16 bits in WriteIdentity lossless; WriteIdentity does not check
    // it itself.
    return identity.serial.size() == kSerialLength && identity.productNo >= 0 && identity.productNo <= 0xFFFF;
}

void WriteIdentity(ConfigBlock& block, const SimQ1Identity& identity)
{
    WriteLe16(&block[kOffProductNo], static_cast<uint16_t>(identity.productNo));
    // Zeroing first means a shorter serial leaves no characters of the previous one, and gives
    // IdentityOf the zero it stops at.
    std::fill_n(block.begin() + kOffSerial, kSerialLength, uint8_t{0});
    const size_t n = std::min(identity.serial.size(), kSerialLength);
    // Character 0 goes to byte 255 and character 12 to byte 243; characters beyond the 13th are
    // cut off.
    for (size_t i = 0; i < n; ++i) block[kOffSerial + kSerialLength - 1 - i] = static_cast<uint8_t>(identity.serial[i]);
}

SimQ1Identity IdentityOf(const ConfigBlock& block)
{
    SimQ1Identity identity;
    identity.productNo = ReadLe16(&block[kOffProductNo]);
    identity.serial.clear();
    for (size_t i = 0; i < kSerialLength; ++i) {
        const uint8_t c = block[kOffSerial + kSerialLength - 1 - i];
        // A full serial has no terminating zero; then the loop bound ends it.
        if (c == 0) break;
        identity.serial.push_back(static_cast<char>(c));
    }
    return identity;
}

std::string PanelAddressOf(const ConfigBlock& block)
{
    return std::to_string(block[kOffSrcIp + 3]) + "." + std::to_string(block[kOffSrcIp + 2]) + "." +
           std::to_string(block[kOffSrcIp + 1]) + "." + std::to_string(block[kOffSrcIp]);
}

ConfigBlock DefaultConfigBlock(const SimQ1Identity& identity)
{
    ConfigBlock block{};
    // Main version 1.2.0.3 and read-out version 1.1.0.7 (text of bytes 5..2, 9..6).
    PutDotted(block, 2, 1, 2, 0, 3);
    PutDotted(block, 6, 1, 1, 0, 7);
    // Build times "24-06-18:10" of the master, slave and MCU firmware.
    for (size_t offset : {size_t{17}, size_t{21}, size_t{25}}) {
        block[offset] = 24;
        block[offset + 1] = 6;
        block[offset + 2] = 18;
        block[offset + 3] = 10;
    }
    block[kOffTriggerMode] = 2; // soft trigger
    WriteLe16(&block[kOffSetDelayTime], 700);
    WriteLe16(&block[kOffExpWindowTime], 1000);
    WriteLe16(&block[kOffSrcPort], 32897);
    PutDotted(block, kOffSrcIp, 192, 168, 8, 40);
    const uint8_t panelMac[6] = {0x5F, 0x4E, 0x3D, 0x2C, 0x1B, 0x00};
    std::copy(std::begin(panelMac), std::end(panelMac), block.begin() + kOffSrcMac);
    WriteLe16(&block[kOffDestPort], 32896);
    PutDotted(block, kOffDestIp, 192, 168, 8, 100);
    WriteIdentity(block, identity);
    return block;
}

} // namespace simq1
