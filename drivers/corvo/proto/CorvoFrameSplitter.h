// corvo::SplitQ2Frame: where the next frame in a connection's receive buffer
// ends, for the kinds of Q2 frames a Corvo panel sends. The detector's
// IFpdConnDataSink::CheckPacket answers with it.
//
// Frame lengths by the first word (little-endian):
//   0xAB55, 0x0000   big-endian L at bytes 5-6, + 9; byte 4 must be 0x55
//   0xABBA           little-endian uint16 at 4-5, at least 34
//   0xAB11           data bytes per packet / divisor (integer division) + 18
//   0xAB21, 0xAB22, 0xAB23, 0xAB33, 0xABAB, 0xABCD
//                    data bytes per packet + 18
// Every other word (Brisa's 0xAB12, 0xAB66 and 0xAB67 among them) begins no
// frame.
//
// Panel input is hostile: lengths that would make the connection buffer
// without end, or cut a frame inside its own header, are refused (false),
// so the connection drops its buffer and resynchronises:
//   0xAB55/0x0000: L < 3 (or byte 4 not 0x55); 0xABBA: above 1472, the
//   buffer it is echoed back in; image packets: data bytes per packet not
//   positive; preview packets: a divisor not positive or a data part of 0.
//
// Stateless and allocation-free; runs on the connection's receive thread.
#pragma once

#include <cstdint>

namespace corvo {

/// Looks at the `available` bytes at `data`.
/// - Fewer than 2 bytes, or a Corvo word with fewer than 12 bytes: true with
///   *complete false (wait for more).
/// - A word that begins no Corvo frame, or a refused length: false.
/// - Otherwise true, *length the frame's length and *complete whether all of
///   it is there (available >= *length).
/// Reads no byte beyond `available`; false for null output pointers, or null
/// data with available >= 2.
bool SplitQ2Frame(const uint8_t* data, int32_t available, bool* complete, int32_t* length,
                  int32_t dataBytesPerPacket, int32_t previewDivisor);

} // namespace corvo
