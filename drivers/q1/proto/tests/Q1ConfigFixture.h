// The configuration block fixture of the Q1 codec tests: a 256-byte block
// set byte by byte, every field with its own value and every byte no field
// covers 0xC3, and the record it stands for, written out by hand.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

#include "drivers/q1/proto/Q1DeviceConfigBlock.h"
#include "drivers/q1/proto/Q1DeviceConfigRecord.h"

namespace q1::test {

/// Bytes that no field of the block covers.
inline constexpr uint8_t kUncoveredFill = 0xC3;

/// The ranges of bytes (first, last) that no field covers.
inline const std::vector<std::pair<size_t, size_t>>& UncoveredRanges()
{
    // Both ends are inclusive, so {83, 83} is the single byte 83. These ranges and the bytes
    // FixtureBlock puts tile 0 to 255 without gap or overlap, 128 bytes each; a field added to the
    // block has to leave this table too.
    static const std::vector<std::pair<size_t, size_t>> ranges = {
        {10, 16},   {29, 35},   {40, 47},   {60, 66},   {83, 83},   {87, 87},   {89, 89},
        {120, 122}, {124, 124}, {132, 133}, {142, 158}, {160, 165}, {175, 225}, {227, 242}};
    return ranges;
}

// Tells whether byte i lies in one of the ranges: 10 and 16 do, 17 (the first byte of
// MasterBuildTime) does not. An index past 255 is in no range and gives false.
inline bool IsUncovered(size_t i)
{
    for (const auto& [first, last] : UncoveredRanges())
        if (i >= first && i <= last) return true;
    return false;
}

/// Writes `bytes` from `offset` on.
inline void Put(DeviceConfigBlock& block, size_t offset, std::initializer_list<uint8_t> bytes)
{
    // The end is not checked here, so the caller keeps offset plus byte count within the 256
    // bytes. The serial number, 13 bytes from 243, ends exactly at 255.
    for (uint8_t b : bytes) block[offset++] = b;
}

// Builds the encoded side of the pair whose decoded side is FixtureRecord; a value changed in one
// must change in the other. Numbers of two and three bytes lie low byte first.
inline DeviceConfigBlock FixtureBlock()
{
    DeviceConfigBlock b;
    // The fill comes first and the puts overwrite the covered bytes, so 0xC3 remains just where
    // IsUncovered is true. A decoder that reads a byte too far picks up 195 instead of a harmless
    // zero.
    b.fill(kUncoveredFill);
    // 0x2D + 0x01 x 256 = 45 + 256 = 301.
    Put(b, 0, {0x2D, 0x01});                   // ProductNo 301
    // The part at the highest offset is printed first, so the bytes 4, 3, 2, 1 read as 1.2.3.4.
    Put(b, 2, {0x04, 0x03, 0x02, 0x01});       // MainVersion 1.2.3.4
    Put(b, 6, {0x0A, 0x00, 0xFF, 0x02});       // ReadVersion 2.255.0.10
    // Build times run in offset order, unlike the versions. The first three parts are padded to
    // two digits and the last is not: 5 becomes 05, but 7 stays 7.
    Put(b, 17, {24, 5, 6, 7});                 // MasterBuildTime 24-05-06:7
    Put(b, 21, {23, 12, 31, 200});             // SlaveBuildTime 23-12-31:200
    Put(b, 25, {0, 1, 2, 3});                  // McuBuildTime 00-01-02:3
    Put(b, 36, {0x10, 0x27});                  // RowPreDelayTime 10000
    Put(b, 38, {0xE8, 0x03});                  // RowPostDelayTime 1000
    // Two different bytes show the order: 0x1234 is 4660, while the swapped reading 0x3412 would
    // be 13330.
    Put(b, 48, {0x34, 0x12});                  // IntegrateTime 4660
    Put(b, 50, {2, 1, 1});                     // BinningMode, ExpEnable_SignalLevel, SelfClearEnable
    Put(b, 53, {0x88, 0x13});                  // SelfClearSpanTime 5000
    // 0xA0 + 0x86 x 256 + 0x01 x 65536 = 160 + 34304 + 65536 = 100000, which needs the third byte.
    Put(b, 55, {0xA0, 0x86, 0x01});            // SequenceIntervalTime 100000
    Put(b, 58, {3, 0x5B});                     // TriggerMode 3, byte 59 = 91
    Put(b, 67, {0x2C, 0x01});                  // TubeReadyTime 300
    Put(b, 69, {0x45, 0x45});                  // word 69 = 17733
    Put(b, 71, {0xF4, 0x01});                  // SetDelayTime 500
    Put(b, 73, {0x73, 0x00});                  // word 73 = 115
    Put(b, 75, {0xB8, 0x0B});                  // ExpWindowTime 3000
    // The largest 16-bit value; read as signed it would come out as -1.
    Put(b, 77, {0xFF, 0xFF});                  // word 77 = 65535
    Put(b, 79, {0x64, 0x00});                  // SyncExpTime 100
    // 0x8001 has its top bit set: 32769 unsigned, -32767 if it were read as signed.
    Put(b, 81, {0x01, 0x80});                  // word 81 = 32769
    // The block holds the raw count 1000; the record holds the converted value kFixtureVt.
    Put(b, 84, {0xE8, 0x03});                  // VT raw 1000
    Put(b, 86, {5});                           // PGA
    Put(b, 88, {0x88});                        // byte 88 = 136
    Put(b, 90, {1, 1, 2});                     // PrepCapMode, SelfCapEnable, FluroSync
    Put(b, 93, {0x39, 0x30});                  // SrcPort 12345
    // The address is stored last part first, so the byte at 98 is the leading 192.
    Put(b, 95, {1, 0, 168, 192});              // SrcIP 192.168.0.1
    // The MAC is reversed in the same way: the byte at 104 gives the first two hex digits.
    Put(b, 99, {0x66, 0x55, 0x44, 0x33, 0x22, 0x11}); // SrcMAC 112233445566
    Put(b, 105, {0xA0, 0x0F});                 // DestPort 4000
    Put(b, 107, {10, 0, 168, 192});            // DestIP 192.168.0.10
    Put(b, 111, {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA}); // DestMAC AABBCCDDEEFF
    Put(b, 117, {0x11, 0x12, 0x13});           // bytes 117, 118, 119
    // A lone field byte with fill on both sides (122 and 124), so a read that is off by one gives
    // 195 instead of 1.
    Put(b, 123, {1});                          // PreviewImgMode
    Put(b, 125, {2});                          // HWOffsetType
    // 0x40 + 0x42 x 256 + 0x0F x 65536 = 64 + 16896 + 983040 = 1000000.
    Put(b, 126, {0x40, 0x42, 0x0F});           // AcquireDelayTime 1000000
    // ZoomMode is 4 here and BinningMode is 2 at byte 50, so a decoder that swaps the two offsets
    // fails the comparison.
    Put(b, 129, {4, 0x30, 0x31});              // ZoomMode 4, bytes 130, 131
    Put(b, 134, {6});                          // ExpMode
    Put(b, 135, {0xD0, 0x07});                 // AecMainTime 2000
    Put(b, 137, {0x3C, 0x00});                 // DynaOffsetGapTime 60
    Put(b, 139, {1});                          // DynaOffsetEnable
    Put(b, 140, {0x0A, 0x00});                 // ImagePktGapTime 10
    Put(b, 159, {7});                          // OutModeCapTrig
    // Five different values in offset order, so two swapped neighbours show up in the record.
    Put(b, 166, {1, 2, 3, 4, 5});              // HvgPrepOn .. HvgXRaySyncIn
    Put(b, 171, {21, 3, 9, 12});               // CbxBuildTime 21-03-09:12
    Put(b, 226, {9});                          // SubProductNo
    // SerialNo "FP2024XY00017": 'F' at 255 down to '7' at 243.
    Put(b, 243, {'7', '1', '0', '0', '0', 'Y', 'X', '4', '2', '0', '2', 'P', 'F'});
    return b;
}

/// VT of the fixture's raw value 1000: 1000 x 24.4 / (1024 x 6.65) + 1.22.
inline constexpr float kFixtureVt = 4.8031768f;

// The expected decoding of FixtureBlock, given as literals and not computed by the decoder, so
// that a decoding mistake cannot hide in both sides of a comparison.
inline DeviceConfigRecord FixtureRecord()
{
    DeviceConfigRecord r;
    r.ProductNo = 301;
    // Text fields hold the finished form, separators and padding included, because records are
    // compared as exact strings.
    r.MainVersion = "1.2.3.4";
    r.ReadVersion = "2.255.0.10";
    r.MasterBuildTime = "24-05-06:7";
    r.SlaveBuildTime = "23-12-31:200";
    r.McuBuildTime = "00-01-02:3";
    r.RowPreDelayTime = 10000;
    r.RowPostDelayTime = 1000;
    r.IntegrateTime = 4660;
    // From byte 129, although it is set here among the fields of bytes 48 to 52; BinningMode, from
    // byte 50, follows further down.
    r.ZoomMode = 4;
    r.ExpEnable_SignalLevel = 1;
    r.SelfClearEnable = 1;
    r.SelfClearSpanTime = 5000;
    r.SequenceIntervalTime = 100000;
    r.TriggerMode = 3;
    r.Byte59 = 91;
    r.TubeReadyTime = 300;
    r.Word69 = 17733;
    r.SetDelayTime = 500;
    r.Word73 = 115;
    r.ExpWindowTime = 3000;
    r.Word77 = 65535;
    r.SyncExpTime = 100;
    // The field has to hold values above 32767, as Word77 does with 65535.
    r.Word81 = 32769;
    // A rounded float literal: a computed VT may differ from it in the last bits, so compare it
    // with a tolerance and not with ==.
    r.VT = kFixtureVt;
    r.PGA = 5;
    r.Byte88 = 136;
    r.PrepCapMode = 1;
    r.SelfCapEnable = 1;
    r.FluroSync = 2;
    r.SrcPort = 12345;
    r.SrcIP = "192.168.0.1";
    // Twelve hex digits without separators, letters in upper case as DestMAC shows.
    r.SrcMAC = "112233445566";
    r.DestPort = 4000;
    r.DestIP = "192.168.0.10";
    r.DestMAC = "AABBCCDDEEFF";
    r.Byte117 = 0x11;
    r.Byte118 = 0x12;
    r.Byte119 = 0x13;
    r.PreviewImgMode = 1;
    r.HWOffsetType = 2;
    r.AcquireDelayTime = 1000000;
    r.BinningMode = 2;
    r.Byte130 = 0x30;
    r.Byte131 = 0x31;
    r.ExpMode = 6;
    r.AecMainTime = 2000;
    r.DynaOffsetGapTime = 60;
    r.DynaOffsetEnable = 1;
    r.ImagePktGapTime = 10;
    r.OutModeCapTrig = 7;
    r.HvgPrepOn = 1;
    r.HvgXRayEnable = 2;
    r.HvgXRayOn = 3;
    r.HvgXRaySyncOut = 4;
    r.HvgXRaySyncIn = 5;
    r.CbxBuildTime = "21-03-09:12";
    r.SubProductNo = 9;
    // Thirteen characters, one for each byte from 255 down to 243.
    r.SerialNo = "FP2024XY00017";
    return r;
}

} // namespace q1::test

