#include "framework/images/ImageComposer.h"

#include <cstring>
#include <new>
#include <thread>

#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

int32_t ComposerPixelsPerPacket(int32_t dataBytesPerPacket, int32_t bitDepth)
{
    if (dataBytesPerPacket <= 0 || bitDepth <= 0) return 0;
    const int32_t bytesPerPixel = bitDepth / 8 + (bitDepth % 8 != 0 ? 1 : 0);
    return dataBytesPerPacket / bytesPerPixel;
}

int32_t CImageComposer::Init(int32_t driveMode, int32_t width, int32_t height, int32_t packetCount,
                             int32_t pixelsPerPacket, int32_t bitDepth)
{
    std::lock_guard<std::mutex> lock(m_lock);
    ClearAllLocked();

    // The geometry comes from the panel's configuration: every division and
    // allocation below relies on these bounds.
    if (!m_placement.Set(driveMode, width, height, packetCount, pixelsPerPacket) || bitDepth < 1) {
        Uninitialise();
        if (CLog* log = m_log.load())
            log->warn("Image composer geometry refused: drive mode %d, width %d, height %d, packets %d, "
                      "pixels per packet %d, bit depth %d",
                      driveMode, width, height, packetCount, pixelsPerPacket, bitDepth);
        return fpd::kInvalidFileFormat;
    }
    m_bitDepth = bitDepth;
    m_packetCount.store(packetCount);
    const CPacketsBuf::SlotLayout layout = m_placement.Layout();
    const uint32_t now = platform::GetTickCount();
    // Both buffers take frames in turn: their pages are brought in here, not
    // under the first frames' packets.
    try {
        m_buffers[m_current].Allocate(packetCount, pixelsPerPacket, layout, now, true);
        m_buffers[1 - m_current].Allocate(packetCount, pixelsPerPacket, layout, now, true);
    } catch (const std::bad_alloc&) {
        Uninitialise();
        if (CLog* log = m_log.load())
            log->alarm("Image composer cannot allocate %d packets of %d pixels", packetCount, pixelsPerPacket);
        return fpd::kNoMemory;
    }
    return fpd::kOk;
}

void CImageComposer::Uninitialise()
{
    m_buffers[0].Free();
    m_buffers[1].Free();
    m_placement.Reset();
    m_bitDepth = 0;
    m_packetCount.store(m_placement.PacketCount());
}

CPacketsBuf* CImageComposer::TargetFor(uint16_t frame)
{
    CPacketsBuf& current = m_buffers[m_current];
    if (!current.InUse() || current.FrameNumber() == frame) return &current;
    CPacketsBuf& other = m_buffers[1 - m_current];
    if (!other.InUse() || other.FrameNumber() == frame) return &other;
    return nullptr;
}

int32_t CImageComposer::AddPacket(const uint8_t* header, uint16_t line, uint16_t packet,
                                  const uint16_t* pixels, int32_t pixelCount)
{
    // A packet of a frame that has begun, from the thread that began it
    // (the connection's receive thread), is copied without the lock and
    // without a barrier instruction; the first packet of a frame, a refusal
    // and a packet from another thread take the lock.
    if (header != nullptr && pixels != nullptr) {
        const uint32_t key = CPacketsBuf::KeyOf(CPacketsBuf::FrameNumberOf(header));
        for (CPacketsBuf& buffer : m_buffers) {
            if (!buffer.TryEnter(key)) continue;
            // Entered, the buffer keeps its frame, and the geometry it began
            // with, until this write leaves it.
            PacketPlace place;
            const bool placed = pixelCount == m_placement.PixelsPerPacket() && m_placement.Locate(line, packet, place);
            if (placed) Store(buffer, packet, place, pixels, platform::GetCoarseTickCount());
            buffer.Leave();
            if (placed) return fpd::kOk;
            break;
        }
    }

    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_buffers[0].HasArrays() || !m_buffers[1].HasArrays())
        return Refuse(fpd::kNotInitialized, header, line, packet);
    if (packet >= m_placement.PacketCount()) return Refuse(fpd::kInvalidPacketNumber, header, line, packet);
    if (header == nullptr || pixels == nullptr || pixelCount != m_placement.PixelsPerPacket())
        return Refuse(fpd::kInvalidFileFormat, header, line, packet);
    PacketPlace place;
    if (!m_placement.Locate(line, packet, place)) return Refuse(fpd::kInvalidPacketNumber, header, line, packet);
    CPacketsBuf* target = TargetFor(CPacketsBuf::FrameNumberOf(header));
    if (target == nullptr) return Refuse(fpd::kPacketLost, header, line, packet);

    // Stamped on every packet: the coarse tick costs a fraction of the fine
    // one, and its few milliseconds are far below the frame timeouts.
    const uint32_t now = platform::GetCoarseTickCount();
    if (!target->InUse()) target->StartFrame(header, now);
    // Another thread's copy into the frame is waited for; this thread's
    // next packets of the frame go without the lock.
    else if (!target->IsOpenToCaller()) target->Close();
    Store(*target, packet, place, pixels, now);
    target->OpenTo(std::this_thread::get_id());
    return fpd::kOk;
}

