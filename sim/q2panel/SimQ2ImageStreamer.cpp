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

// The pixel runs of a stream as ready-made tables, so that a packet is one
// copy out of a table and no arithmetic per pixel. A run is v0 + j x step
// (mod the period P = mask + 1, a power of two): with g = gcd(step, P) and
// r = v0 mod g, every run is a slice of the table r + k x step (k = 0, 1, ...)
// and every descending run one of r - k x step; g of each, P / g + the
// packet's length long. Built once per thread for a stream's parameters.
class RunTables {
public:
    RunTables(uint16_t mask, uint16_t step, int64_t length)
    {
        m_period = uint32_t{mask} + 1u;
        m_length = static_cast<uint32_t>(std::max<int64_t>(length, 0));
        const uint32_t s = step % m_period;
        m_g = s == 0 ? m_period : (s & (0u - s));
        if (m_g > m_period) m_g = m_period;
        m_per = m_period / m_g;
        // (step / g) is odd: its inverse modulo 2^32 (Newton's iteration)
        // serves modulo every power of two, P / g included.
        const uint32_t odd = s == 0 ? 1u : s / m_g;
        uint32_t inverse = odd;
        for (int i = 0; i < 5; ++i) inverse *= 2u - odd * inverse;
        m_inverse = inverse;
        const size_t each = size_t{m_per} + m_length;
        m_up.resize(size_t{m_g} * each);
        m_down.resize(size_t{m_g} * each);
        for (uint32_t r = 0; r < m_g; ++r)
            for (size_t k = 0; k < each; ++k) {
                m_up[r * each + k] = static_cast<uint16_t>((r + static_cast<uint32_t>(k) * s) & mask);
                m_down[r * each + k] = static_cast<uint16_t>((r - static_cast<uint32_t>(k) * s) & mask);
            }
        m_step = step;
        m_mask = mask;
    }
    /// Small enough to hold: at most 64 tables of each direction.
    static bool Fits(uint16_t mask, uint16_t step)
    {
        const uint32_t period = uint32_t{mask} + 1u;
        const uint32_t s = step % period;
        return (period & (period - 1u)) == 0 && (s == 0 ? period : (s & (0u - s))) <= 64u;
    }
    bool Matches(uint16_t mask, uint16_t step, int64_t length) const
    {
        return mask == m_mask && step == m_step && static_cast<uint32_t>(std::max<int64_t>(length, 0)) == m_length;
    }
    /// The run v0, v0 + step, ... (at most the length given).
    const uint16_t* Up(uint16_t v0) const { return m_up.data() + Start(v0, false); }
    /// The run vLast, vLast - step, ...
    const uint16_t* Down(uint16_t vLast) const { return m_down.data() + Start(vLast, true); }

private:
    size_t Start(uint16_t v, bool down) const
    {
        const uint32_t value = v & m_mask;
        const uint32_t r = value % m_g;
        // value = r + k x step (mod P): k = ((value - r) / g) x inverse mod P / g.
        const uint32_t k = ((value - r) / m_g * m_inverse) & (m_per - 1u);
        const uint32_t at = down ? (m_per - k) & (m_per - 1u) : k;
        return size_t{r} * (size_t{m_per} + m_length) + at;
    }

    uint32_t m_period = 1;
    uint32_t m_length = 0;
    uint32_t m_g = 1;
    uint32_t m_per = 1;
    uint32_t m_inverse = 1;
    uint16_t m_step = 0;
    uint16_t m_mask = 0;
    std::vector<uint16_t> m_up;
    std::vector<uint16_t> m_down;
};

// The tables of a stream's parameters, kept per thread: a panel streams one
// geometry frame after frame.
const RunTables* TablesFor(uint16_t mask, uint16_t step, int64_t length)
{
    thread_local std::unique_ptr<RunTables> tables;
    if (!RunTables::Fits(mask, step)) return nullptr;
    if (!tables || !tables->Matches(mask, step, length)) tables = std::make_unique<RunTables>(mask, step, length);
    return tables.get();
}

