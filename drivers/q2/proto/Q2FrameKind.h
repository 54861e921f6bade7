// The first 16-bit word (little-endian) of every frame a Q2 panel sends, and
// the fixed byte values of command frames. Constants only.
#pragma once

#include <cstdint>

namespace q2 {

enum Q2FrameWord : uint16_t {
    kQ2WordNone = 0x0000,         ///< read exactly as a command frame
    kQ2WordCommand = 0xAB55,      ///< command frame: a response or a push
    kQ2WordImageControl = 0xABBA, ///< image control frame
    kQ2WordPreview1 = 0xAB11,     ///< preview image packets
    kQ2WordPreview2 = 0xAB12,
    kQ2WordImage21 = 0xAB21,      ///< image packets
    kQ2WordImage22 = 0xAB22,
    kQ2WordImage23 = 0xAB23,
    kQ2WordImage33 = 0xAB33,
    kQ2WordImageAB = 0xABAB,
    kQ2WordStoredImage = 0xABCD,  ///< image packets of an image stored on the panel
    kQ2WordFilePacket = 0xAB66,   ///< in-band file packet
    kQ2WordUpgradeStep = 0xAB67,  ///< in-band transfer step
};

/// Byte 2 of a command frame that the panel pushes unasked (`Enm_Q2Prefix`).
inline constexpr uint8_t Enm_Q2Prefix = 0xA5;
/// Byte 4 of every command frame.
inline constexpr uint8_t kQ2CommandMark = 0x55;
/// The last byte of a command frame.
inline constexpr uint8_t kQ2EndByte = 0xAA;

/// Result codes in byte 9 of a response.
enum Q2ResultCode : uint8_t {
    kQ2ResultSuccess = 0x80,
    kQ2ResultOutOfSequence = 0x85,
    kQ2ResultBusy = 0x86,            ///< payload byte 0 carries the panel's busy sub-code
    kQ2ResultExposureTimeout = 0x87,
    kQ2ResultExposureInterrupted = 0x89,
    kQ2ResultSleepCapture = 0x9A,    ///< an exposure came while the panel slept
    kQ2ResultExecuteTimeout = 0xB2,
    kQ2ResultFtpFailed = 0xC3,       ///< payload byte 0 carries the FTP outcome
};

/// Detail codes: the byte of a payload that tells why a request or a
/// procedure of the panel did not succeed (an answer's payload byte, the
/// outcome byte of a report or push).
enum Q2DetailCode : uint8_t {
    kQ2DetailTransferAborted = 0x8E,
    kQ2DetailExecuteTimeout = 0xB2,   ///< the panel gave up: of a file request, no such file
    kQ2DetailTemplateNotReady = 0xC4, ///< the hardware calibration template is not ready
};

/// The FTP failures a file transfer's outcome byte reports, in order from
/// kQ2FtpFirstFailure (open or login failed) to kQ2FtpLastFailure (upload
/// failed); the driver's codes fpd::kFtpLoginFailed .. kFtpPushFailed
/// follow the same order.
inline constexpr uint8_t kQ2FtpFirstFailure = 1;
inline constexpr uint8_t kQ2FtpLastFailure = 4;

/// Length of the header of every image packet, before its pixels.
inline constexpr int32_t kQ2ImagePacketHeader = 18;

} // namespace q2
