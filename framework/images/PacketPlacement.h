// CPacketPlacement: where an image packet's pixels land in a frame buffer,
// for both line orders of the panels. Shared by the framework's composer and
// by the protocol drivers' own composers, so that the bounds checks exist
// once.
//
// Plain order (every drive mode but kDriveModeDual): packet k fills pixels
// k * ppp .. k * ppp + ppp - 1. Dual order: with p = width / ppp packets per
// row and c = packet mod p, an even row code r is row r / 2, block c, left to
// right; an odd r is row height - 1 - r / 2, block p - 1 - c, its pixels
// reversed.
//
// Panel input is bounded here: Locate refuses a packet number at or above the
// packet count and, in the dual order, a row code whose row falls outside
// 0 .. height - 1, before anything is written.
//
// A value type without a lock: its owner sets it under its own lock and
// reads it there.
#pragma once

#include <cstdint>

#include "framework/images/PacketsBuf.h"

/// Where one packet goes.
struct PacketPlace {
    int32_t slot = 0;       ///< the CPacketsBuf slot it fills
    int64_t offset = 0;     ///< its first pixel in the frame buffer
    bool reversed = false;  ///< its pixels go in last first
};

class CPacketPlacement {
public:
    /// The largest frame buffer, in pixels: an image of 8192 x 8192.
    static constexpr int64_t kMaxTotalPixels = int64_t{8192} * 8192;
    static constexpr int32_t kMaxSide = 8192;
    /// Packet numbers are 16-bit.
    static constexpr int32_t kMaxPacketCount = 65536;

    /// Takes the geometry when it adds up (sides 1 .. 8192, 1 .. 65536
    /// packets, at least one pixel per packet, at most 8192 x 8192 pixels in
    /// all, and in the dual order no packet wider than a row); otherwise the
    /// placement is left unset and false is returned.
    bool Set(int32_t driveMode, int32_t width, int32_t height, int32_t packetCount, int32_t pixelsPerPacket);
    /// Unset: every packet is refused.
    void Reset() { *this = CPacketPlacement(); }
    bool IsSet() const { return m_packetCount > 0; }

    /// The slot layout of the frame buffers for this geometry.
    CPacketsBuf::SlotLayout Layout() const;

    /// Where packet `packet` of row code `rowCode` lands; false (nothing to
    /// write) when the packet number or the row is outside the frame, or the
    /// placement is unset.
    bool Locate(uint16_t rowCode, uint16_t packet, PacketPlace& place) const
    {
        if (packet >= m_packetCount) return false;
        if (m_driveMode != kDriveModeDual) {
            place.slot = packet;
            place.offset = int64_t{packet} * m_pixelsPerPacket;
            place.reversed = false;
            return true;
        }
        const int32_t column = packet % m_perRow;
        const int32_t half = rowCode / 2;
        const bool odd = (rowCode & 1) != 0;
        // An odd row code of 2 x height or more would give a negative row.
        const int32_t row = odd ? m_height - 1 - half : half;
        if (row < 0 || row >= m_height) return false;
        const int32_t block = odd ? m_perRow - 1 - column : column;
        place.slot = row * m_perRow + block;
        place.offset = int64_t{row} * m_width + int64_t{block} * m_pixelsPerPacket;
        place.reversed = odd;
        return true;
    }

    int32_t DriveMode() const { return m_driveMode; }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t PacketCount() const { return m_packetCount; }
    int32_t PixelsPerPacket() const { return m_pixelsPerPacket; }

private:
    int32_t m_driveMode = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_packetCount = 0;
    int32_t m_pixelsPerPacket = 0;
    int32_t m_perRow = 1; ///< packets per row in the dual order
};