void CImageComposer::Store(CPacketsBuf& buffer, uint16_t packet, const PacketPlace& place, const uint16_t* pixels,
                           uint32_t now)
{
    // A slot that reaches past the end of the buffer (a frame buffer smaller
    // than the rows) is cut there.
    buffer.Write(place.slot, place.offset, pixels, place.reversed);
    // The flag after the pixels: a packet counts as received once it is in.
    buffer.MarkReceived(packet, now);
}

int32_t CImageComposer::Refuse(int32_t code, const uint8_t* header, uint16_t line, uint16_t packet)
{
    const uint32_t refused = m_refused.fetch_add(1) + 1;
    const int32_t frame = header != nullptr ? CPacketsBuf::FrameNumberOf(header) : CPacketsBuf::kNoFrame;
    if (frame == m_lastLoggedFrame) return code;
    m_lastLoggedFrame = frame;
    if (CLog* log = m_log.load())
        log->warn("Image packet refused with %d: frame %d, line %u, packet %u (%u refused in all)", code, frame,
                  static_cast<unsigned>(line), static_cast<unsigned>(packet), refused);
    return code;
}

bool CImageComposer::TakeImage(uint8_t* header, uint16_t** pixels, int32_t* length)
{
    std::lock_guard<std::mutex> lock(m_lock);
    CPacketsBuf& current = m_buffers[m_current];
    if (!current.InUse()) return false;
    if (header != nullptr) std::memcpy(header, current.Header(), kComposerHeaderSize);
    if (pixels != nullptr) {
        // The stale slots are zeroed with no packet being written.
        current.Close();
        *pixels = current.Take();
        current.Reopen();
    }
    if (length != nullptr) *length = current.TotalPixels() * static_cast<int32_t>(sizeof(uint16_t));
    return true;
}

void CImageComposer::ClearCurrent()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_buffers[m_current].Clear();
    m_current = 1 - m_current;
    m_lastLoggedFrame = -1;
}

bool CImageComposer::HandOverCurrent(PixelArray<uint16_t>& pixels)
{
    std::lock_guard<std::mutex> lock(m_lock);
    CPacketsBuf& current = m_buffers[m_current];
    if (!current.InUse() || !pixels) return false;
    // No packet is being written while the pixels leave.
    current.Close();
    current.Take();
    current.ExchangePixels(pixels);
    current.Clear();
    m_current = 1 - m_current;
    m_lastLoggedFrame = -1;
    return true;
}

void CImageComposer::ClearAll()
{
    std::lock_guard<std::mutex> lock(m_lock);
    ClearAllLocked();
}

void CImageComposer::ClearAllLocked()
{
    m_buffers[0].Clear();
    m_buffers[1].Clear();
    m_lastLoggedFrame = -1;
}

bool CImageComposer::IsInUse()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_buffers[m_current].InUse();
}

bool CImageComposer::IsComplete()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_buffers[m_current].IsComplete();
}

int32_t CImageComposer::PacketCount()
{
    // Asked for every packet by a driver that watches for a frame's last
    // one: a copy that needs no lock.
    return m_packetCount.load();
}

int32_t CImageComposer::State()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_buffers[m_current].InUse()) return 0;
    return m_buffers[1 - m_current].InUse() ? 2 : 1;
}

bool CImageComposer::CopyReceived(uint8_t* header, std::vector<uint8_t>& flags)
{
    std::lock_guard<std::mutex> lock(m_lock);
    CPacketsBuf& current = m_buffers[m_current];
    if (!current.InUse()) return false;
    if (header != nullptr) std::memcpy(header, current.Header(), kComposerHeaderSize);
    flags.resize(static_cast<size_t>(current.PacketCount()));
    current.CopyFlags(flags.data());
    return true;
}

bool CImageComposer::GetInfo(ComposerFrameInfo* info)
{
    std::lock_guard<std::mutex> lock(m_lock);
    CPacketsBuf& current = m_buffers[m_current];
    if (info == nullptr || !current.InUse()) return false;
    std::memcpy(info->header, current.Header(), kComposerHeaderSize);
    info->flags = current.Flags();
    info->packetCount = current.PacketCount();
    info->firstPacketTick = current.FirstTick();
    info->lastPacketTick = current.LastTick();
    return true;
}
