// The framework's image composer on a small geometry taken from the input,
// fed packets and the driver's other calls in the order the input gives.
//
// Input: bytes 0-5 the geometry (drive mode, width, height, packet count,
// pixels per packet, bit depth; each small, 0 included so that Init's
// refusals are reached); then operations: an op byte, and for a packet a
// 6-byte frame header, line (2), packet number (2), pixel count (1) and the
// pixels.
//
// Properties: a taken image has the length of the frame buffer; a complete
// frame has every flag set.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fpd/FpdResult.h"
#include "framework/images/ImageComposer.h"
#include "fuzz/FuzzCheck.h"

namespace {

volatile uint32_t g_sink;

/// Reads the input front to back; zeros past its end.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_pos < m_size; }
    uint8_t U8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t U16()
    {
        const uint16_t low = U8();
        return static_cast<uint16_t>(low | (U8() << 8));
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    const int32_t driveMode = in.U8() % 3;
    const int32_t width = in.U8() % 65;
    const int32_t height = in.U8() % 65;
    const int32_t packetCount = in.U8();
    const int32_t pixelsPerPacket = in.U8() % 65;
    const int32_t bitDepth = in.U8() % 17;

    CImageComposer composer;
    const int32_t init = composer.Init(driveMode, width, height, packetCount, pixelsPerPacket, bitDepth);
    FUZZ_CHECK(init == fpd::kOk || init == fpd::kInvalidFileFormat);

    std::vector<uint16_t> pixels;
    while (in.More()) {
        switch (in.U8() % 6) {
        case 0:
        case 1: { // a packet (twice as likely as the rest)
            uint8_t header[kComposerHeaderSize];
            for (uint8_t& b : header) b = in.U8();
            const uint16_t line = in.U16();
            const uint16_t packet = in.U16();
            const int32_t count = in.U8() % 66;
            pixels.assign(static_cast<size_t>(count), 0);
            for (uint16_t& p : pixels) p = in.U16();
            const int32_t result = composer.AddPacket(header, line, packet, pixels.data(), count);
            FUZZ_CHECK(result == fpd::kOk || result == fpd::kNotInitialized || result == fpd::kInvalidFileFormat ||
                       result == fpd::kInvalidPacketNumber || result == fpd::kPacketLost);
            FUZZ_CHECK(init == fpd::kOk || result == fpd::kNotInitialized);
            break;
        }
        case 2: {
            uint8_t header[kComposerHeaderSize];
            uint16_t* image = nullptr;
            int32_t length = 0;
            if (composer.TakeImage(header, &image, &length)) {
                FUZZ_CHECK(init == 0);
                FUZZ_CHECK(length == packetCount * pixelsPerPacket * 2);
                uint32_t sum = 0;
                for (int32_t i = 0; i < length / 2; ++i) sum += image[i];
                g_sink = sum;
            }
            break;
        }
        case 3:
            composer.ClearCurrent();
            break;
        case 4: {
            ComposerFrameInfo info{};
            if (composer.GetInfo(&info)) {
                const bool complete = composer.IsComplete();
                const bool allFlags = std::all_of(info.flags, info.flags + info.packetCount,
                                                  [](uint8_t f) { return f == 1; });
                FUZZ_CHECK(complete == allFlags);
            }
            g_sink = static_cast<uint32_t>(composer.State() + composer.PacketCount());
            break;
        }
        default:
            composer.ClearAll();
            break;
        }
    }
    return 0;
}