// `count` pixels of one run of a row (first value, rising by `step`, or
// falling when `down`), as little-endian bytes at `out` (any address), cut to
// `maxBytes`: a copy out of the tables, or computed where none fit.
void PutRun(uint8_t* out, uint32_t count, uint16_t first, bool down, const RunTables* tables, uint16_t step,
            uint16_t mask, size_t maxBytes)
{
    const size_t bytes = std::min<size_t>(size_t{count} * 2, maxBytes);
    if (bytes == 0) return;
    if (tables != nullptr) {
        std::memcpy(out, down ? tables->Down(first) : tables->Up(first), bytes);
        return;
    }
    for (size_t j = 0; j < bytes / 2; ++j) {
        const uint32_t delta = static_cast<uint32_t>(j) * step;
        const auto value = static_cast<uint16_t>((down ? first - delta : first + delta) & mask);
        std::memcpy(out + j * 2, &value, 2);
    }
}

// Writes packet `index`'s pixels in wire order to `out` (at most `maxBytes`
// bytes, any address; pixels past the image are 0) and returns its row code.
uint16_t PacketPixels(const StreamLayout& s, const PixelRule& rule, const RunTables* tables, int64_t index, uint8_t* out,
                      size_t maxBytes)
{
    const int64_t n = s.pixelsPerPacket;
    const size_t bytes = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(n, 0)) * 2, maxBytes);
    const uint16_t step = rule.Step();
    if (DualLayout(s)) {
        const Placement p = PlaceDual(s, index);
        if (p.count == 0) std::memset(out, 0, bytes);
        else if (!p.reversed) PutRun(out, static_cast<uint32_t>(n), rule.At(p.x, p.row), false, tables, step, rule.mask, bytes);
        else PutRun(out, static_cast<uint32_t>(n), rule.At(p.x + n - 1, p.row), true, tables, step, rule.mask, bytes);
        return p.rowCode;
    }
    const int64_t total = s.width * s.height;
    const int64_t offset = index * n;
    int64_t j = 0;
    while (j < n && static_cast<size_t>(j) * 2 < bytes) {
        const int64_t linear = offset + j;
        if (linear >= total || s.width <= 0) break;
        const int64_t x = linear % s.width;
        const int64_t y = linear / s.width;
        const int64_t run = std::min(n - j, s.width - x);
        PutRun(out + j * 2, static_cast<uint32_t>(run), rule.At(x, y), false, tables, step, rule.mask,
               bytes - static_cast<size_t>(j) * 2);
        j += run;
    }
    if (static_cast<size_t>(j) * 2 < bytes) std::memset(out + j * 2, 0, bytes - static_cast<size_t>(j) * 2);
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
           job.rowCode.empty() && job.packetNo.empty() && job.lengthDelta.empty() && job.firstPacket == 0 &&
           job.packetCount < 0;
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

    const RunTables* tables = TablesFor(rule.mask, rule.Step(), s.pixelsPerPacket);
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
        const auto delta = deltas.find(static_cast<int32_t>(index));
        const int64_t dataBytes = std::max<int64_t>(0, s.dataBytes + (delta != deltas.end() ? delta->second : 0));
        const auto rowOverride = rowCodes.find(static_cast<int32_t>(index));
        const auto numberOverride = packetNos.find(static_cast<int32_t>(index));
        uint8_t* out = chunk.get() + used;
        // Little-endian pixels: the host's own order (checked at the top).
        const size_t valueBytes = static_cast<size_t>(std::min<int64_t>(s.pixelsPerPacket * 2, dataBytes & ~int64_t{1}));
        const uint16_t rowCode = PacketPixels(s, rule, tables, index, out + kPacketHeader, valueBytes);
        WritePacketHeader(out, word,
                          numberOverride != packetNos.end() ? numberOverride->second : static_cast<uint16_t>(index),
                          rowOverride != rowCodes.end() ? rowOverride->second : rowCode, frame.frameNo);
        const size_t rest = static_cast<size_t>(dataBytes) - valueBytes + kPacketTrailer;
        std::memset(out + kPacketHeader + valueBytes, 0, rest);
        used += kPacketHeader + valueBytes + rest;
        ++sent;
        flush(false);
    };

    for (int32_t index : job.early)
        if (index >= 0 && index < s.packets) putPacket(index);
    if (job.sendBegin) putControl(kControlBegin);
    // The packets this job sends: a range of them for a re-send, none for
    // a frame without an image.
    const int64_t first = std::clamp<int64_t>(job.firstPacket, 0, s.packets);
    int64_t end = job.packetCount < 0 ? s.packets : std::min<int64_t>(s.packets, first + job.packetCount);
    if (job.imageKind == kKindNoImage) end = first;
    for (int64_t index = first; index < end; ++index) {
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
