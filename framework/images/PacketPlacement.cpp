#include "framework/images/PacketPlacement.h"

bool CPacketPlacement::Set(int32_t driveMode, int32_t width, int32_t height, int32_t packetCount,
                           int32_t pixelsPerPacket)
{
    Reset();
    const bool sidesOk = width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide;
    const bool packetsOk = packetCount >= 1 && packetCount <= kMaxPacketCount && pixelsPerPacket >= 1 &&
                           int64_t{packetCount} * pixelsPerPacket <= kMaxTotalPixels;
    // In the dual line order a packet never spans rows.
    const bool rowsOk = driveMode != kDriveModeDual || (sidesOk && pixelsPerPacket <= width);
    if (!sidesOk || !packetsOk || !rowsOk) return false;
    m_driveMode = driveMode;
    m_width = width;
    m_height = height;
    m_packetCount = packetCount;
    m_pixelsPerPacket = pixelsPerPacket;
    m_perRow = driveMode == kDriveModeDual ? width / pixelsPerPacket : 1;
    return true;
}

CPacketsBuf::SlotLayout CPacketPlacement::Layout() const
{
    // Plain order: slot k is packet k. Dual order: each row holds
    // width / pixels-per-packet slots.
    if (m_driveMode == kDriveModeDual) return {m_height * m_perRow, m_perRow, m_width};
    return {m_packetCount, 1, m_pixelsPerPacket};
}
