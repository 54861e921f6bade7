#include "sim/q2panel/SimQ2ImageStreamer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>

#include "catalogue/ProductCatalogue.h"
#include "sim/q2panel/SimQ2Pixels.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace simq2 {

static_assert(std::endian::native == std::endian::little, "pixels are copied to the wire in host order");

namespace {

// The layout of one stream.
struct StreamLayout {
    int64_t width = 0;
    int64_t height = 0;
    int64_t pixelsPerPacket = 0; // placed per packet
    int64_t dataBytes = 0;       // on the wire per packet
    int64_t packets = 0;
    int32_t driveMode = 0;
    int32_t bitDepth = 16;
    uint32_t divisor = 1;
};

StreamLayout LayoutOf(const SimQ2Geometry& g, SimQ2Stream stream)
{
    StreamLayout s;
    s.driveMode = g.driveMode;
    s.bitDepth = g.bitDepth;
    if (stream == SimQ2Stream::Preview) {
        s.width = g.previewWidth;
        s.height = g.previewHeight;
        s.pixelsPerPacket = g.previewPixelsPerPacket;
        s.dataBytes = g.previewBytesPerPacket;
        s.packets = g.previewPacketCount;
        s.divisor = static_cast<uint32_t>(std::max(g.previewDivisor, 1));
    } else {
        s.width = g.width;
        s.height = g.height;
        s.pixelsPerPacket = g.pixelsPerPacket;
        s.dataBytes = g.bytesPerPacket;
        s.packets = g.packetCount;
    }
    return s;
}

// Where packet `index` puts its pixels: `count` pixels from (x, row), right
// to left when `reversed`; `count` 0 when the packet lies past the image.
struct Placement {
    int64_t row = 0;
    int64_t x = 0;
    int64_t count = 0;
    bool reversed = false;
    uint16_t rowCode = 0;
};

bool DualLayout(const StreamLayout& s)
{
    return s.driveMode == 1 && s.pixelsPerPacket > 0 && s.width / s.pixelsPerPacket > 0;
}

// Dual drive: a packet lies within one row.
Placement PlaceDual(const StreamLayout& s, int64_t index)
{
    Placement p;
    const int64_t perRow = s.width / s.pixelsPerPacket;
    const int64_t rowCode = index / perRow;
    const int64_t block = index % perRow;
    const int64_t half = rowCode / 2;
    p.rowCode = static_cast<uint16_t>(rowCode);
    if (rowCode % 2 == 0) {
        p.row = half;
        p.x = block * s.pixelsPerPacket;
    } else {
        p.row = s.height - 1 - half;
        p.x = (perRow - 1 - block) * s.pixelsPerPacket;
        p.reversed = true;
    }
    if (p.row >= 0 && p.row < s.height) p.count = s.pixelsPerPacket;
    return p;
}

// The pixel values a stream carries at (x, y): linear in x, so a run is a
// start value and a step.
struct PixelRule {
    uint32_t frame;
    uint32_t divisor;
    uint16_t mask;
    uint16_t At(int64_t x, int64_t y) const
    {
        return static_cast<uint16_t>(
            SimQ2Pixel(static_cast<uint32_t>(x) * divisor, static_cast<uint32_t>(y) * divisor, frame) & mask);
    }
    uint16_t Step() const { return static_cast<uint16_t>(SimQ2Pixel(divisor, 0, 0) - SimQ2Pixel(0, 0, 0)); }
};

// The steps from a run's first pixel: up[j] = j x step, down[j] = -j x step
// (mod 2^16), for a packet's length.
struct Ramps {
    std::vector<uint16_t> up;
    std::vector<uint16_t> down;
};

Ramps MakeRamps(int64_t length, uint16_t step)
{
    Ramps ramps;
    const size_t n = static_cast<size_t>(std::max<int64_t>(length, 0));
    ramps.up.resize(n);
    ramps.down.resize(n);
    for (size_t j = 0; j < n; ++j) {
        ramps.up[j] = static_cast<uint16_t>(j * step);
        ramps.down[j] = static_cast<uint16_t>(0u - j * step);
    }
    return ramps;
}

// `count` pixels of one run of a row: the first value plus the ramp, masked.
// A plain loop over two arrays, which the compiler turns into vector code.
void FillRun(uint16_t* __restrict out, uint32_t count, uint16_t first, const uint16_t* __restrict ramp, uint16_t mask)
{
    for (uint32_t j = 0; j < count; ++j) out[j] = static_cast<uint16_t>(static_cast<uint16_t>(first + ramp[j]) & mask);
}

// Fills `out` (pixelsPerPacket values) with packet `index`'s pixels in wire
// order and returns its row code.
uint16_t PacketPixels(const StreamLayout& s, const PixelRule& rule, const Ramps& ramps, int64_t index, uint16_t* out)
{
    const int64_t n = s.pixelsPerPacket;
    if (DualLayout(s)) {
        const Placement p = PlaceDual(s, index);
        if (p.count == 0) {
            std::fill_n(out, n, uint16_t{0});
        } else if (!p.reversed) {
            FillRun(out, static_cast<uint32_t>(n), rule.At(p.x, p.row), ramps.up.data(), rule.mask);
        } else {
            FillRun(out, static_cast<uint32_t>(n), rule.At(p.x + n - 1, p.row), ramps.down.data(), rule.mask);
        }
        return p.rowCode;
    }
    const int64_t total = s.width * s.height;
    const int64_t offset = index * n;
    int64_t j = 0;
    while (j < n) {
        const int64_t linear = offset + j;
        if (linear >= total || s.width <= 0) break;
        const int64_t x = linear % s.width;
        const int64_t y = linear / s.width;
        const int64_t run = std::min(n - j, s.width - x);
        FillRun(out + j, static_cast<uint32_t>(run), rule.At(x, y), ramps.up.data(), rule.mask);
        j += run;
    }
    if (j < n) std::fill_n(out + j, n - j, uint16_t{0});
    return static_cast<uint16_t>(s.width > 0 ? offset / s.width : 0);
}

PixelRule RuleOf(const StreamLayout& s, uint16_t frameNo)
{
    return PixelRule{frameNo, s.divisor, SimQ2PixelMask(s.bitDepth)};
}

// Per-packet overrides of a job, looked up only when the job has them.
template <class T>
std::map<int32_t, T> ToMap(const std::vector<std::pair<int32_t, T>>& pairs)
{
    return std::map<int32_t, T>(pairs.begin(), pairs.end());
}

std::vector<char> Marks(const std::vector<int32_t>& indices, int64_t packets)
{
    std::vector<char> marks;
    if (indices.empty()) return marks;
    marks.assign(static_cast<size_t>(std::max<int64_t>(packets, 0)), 0);
    for (int32_t index : indices)
        if (index >= 0 && index < packets) marks[static_cast<size_t>(index)] = 1;
    return marks;
}

bool Marked(const std::vector<char>& marks, int64_t index)
{
    return !marks.empty() && index >= 0 && static_cast<size_t>(index) < marks.size() && marks[static_cast<size_t>(index)];
}

} // namespace

