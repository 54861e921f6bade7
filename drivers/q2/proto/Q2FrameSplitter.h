// SplitQ2Frame: where the next Q2 frame in a connection's receive buffer
// ends. The detector's IFpdConnDataSink::CheckPacket answers with it.
//
// Frame lengths by the first word (little-endian):
//   0xAB55, 0x0000   big-endian L at bytes 5-6, + 9; byte 4 must be 0x55
//   0xABBA           little-endian uint16 at 4-5, at least 34
//   0xAB11, 0xAB12   (data bytes per packet / divisor, cut to even) + 18
//   0xAB21, 0xAB22, 0xAB23, 0xAB33, 0xABAB, 0xABCD
//                    data bytes per packet + 18
//   0xAB66           little-endian uint32 at 4-7
//   0xAB67           little-endian uint16 at 4-5
//
// Panel input is hostile: lengths that would make the connection buffer
// without end, or cut a frame shorter than its own header, are refused
// (false), so the connection drops its buffer and resynchronises:
//   0xAB55/0x0000: L < 3 (or byte 4 not 0x55);
//   0xABBA: above 1472; image packets: no data part (data bytes per packet or
//   divisor not positive, or a preview part of 0);
//   0xAB66: below 16 or above 32786; 0xAB67: below 22 or above 512.
//
// Stateless and allocation-free; runs on the connection's receive thread.
#pragma once

#include <cstdint>

namespace q2 {

/// Largest frame lengths the splitter accepts.
inline constexpr int32_t kQ2MaxControlFrame = 1472;
inline constexpr int32_t kQ2MinControlFrame = 34;
inline constexpr int32_t kQ2MinFilePacket = 16;
inline constexpr int32_t kQ2MaxFilePacket = 32786;
inline constexpr int32_t kQ2MinStepFrame = 22;
inline constexpr int32_t kQ2MaxStepFrame = 512;

/// Looks at the `count` bytes at `data`.
/// - Fewer than 2 bytes, or a known word with fewer than 12 bytes: true with
///   *complete false (wait for more).
/// - A word that is no Q2 frame, or a refused length (above): false. For a
///   command frame whose byte 4 is not 0x55, *frameLength already holds L + 9.
/// - Otherwise true, *frameLength the frame's length and *complete whether
///   all of it is there (count >= *frameLength).
/// `dataBytesPerPacket` is the product's data bytes per image packet and
/// `divisor` the preview divisor. Reads no byte beyond `count`; false for
/// null output pointers, or null data with count >= 2.
bool SplitQ2Frame(const uint8_t* data, int32_t count, bool* complete, int32_t* frameLength,
                  int32_t dataBytesPerPacket, int32_t divisor);

} // namespace q2
