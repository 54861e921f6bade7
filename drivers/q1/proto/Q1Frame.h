// The fixed values of Q1 frames: the prefixes a panel's frames begin with,
// the marks of command frames, the frame sizes and the command codes.
// Constants only.
//
// Command frame, both ways (L = big-endian length at bytes 5-6; every 16-bit
// field big-endian unless marked):
//
//   0-1  55 AB      prefix 0xAB55 read little-endian
//   2-3  00 00
//   4    55
//   5-6  L          payload length + 3
//   7    sequence number
//   8    00
//   9    command code (host to panel) or acknowledgement (panel to host)
//   10.. payload; in an answer byte 10 is the command answered, byte 11 a
//        further byte and the answer's data (L - 5 bytes) start at byte 12
//   last checksum (0), AA
//
// Image data packet (data bytes per packet D, a product value; 16-bit
// fields little-endian):
//
//   0-1  prefix (0xAB11, 0xAB21, 0xAB22, 0xAB33, 0xABAB or 0xABCD)
//   2    sub-frame number
//   4-5  frame number
//   6-7  packet number
//   8-9  packet position word
//   10.. D bytes of 16-bit little-endian pixels, then 2 bytes not read
#pragma once

#include <cstdint>

namespace q1 {

/// The first 16-bit word (little-endian) of every frame a Q1 panel sends.
enum Enm_Q1Prefix : uint16_t {
    Enm_Q1Prefix_Response = 0xAB55, ///< a command's answer or the panel's own push
    Enm_Q1Prefix_Preview = 0xAB11,  ///< image packets of a preview frame
    Enm_Q1Prefix_Image21 = 0xAB21,  ///< image packets
    Enm_Q1Prefix_Image22 = 0xAB22,  ///< image packets; also a frame grabber's whole frames
    Enm_Q1Prefix_Image33 = 0xAB33,
    Enm_Q1Prefix_ImageAB = 0xABAB,
    Enm_Q1Prefix_ImageCD = 0xABCD,
};

/// True for the prefixes of image data packets.
constexpr bool IsQ1ImagePrefix(uint16_t prefix)
{
    switch (prefix) {
    case Enm_Q1Prefix_Preview:
    case Enm_Q1Prefix_Image21:
    case Enm_Q1Prefix_Image22:
    case Enm_Q1Prefix_Image33:
    case Enm_Q1Prefix_ImageAB:
    case Enm_Q1Prefix_ImageCD:
        return true;
    default:
        return false;
    }
}

/// True for every prefix a Q1 frame can begin with.
constexpr bool IsQ1Prefix(uint16_t prefix) { return prefix == Enm_Q1Prefix_Response || IsQ1ImagePrefix(prefix); }

/// Byte 4 of every command frame.
inline constexpr uint8_t kQ1CommandMark = 0x55;
/// The last byte of a command frame.
inline constexpr uint8_t kQ1EndByte = 0xAA;

/// The largest frame a connection buffers: the size of the frame buffers on
/// both sides.
inline constexpr int32_t kQ1MaxFrame = 1472;
/// The smallest answer: the acknowledgement (byte 9), the command answered
/// (10) and byte 11 are there (length field 3).
inline constexpr int32_t kQ1MinResponse = 12;
/// A command frame is its length field plus these bytes.
inline constexpr int32_t kQ1LengthFieldOverhead = 9;
/// Where the data of an answer start.
inline constexpr int32_t kQ1ResponseDataOffset = 12;

/// Bytes of an image packet before its pixels, and around them.
inline constexpr int32_t kQ1ImagePacketHeader = 10;
inline constexpr int32_t kQ1ImagePacketOverhead = 12;

/// Command codes (byte 9 of a request).
enum Q1Command : uint8_t {
    kQ1CmdHandshake = 0x00,           ///< on connect and in the search; restarts the numbering
    kQ1CmdReset = 0x01,
    kQ1CmdSingleAcq = 0x02,
    kQ1CmdContinuousAcq = 0x03,
    kQ1CmdStopAcq = 0x04,             ///< stop of an acquisition; disconnect
    kQ1CmdClear = 0x05,
    kQ1CmdPrepAcq = 0x06,             ///< prepare and acquire
    kQ1CmdProcessControl = 0x08,      ///< process on/off reset, exposure enable
    kQ1CmdImageDone = 0x11,           ///< end-of-image handshake
    kQ1CmdStopInnerAcq = 0x12,        ///< stop of an internally triggered acquisition
    kQ1CmdReplenish = 0x24,           ///< retransfer of lost packets
    kQ1CmdAcqAcq = 0x26,              ///< acquisition in the two-frame flow
    kQ1CmdRecover = 0x72,
    kQ1CmdWriteRam = 0x74,            ///< user block to RAM
    kQ1CmdReadConfig = 0x75,          ///< read the user block
    kQ1CmdWrite = 0x76,               ///< user block to ROM
    kQ1CmdReadTemperature = 0x78,
    kQ1CmdReadHumidity = 0x79,
    kQ1CmdReadFacConfig = 0x7E,
    kQ1CmdWriteFacConfig = 0x7F,
    kQ1CmdEnterUpgrade = 0xE0,
    kQ1CmdDownLoadFirmwareData = 0xE1,
    kQ1CmdPanelPush = 0xFE,         ///< used by the panel in its own pushes only
};

} // namespace q1