namespace q1 {

/// Every field, for GoogleTest's failure messages.
inline void PrintTo(const DeviceConfigRecord& r, std::ostream* out)
{
    *out << "{ProductNo " << r.ProductNo << ", MainVersion '" << r.MainVersion << "', ReadVersion '"
         << r.ReadVersion << "', MasterBuildTime '" << r.MasterBuildTime << "', SlaveBuildTime '"
         << r.SlaveBuildTime << "', McuBuildTime '" << r.McuBuildTime << "', RowPreDelayTime "
         << r.RowPreDelayTime << ", RowPostDelayTime " << r.RowPostDelayTime << ", IntegrateTime "
         << r.IntegrateTime << ", ZoomMode " << r.ZoomMode << ", ExpEnable_SignalLevel " << r.ExpEnable_SignalLevel
         << ", SelfClearEnable " << r.SelfClearEnable << ", SelfClearSpanTime " << r.SelfClearSpanTime
         << ", SequenceIntervalTime " << r.SequenceIntervalTime << ", TriggerMode " << r.TriggerMode
         << ", Byte59 " << r.Byte59 << ", TubeReadyTime " << r.TubeReadyTime << ", Word69 " << r.Word69
         << ", SetDelayTime " << r.SetDelayTime << ", Word73 " << r.Word73 << ", ExpWindowTime "
         << r.ExpWindowTime << ", Word77 " << r.Word77 << ", SyncExpTime " << r.SyncExpTime << ", Word81 "
         << r.Word81 << ", VT " << r.VT << ", PGA " << r.PGA << ", Byte88 " << r.Byte88 << ", PrepCapMode "
         << r.PrepCapMode << ", SelfCapEnable " << r.SelfCapEnable << ", FluroSync " << r.FluroSync
         << ", SrcPort " << r.SrcPort << ", SrcIP '" << r.SrcIP << "', SrcMAC '" << r.SrcMAC << "', DestPort "
         << r.DestPort << ", DestIP '" << r.DestIP << "', DestMAC '" << r.DestMAC << "', Byte117 " << r.Byte117
         << ", Byte118 " << r.Byte118 << ", Byte119 " << r.Byte119 << ", PreviewImgMode " << r.PreviewImgMode
         << ", HWOffsetType " << r.HWOffsetType << ", AcquireDelayTime " << r.AcquireDelayTime
         << ", BinningMode " << r.BinningMode << ", Byte130 " << r.Byte130 << ", Byte131 " << r.Byte131
         << ", ExpMode " << r.ExpMode << ", AecMainTime " << r.AecMainTime << ", DynaOffsetGapTime "
         << r.DynaOffsetGapTime << ", DynaOffsetEnable " << r.DynaOffsetEnable << ", ImagePktGapTime "
         << r.ImagePktGapTime << ", OutModeCapTrig " << r.OutModeCapTrig << ", HvgPrepOn " << r.HvgPrepOn
         << ", HvgXRayEnable " << r.HvgXRayEnable << ", HvgXRayOn " << r.HvgXRayOn << ", HvgXRaySyncOut "
         << r.HvgXRaySyncOut << ", HvgXRaySyncIn " << r.HvgXRaySyncIn << ", CbxBuildTime '" << r.CbxBuildTime
         << "', SubProductNo " << r.SubProductNo << ", SerialNo '" << r.SerialNo << "'}";
}

} // namespace q1
