#include "framework/images/PacketsBuf.h"

#include <cstring>

CPacketsBuf::CPacketsBuf() { SetNoFrame(); }

CPacketsBuf::~CPacketsBuf() = default;

void CPacketsBuf::Allocate(int32_t packetCount, int32_t pixelsPerPacket, uint32_t now)
{
    Free();
    m_packetCount = packetCount;
    m_pixelsPerPacket = pixelsPerPacket;
    m_totalPixels = packetCount * pixelsPerPacket;
    m_flags = std::make_unique<uint8_t[]>(static_cast<size_t>(packetCount));
    m_pixels = std::make_unique<uint16_t[]>(static_cast<size_t>(m_totalPixels));
    SetNoFrame();
    m_inUse = false;
    m_firstTick = now;
    m_lastTick = now;
}

void CPacketsBuf::Free()
{
    m_flags.reset();
    m_pixels.reset();
    m_packetCount = 0;
    m_pixelsPerPacket = 0;
    m_totalPixels = 0;
    SetNoFrame();
    m_inUse = false;
    m_firstTick = 0;
    m_lastTick = 0;
}

void CPacketsBuf::Clear()
{
    if (!HasArrays()) return;
    std::memset(m_flags.get(), 0, static_cast<size_t>(m_packetCount));
    std::memset(m_pixels.get(), 0, static_cast<size_t>(m_totalPixels) * sizeof(uint16_t));
    SetNoFrame();
    m_inUse = false;
    m_firstTick = 0;
    m_lastTick = 0;
}

void CPacketsBuf::StartFrame(const uint8_t* header, uint32_t now)
{
    m_inUse = true;
    std::memcpy(m_header, header, sizeof(m_header));
    m_firstTick = now;
    m_lastTick = now;
}

uint16_t CPacketsBuf::FrameNumber() const { return FrameNumberOf(m_header); }

bool CPacketsBuf::IsComplete() const
{
    if (!HasArrays()) return false;
    for (int32_t i = m_packetCount - 1; i >= 0; --i)
        if (m_flags[i] == 0) return false;
    return true;
}

uint16_t CPacketsBuf::FrameNumberOf(const uint8_t* header)
{
    uint16_t number = 0;
    std::memcpy(&number, header + 2, sizeof(number));
    return number;
}

void CPacketsBuf::SetNoFrame()
{
    std::memset(m_header, 0, sizeof(m_header));
    const uint16_t none = kNoFrame;
    std::memcpy(m_header + 2, &none, sizeof(none));
}
