/*
 * Looks up a product's image geometry and generates its test images, either as single wire packets
 * or as one whole image. Both forms take each pixel value from simcore::SimFullPixel, given
 * column, row, frame number and bit depth, so a stream can be compared with the whole image.
 * Callers fill a geometry with SimQ1GeometryOf first and pass it on unchanged. Nothing is kept
 * between calls.
 */
#include "sim/q1panel/SimQ1Images.h"

#include "catalogue/ProductCatalogue.h"
#include "sim/common/SimPixels.h"

namespace simq1 {

namespace {

constexpr int32_t kHeaderBytes = 10;
constexpr int32_t kClosingBytes = 2;
constexpr int32_t kDualOrder = 1;

void Put16(std::vector<uint8_t>& out, size_t at, uint16_t value)
{
    out[at] = static_cast<uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

bool SimQ1GeometryOf(int32_t productNo, SimQ1Geometry& out)
{
    for (const catalogue::ProductRow& row : catalogue::ProductRows()) {
        if (row.prodNo != productNo) continue;
        // Bits are rounded up to whole bytes: 14 gives 1 + 1 = 2, 16 gives 2, 8 gives 1 and is
        // refused below, since the packet writer stores each pixel as 16 bits.
        const int32_t bytesPerPixel = row.BitDepth / 8 + (row.BitDepth % 8 != 0 ? 1 : 0);
        if (bytesPerPixel != 2 || row.DataBytesPerPacket <= 0) return false;
        out.width = row.FullWidth;
        out.height = row.FullHeight;
        out.bitDepth = row.BitDepth;
        out.driveMode = row.DriveMode;
        out.bytesPerPacket = row.DataBytesPerPacket;
        out.packetCount = row.TotalPacketNumber;
        out.pixelsPerPacket = row.DataBytesPerPacket / bytesPerPixel;
        // `out` is already filled in when this gives false, so callers must go by the result.
        return out.width > 0 && out.height > 0 && out.packetCount > 0 && out.pixelsPerPacket > 0;
    }
    return false;
}

void BuildSimQ1Packet(const SimQ1Geometry& g, uint16_t prefix, uint8_t subFrame, uint16_t frameNo, int32_t packet,
                      std::vector<uint8_t>& out)
{
    // Zeroing the reused buffer supplies byte 3, the plain order's position word and the closing
    // bytes, which are not written below.
    out.assign(static_cast<size_t>(kHeaderBytes + g.bytesPerPacket + kClosingBytes), 0);
    Put16(out, 0, prefix);
    out[2] = subFrame;
    Put16(out, 4, frameNo);
    Put16(out, 6, static_cast<uint16_t>(packet));
    const int32_t ppp = g.pixelsPerPacket;
    int64_t first = int64_t{packet} * ppp; // the first pixel in row order
    bool reversed = false;
    // A width of at least one packet keeps perRow above 0 for the divisions; otherwise the plain
    // order applies.
    if (g.driveMode == kDualOrder && ppp > 0 && g.width >= ppp) {
        const int32_t perRow = g.width / ppp;
        const int32_t rowCode = packet / perRow;
        const int32_t column = packet % perRow;
        Put16(out, 8, static_cast<uint16_t>(rowCode));
        const bool odd = (rowCode & 1) != 0;
        // With width 6, height 4 and ppp 2, packet 3 has row code 1 and column 0: row 3, block 2,
        // first = 22, sent as pixels 23, 22.
        const int32_t row = odd ? g.height - 1 - rowCode / 2 : rowCode / 2;
        const int32_t block = odd ? perRow - 1 - column : column;
        first = int64_t{row} * g.width + int64_t{block} * ppp;
        reversed = odd;
        if (row < 0 || row >= g.height) first = -1;
    }
    const int64_t total = int64_t{g.width} * g.height;
    for (int32_t i = 0; i < ppp; ++i) {
        const int64_t at = first < 0 ? -1 : first + (reversed ? ppp - 1 - i : i);
        uint16_t value = 0;
        if (at >= 0 && at < total)
            value = simcore::SimFullPixel(static_cast<uint32_t>(at % g.width), static_cast<uint32_t>(at / g.width),
                                          frameNo, g.bitDepth);
        Put16(out, static_cast<size_t>(kHeaderBytes + 2 * i), value);
    }
}

std::vector<uint16_t> SimQ1FramePixels(const SimQ1Geometry& g, uint16_t frameNo)
{
    std::vector<uint16_t> pixels;
    SimQ1FillFramePixels(g, frameNo, pixels);
    return pixels;
}

void SimQ1FillFramePixels(const SimQ1Geometry& g, uint16_t frameNo, std::vector<uint16_t>& pixels)
{
    // Every element is written below: no zeroing of the reused memory first.
    pixels.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.height));
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x)
            pixels[static_cast<size_t>(y) * g.width + x] =
                simcore::SimFullPixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y), frameNo, g.bitDepth);
}

} // namespace simq1