int32_t PreviewDivisorOf(int32_t productNo)
{
    switch (productNo) {
    case 41: case 42: case 53: case 85: case 92: case 119: case 123: case 166: case 167:
        return 4;
    case 45: case 51: case 52:
        return 8;
    default:
        return 2;
    }
}

bool GeometryOf(int32_t productNo, int32_t divisor, SimQ2Geometry& out)
{
    for (const catalogue::ProductRow& row : catalogue::ProductRows()) {
        if (row.prodNo != productNo) continue;
        SimQ2Geometry g;
        g.width = row.FullWidth;
        g.height = row.FullHeight;
        g.bitDepth = row.BitDepth;
        g.driveMode = row.DriveMode;
        g.bytesPerPacket = row.DataBytesPerPacket;
        g.packetCount = row.TotalPacketNumber;
        const int32_t bytesPerPixel = row.BitDepth / 8 + (row.BitDepth % 8 != 0 ? 1 : 0);
        g.pixelsPerPacket = bytesPerPixel > 0 ? row.DataBytesPerPacket / bytesPerPixel : 0;
        const int32_t d = divisor > 0 ? divisor : PreviewDivisorOf(productNo);
        g.previewDivisor = d;
        g.previewWidth = g.width / d;
        g.previewHeight = g.height / d;
        g.previewBytesPerPacket = (g.bytesPerPacket / d) & ~1;
        g.previewPacketCount = g.packetCount / d;
        g.previewPixelsPerPacket = (g.pixelsPerPacket / d) & ~1;
        out = g;
        return true;
    }
    return false;
}

SimQ2Stream StreamOfKind(uint8_t imageKind)
{
    return imageKind == kKindPreview ? SimQ2Stream::Preview : SimQ2Stream::Main;
}

bool IsIntact(const SimQ2FrameJob& job)
{
    return job.sendBegin && job.sendEnd && job.controlLength == kControlFrameMin && job.drop.empty() &&
           job.duplicate.empty() && job.early.empty() && job.late.empty() && job.swap.empty() &&
           job.rowCode.empty() && job.packetNo.empty() && job.lengthDelta.empty();
}

