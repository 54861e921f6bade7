// SplitQ1Frame: where the next Q1 frame in a connection's receive buffer
// ends. The Q1 detector's IFpdConnDataSink::CheckPacket answers with it,
// given the product's data bytes per image packet.
//
// Frame lengths by the prefix (bytes 0-1, little-endian):
//   0xAB55           big-endian length field at bytes 5-6, + 9; byte 4 0x55
//   image prefixes   data bytes per packet + 12, whatever bytes 5-6 hold
//
// Panel input is hostile: a length the connection could never deliver whole
// (its buffers hold 1472 bytes), or one that would cut an answer inside the
// bytes its reader takes (byte 11), is refused (false), so the connection
// drops its buffer and resynchronises instead of waiting for ever:
//   0xAB55: byte 4 not 0x55, length field below 3 or above 1463;
//   image prefixes: a packet outside 14..1472 bytes (data bytes per packet
//   outside 2..1460).
//
// Stateless and allocation-free; runs on the connection's receive thread.
#pragma once

#include <cstdint>

namespace q1 {

/// Looks at the `count` bytes at `data`.
/// - Fewer than 2 bytes, or a Q1 prefix with fewer than 12 bytes: true with
///   *complete false (wait for more).
/// - A prefix that is no Q1 frame, or a refused frame (above): false with
///   *complete false.
/// - Otherwise true, *frameLength the frame's length (12 to 1472) and
///   *complete whether all of it is there (count >= *frameLength).
/// Reads no byte beyond `count`; false for null output pointers, or null
/// data with count >= 2.
bool SplitQ1Frame(const uint8_t* data, int32_t count, bool* complete, int32_t* frameLength,
                  int32_t dataBytesPerPacket);

} // namespace q1
