#include "sim/q2panel/SimQ2ConfigBlock.h"

#include <algorithm>

#include "framework/util/ByteOrder.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace simq2 {

namespace {

void Put4(ConfigBlock& block, size_t offset, uint8_t first, uint8_t second, uint8_t third, uint8_t fourth)
{
    // Dotted texts read the highest offset first.
    block[offset + 3] = first;
    block[offset + 2] = second;
    block[offset + 1] = third;
    block[offset] = fourth;
}

// Stores `text` last character first: text[0] at `highest`, going down.
void PutReversed(ConfigBlock& block, size_t highest, size_t count, const std::string& text, size_t from)
{
    for (size_t i = 0; i < count; ++i) {
        const size_t at = from + i;
        block[highest - i] = at < text.size() ? static_cast<uint8_t>(text[at]) : uint8_t{0};
    }
}

} // namespace

bool ValidIdentity(const SimQ2Identity& identity)
{
    const size_t serial = identity.serial.size();
    return (serial == 13 || serial == 19) && identity.productConfigCode.size() <= kProductConfigCodeLength &&
           identity.productNo >= 0 && identity.productNo <= 0xFFFF;
}

void WriteIdentity(ConfigBlock& block, const SimQ2Identity& identity)
{
    WriteLe16(&block[kOffProductNo], static_cast<uint16_t>(identity.productNo));
    std::fill_n(block.begin() + kOffSerialTail, kSerialTailLength, uint8_t{0});
    std::fill_n(block.begin() + kOffSerialHead, kSerialHeadLength, uint8_t{0});
    const bool longSerial = identity.serial.size() == 19;
    block[kOffLongSerial] = longSerial ? 1 : 0;
    if (longSerial) {
        PutReversed(block, kOffSerialHead + kSerialHeadLength - 1, kSerialHeadLength, identity.serial, 0);
        PutReversed(block, kOffSerialTail + kSerialTailLength - 1, kSerialTailLength, identity.serial, kSerialHeadLength);
    } else {
        PutReversed(block, kOffSerialTail + kSerialTailLength - 1, kSerialTailLength, identity.serial, 0);
    }
    PutReversed(block, kOffProductConfigCode + kProductConfigCodeLength - 1, kProductConfigCodeLength,
                identity.productConfigCode, 0);
}

ConfigBlock DefaultConfigBlock(const SimQ2Identity& identity)
{
    ConfigBlock block{};
    Put4(block, 2, 2, 1, 0, 7);      // main version 2.1.0.7
    Put4(block, 6, 1, 4, 0, 2);      // read version 1.4.0.2
    Put4(block, 10, 1, 0, 3, 0);     // MCU version 1.0.3.0
    block[14] = 1;                   // protocol Q2.1 (byte 15 major, 14 minor)
    block[15] = 2;
    for (size_t at : {size_t{17}, size_t{21}, size_t{25}}) { // build times 24-06-18:3
        block[at] = 24;
        block[at + 1] = 6;
        block[at + 2] = 18;
        block[at + 3] = 3;
    }
    WriteLe16(&block[44], 600);      // auto sleep after 600 s idle
    // A sequence's frames come at the interval its block gives, as on a real
    // panel, which ships with one; 0 streams them back to back, faster than
    // any link carries 2 MB frames (the image-path benchmarks set 0 for their
    // unpaced runs).
    WriteLe16(&block[kOffSequenceInterval], kDefaultSequenceIntervalMs);
    block[kOffTriggerMode] = 2;      // soft trigger
    WriteLe16(&block[kOffSetDelayTime], 700);
    WriteLe16(&block[kOffExpWindowTime], 1000);
    WriteLe16(&block[84], 965);      // VT raw value
    WriteLe16(&block[93], 3000);     // panel port
    Put4(block, kOffSrcIp, 192, 168, 10, 40);
    const uint8_t panelMac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    for (size_t i = 0; i < 6; ++i) block[99 + 5 - i] = panelMac[i];
    WriteLe16(&block[105], 3000);    // host port
    Put4(block, kOffDestIp, 192, 168, 10, 10);
    block[117] = 124;                // configured 2024-06-18 03:00:00
    block[118] = 6;
    block[119] = 18;
    block[120] = 3;
    Put4(block, 256, 5, 10, 0, 1);   // ARM version 5.10.0.1
    Put4(block, 260, 4, 19, 0, 0);   // kernel version 4.19.0.0
    WriteIdentity(block, identity);
    return block;
}

std::array<uint8_t, kSerialTailLength> SerialKey(const ConfigBlock& block)
{
    std::array<uint8_t, kSerialTailLength> key{};
    std::copy_n(block.begin() + kOffSerialTail, kSerialTailLength, key.begin());
    return key;
}

} // namespace simq2
