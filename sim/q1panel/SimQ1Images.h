// The simulated Q1 panel's image packets: the geometry of its product and
// the bytes of one packet.
//
// Packet layout (16-bit fields little-endian): prefix, sub-frame byte, 0,
// frame number, packet number, position word, the packet's pixels
// (little-endian), two closing zero bytes. Packet i of the plain line order
// carries pixels i * ppp .. i * ppp + ppp - 1 of the image in row order,
// position word 0. In the dual order (drive mode 1), with p = width / ppp
// packets per row, the position word is the row code r = i / p and the
// block c = i mod p: an even r is row r / 2, block c, left to right; an odd
// r is row height - 1 - r / 2, block p - 1 - c, right to left. Pixels past
// the image are 0.
//
// Plain functions: any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/q1panel/SimQ1PanelControl.h"

namespace simq1 {

/// The geometry of `productNo` from the product catalogue; false when the
/// product is unknown or its packets are not whole pixels.
bool SimQ1GeometryOf(int32_t productNo, SimQ1Geometry& out);

/// Writes packet `packet` of frame `frameNo` into `out` (resized to the
/// packet's length).
void BuildSimQ1Packet(const SimQ1Geometry& geometry, uint16_t prefix, uint8_t subFrame, uint16_t frameNo,
                      int32_t packet, std::vector<uint8_t>& out);

/// The whole image of frame `frameNo`, row by row.
std::vector<uint16_t> SimQ1FramePixels(const SimQ1Geometry& geometry, uint16_t frameNo);
/// The same image written into `pixels`, whose memory is reused when large
/// enough: a stream of frames needs no allocation per frame.
void SimQ1FillFramePixels(const SimQ1Geometry& geometry, uint16_t frameNo, std::vector<uint16_t>& pixels);

} // namespace simq1
