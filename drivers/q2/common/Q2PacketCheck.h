// The connection plug-in's question to a Q2 driver, where the next frame in
// its receive buffer ends (IFpdConnDataSink::CheckPacket), answered by the
// driver's frame splitter with the product's packet size and the preview
// divisor as they are at that moment.
//
// Threads: the connection's receive thread; both values are single words
// read without a lock, once per call.
#pragma once

#include <atomic>
#include <cstdint>

class CAttr;

namespace q2 {

/// A driver's frame splitter: the frame at `data` of `count` bytes, with the
/// data bytes per image packet and the preview divisor.
using Q2FrameSplitter = bool (*)(const uint8_t* data, int32_t count, bool* complete, int32_t* frameLength,
                                 int32_t dataBytesPerPacket, int32_t previewDivisor);

/// *complete false first (when given); false while the detector is being
/// destroyed; else `split` over the bytes with the value of
/// `dataBytesPerPacket` (0 without it) and of `previewDivisor`.
bool CheckQ2Packet(Q2FrameSplitter split, bool destroying, const CAttr* dataBytesPerPacket,
                   const std::atomic<int32_t>& previewDivisor, const uint8_t* data, int32_t length, bool* complete,
                   int32_t* packetLength);

} // namespace q2
