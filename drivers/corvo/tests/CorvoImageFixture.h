// A Corvo detector on the simulated panel with its composers prepared for
// the configured product and its machine parked in a state (what the image
// path posts stays queued), and the bytes of the panel's image frames: the
// control frames that open and close a frame and the data packets, whose
// pixels are f(x, y, frame) so that an image can be compared exactly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoReceiveFixture.h"
#include "framework/images/ImageComposer.h"

namespace corvo {

namespace corvotest {

/// The pixel the frames carry at (x, y) of frame `frame`.
inline uint16_t PixelAt(int32_t x, int32_t y, int32_t frame)
{
    return static_cast<uint16_t>(x * 7 + y * 131 + frame * 17);
}

class CorvoImageTest : public CorvoReceiveTest {
protected:
    void SetUp() override
    {
        CorvoReceiveTest::SetUp();
        if (HasFatalFailure()) return;
        ParkMachine(corvostate::kReady);
        PrepareComposers();
    }

    void PrepareComposers()
    {
        m_detector->Shared().imageWidth.store(Read(ids::Attr_Width));
        m_detector->Shared().imageHeight.store(Read(ids::Attr_Height));
        m_detector->InitImgComposer();
        m_detector->InitPrevImgComposer();
    }

    /// A control frame: type 1 begin or 2 end, the image kind, the frame.
    static Bytes Control(uint8_t type, uint8_t kind, uint16_t frame)
    {
        Bytes bytes(34, 0);
        bytes[0] = 0xBA;
        bytes[1] = 0xAB;
        bytes[4] = 34;
        bytes[16] = type;
        bytes[19] = kind;
        bytes[20] = static_cast<uint8_t>(frame);
        bytes[21] = static_cast<uint8_t>(frame >> 8);
        return bytes;
    }

    struct Geometry {
        int32_t width = 0;
        int32_t height = 0;
        int32_t packets = 0;
        int32_t pixelsPerPacket = 0;
        bool dual = false;
    };
    Geometry FullGeometry()
    {
        const int32_t bitDepth = Read(ids::Attr_Prod_BitDepth);
        const int32_t bytesPerPixel = bitDepth / 8 + (bitDepth % 8 != 0 ? 1 : 0);
        return {Read(ids::Attr_Width), Read(ids::Attr_Height), Read(ids::Attr_Prod_TotalPacketNumber),
                Read(ids::Attr_Prod_DataBytesPerPacket) / bytesPerPixel, Read(ids::Attr_Prod_DriveMode) == 1};
    }
    Geometry PreviewGeometry()
    {
        Geometry g = FullGeometry();
        const int32_t scale = m_detector->Shared().previewDivisor.load();
        return {g.width / scale, g.height / scale, g.packets / scale, g.pixelsPerPacket / scale, g.dual};
    }

    /// Packet `k` of a frame in the panel's order: its row code and the
    /// (x, y) of each of its pixels.
    static Bytes Packet(const Geometry& g, uint16_t word, uint16_t frame, int32_t k)
    {
        Bytes bytes(static_cast<size_t>(16 + g.pixelsPerPacket * 2 + 2), 0);
        uint16_t row = 0;
        auto put = [&](int32_t i, int32_t x, int32_t y) {
            const uint16_t v = PixelAt(x, y, frame);
            bytes[static_cast<size_t>(16 + 2 * i)] = static_cast<uint8_t>(v);
            bytes[static_cast<size_t>(17 + 2 * i)] = static_cast<uint8_t>(v >> 8);
        };
        if (g.dual) {
            const int32_t perRow = g.width / g.pixelsPerPacket;
            const int32_t code = k / perRow;
            const int32_t c = k % perRow;
            row = static_cast<uint16_t>(code);
            for (int32_t i = 0; i < g.pixelsPerPacket; ++i) {
                if (code % 2 == 0)
                    put(i, c * g.pixelsPerPacket + i, code / 2);
                else
                    put(i, (perRow - 1 - c) * g.pixelsPerPacket + (g.pixelsPerPacket - 1 - i), g.height - 1 - code / 2);
            }
        } else {
            for (int32_t i = 0; i < g.pixelsPerPacket; ++i) {
                const int32_t at = k * g.pixelsPerPacket + i;
                put(i, at % g.width, at / g.width);
            }
        }
        bytes[0] = static_cast<uint8_t>(word);
        bytes[1] = static_cast<uint8_t>(word >> 8);
        bytes[4] = static_cast<uint8_t>(k);
        bytes[5] = static_cast<uint8_t>(k >> 8);
        bytes[6] = static_cast<uint8_t>(row);
        bytes[7] = static_cast<uint8_t>(row >> 8);
        bytes[8] = static_cast<uint8_t>(frame);
        bytes[9] = static_cast<uint8_t>(frame >> 8);
        return bytes;
    }

    /// A whole frame from the panel: begin, its packets but `lost`, end;
    /// delivered.
    void SendFrame(uint8_t kind, uint16_t frame, const std::set<int32_t>& lost = {})
    {
        const bool preview = kind == 0x11;
        const Geometry g = preview ? PreviewGeometry() : FullGeometry();
        const uint16_t word = static_cast<uint16_t>(0xAB00 | (kind == 0x66 ? 0x22 : kind));
        panel->PushRaw(Control(1, kind, frame));
        Bytes stream;
        for (int32_t k = 0; k < g.packets; ++k) {
            if (lost.count(k) != 0) continue;
            const Bytes packet = Packet(g, word, frame, k);
            stream.insert(stream.end(), packet.begin(), packet.end());
        }
        if (!stream.empty()) panel->PushRaw(stream);
        panel->PushRaw(Control(2, kind, frame));
        ASSERT_TRUE(Quiet());
    }
    void SendControl(uint8_t type, uint8_t kind, uint16_t frame)
    {
        panel->PushRaw(Control(type, kind, frame));
        ASSERT_TRUE(Quiet());
    }

    /// The acknowledgements the driver sent on the image channel.
    std::vector<Bytes> Acks()
    {
        std::vector<Bytes> acks;
        for (const SimSentRecord& record : m_connection->Sent())
            if (record.channel == SimChannel::Image) acks.push_back(record.bytes);
        return acks;
    }

    /// The expected pixels of a full frame `frame` of `g`.
    static std::vector<uint16_t> Expected(const Geometry& g, int32_t frame)
    {
        std::vector<uint16_t> pixels;
        pixels.reserve(static_cast<size_t>(g.width) * g.height);
        for (int32_t y = 0; y < g.height; ++y)
            for (int32_t x = 0; x < g.width; ++x) pixels.push_back(PixelAt(x, y, frame));
        return pixels;
    }
};

} // namespace corvotest

} // namespace corvo