int32_t BuildFrame(const SimQ2Geometry& geometry, const FrameOnWire& frame, size_t chunkBytes,
                   const std::function<void(const uint8_t*, size_t)>& emit)
{
    const SimQ2FrameJob& job = frame.job;
    const StreamLayout s = LayoutOf(geometry, frame.stream);
    const PixelRule rule = RuleOf(s, frame.frameNo);
    const uint16_t word = static_cast<uint16_t>(0xAB00 | job.imageKind);

    const std::vector<char> dropped = Marks(job.drop, s.packets);
    const std::vector<char> doubled = Marks(job.duplicate, s.packets);
    const std::vector<char> early = Marks(job.early, s.packets);
    const std::vector<char> late = Marks(job.late, s.packets);
    const std::map<int32_t, uint16_t> rowCodes = ToMap(job.rowCode);
    const std::map<int32_t, uint16_t> packetNos = ToMap(job.packetNo);
    const std::map<int32_t, int32_t> deltas = ToMap(job.lengthDelta);
    std::map<int32_t, int32_t> partner;
    for (const auto& [a, b] : job.swap) {
        partner[a] = b;
        partner[b] = a;
    }

    std::vector<uint16_t> pixels(static_cast<size_t>(std::max<int64_t>(s.pixelsPerPacket, 0)));
    const Ramps ramps = MakeRamps(s.pixelsPerPacket, rule.Step());
    int64_t largestDelta = 0;
    for (const auto& [index, delta] : deltas) largestDelta = std::max<int64_t>(largestDelta, delta);
    const size_t largestPacket = kPacketHeader + static_cast<size_t>(std::max<int64_t>(s.dataBytes + largestDelta, 0)) + kPacketTrailer;
    const size_t largestControl = std::max<size_t>(job.controlLength, kControlFrameMin);
    // Filled without zeroing first: every byte of a piece is written.
    const size_t capacity = chunkBytes + std::max(largestPacket, largestControl);
    const std::unique_ptr<uint8_t[]> chunk(new uint8_t[capacity]);
    size_t used = 0;
    int32_t sent = 0;

    auto flush = [&](bool force) {
        if (used == 0 || (!force && used < chunkBytes)) return;
        emit(chunk.get(), used);
        used = 0;
    };
    auto putControl = [&](uint8_t type) {
        const std::vector<uint8_t> control =
            BuildControlFrame(type, job.imageKind, frame.frameNo, job.exposureLine, frame.imageId, job.controlLength);
        std::memcpy(chunk.get() + used, control.data(), control.size());
        used += control.size();
        flush(false);
    };
    auto putPacket = [&](int64_t index) {
        const uint16_t rowCode = PacketPixels(s, rule, ramps, index, pixels.data());
        const auto delta = deltas.find(static_cast<int32_t>(index));
        const int64_t dataBytes = std::max<int64_t>(0, s.dataBytes + (delta != deltas.end() ? delta->second : 0));
        const auto rowOverride = rowCodes.find(static_cast<int32_t>(index));
        const auto numberOverride = packetNos.find(static_cast<int32_t>(index));
        uint8_t* out = chunk.get() + used;
        WritePacketHeader(out, word,
                          numberOverride != packetNos.end() ? numberOverride->second : static_cast<uint16_t>(index),
                          rowOverride != rowCodes.end() ? rowOverride->second : rowCode, frame.frameNo);
        // Little-endian pixels: the host's own order (checked at the top).
        const size_t valueBytes = static_cast<size_t>(std::min<int64_t>(s.pixelsPerPacket * 2, dataBytes & ~int64_t{1}));
        if (valueBytes > 0) std::memcpy(out + kPacketHeader, pixels.data(), valueBytes);
        const size_t rest = static_cast<size_t>(dataBytes) - valueBytes + kPacketTrailer;
        std::memset(out + kPacketHeader + valueBytes, 0, rest);
        used += kPacketHeader + valueBytes + rest;
        ++sent;
        flush(false);
    };

    for (int32_t index : job.early)
        if (index >= 0 && index < s.packets) putPacket(index);
    if (job.sendBegin) putControl(kControlBegin);
    for (int64_t index = 0; index < s.packets; ++index) {
        if (Marked(dropped, index) || Marked(early, index) || Marked(late, index)) continue;
        int64_t slot = index;
        if (!partner.empty()) {
            const auto found = partner.find(static_cast<int32_t>(index));
            if (found != partner.end() && found->second >= 0 && found->second < s.packets) slot = found->second;
        }
        putPacket(slot);
        if (Marked(doubled, slot)) putPacket(slot);
    }
    if (job.sendEnd) putControl(kControlEnd);
    for (int32_t index : job.late)
        if (index >= 0 && index < s.packets) putPacket(index);
    flush(true);
    return sent;
}

std::vector<uint16_t> ComposedPixels(const SimQ2Geometry& geometry, SimQ2Stream stream, uint16_t frameNo)
{
    const StreamLayout s = LayoutOf(geometry, stream);
    if (s.width <= 0 || s.height <= 0) return {};
    const PixelRule rule = RuleOf(s, frameNo);
    std::vector<uint16_t> image(static_cast<size_t>(s.width * s.height), 0);
    for (int64_t index = 0; index < s.packets; ++index) {
        if (DualLayout(s)) {
            const Placement p = PlaceDual(s, index);
            for (int64_t j = 0; j < p.count; ++j)
                image[static_cast<size_t>(p.row * s.width + p.x + j)] = rule.At(p.x + j, p.row);
        } else {
            const int64_t begin = index * s.pixelsPerPacket;
            const int64_t end = std::min(begin + s.pixelsPerPacket, s.width * s.height);
            for (int64_t linear = begin; linear < end; ++linear)
                image[static_cast<size_t>(linear)] = rule.At(linear % s.width, linear / s.width);
        }
    }
    return image;
}

} // namespace simq2
