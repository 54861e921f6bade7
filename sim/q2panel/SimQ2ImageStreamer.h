// The panel's image frames on the wire: the geometry of its product, the
// bytes of one frame (begin control frame, packets, end control frame, with
// the knobs of SimQ2FrameJob applied) and the image a driver should compose
// from them.
//
// Packet placement, as the panel lays its pixels out: packet i of a stream
// with p = width / pixels-per-packet packets per row carries, in single
// drive, pixels i*ppp .. i*ppp+ppp-1 of the image in row order; in dual
// drive (mode 1), row code r = i / p and block c = i mod p: an even r is
// row r/2, block c, left to right; an odd r is row height-1-r/2, block
// p-1-c, right to left. Pixels past the image are 0.
//
// Plain functions: any thread. No allocation per packet: a frame is built
// into pieces of about `chunkBytes` bytes; a packet's pixels are copied out
// of tables of the stream's pixel runs, made once per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/q2panel/SimQ2PanelControl.h"

namespace simq2 {

/// The preview divisor of a product: 4 for 41, 42, 53, 85, 92, 119, 123,
/// 166 and 167; 8 for 45, 51 and 52; 2 for the others.
int32_t PreviewDivisorOf(int32_t productNo);

/// The geometry of `productNo` from the product catalogue, with the preview
/// divisor `divisor` (0: PreviewDivisorOf). False when the product is unknown.
bool GeometryOf(int32_t productNo, int32_t divisor, SimQ2Geometry& out);

/// One frame ready to go: its job with the number and id it carries.
struct FrameOnWire {
    SimQ2FrameJob job;
    SimQ2Stream stream = SimQ2Stream::Main;
    uint16_t frameNo = 0;
    uint32_t imageId = 0;
};

/// The stream a job's image kind goes on.
SimQ2Stream StreamOfKind(uint8_t imageKind);

/// Builds the frame and hands its bytes to `emit` in pieces of about
/// `chunkBytes` (whole packets and control frames). Returns the packets put.
int32_t BuildFrame(const SimQ2Geometry& geometry, const FrameOnWire& frame, size_t chunkBytes,
                   const std::function<void(const uint8_t*, size_t)>& emit);

/// True when the job uses no knob: begin, every packet once in place, end.
bool IsIntact(const SimQ2FrameJob& job);

/// The image (row by row) that the frame's packets compose to.
std::vector<uint16_t> ComposedPixels(const SimQ2Geometry& geometry, SimQ2Stream stream, uint16_t frameNo);

} // namespace simq2
