// CReceivedFrame: a read-only view of one frame received from a panel, with a
// read cursor over a command answer's data, for the protocols that lay out
// their command frames alike (the big-endian length field at bytes 5-6 counts
// the bytes from 7 on); each protocol's view names its own fields and says
// which frames carry data and where the data begin.
//
// Every view checks its bytes against the delivered length: a view past it
// gives 0 or null, and a reader that would pass the data's end (by the length
// field) or the delivered bytes reads nothing and leaves cursor and output as
// they were.
//
// Ownership: the frame belongs to the caller and must stay valid while the
// view is used (the connection's buffer during OnPacket, a ring slot while
// the waiting side holds it). Copies view the same bytes. Thread: one thread.
#pragma once

#include <cstdint>

#include "framework/util/ByteOrder.h"

namespace drv {

class CReceivedFrame {
public:
    /// No frame: every view gives 0 or null, every reader false.
    CReceivedFrame() = default;
    /// Views `length` bytes at `frame` (see SetFrame).
    CReceivedFrame(const uint8_t* frame, uint32_t length) { SetFrame(frame, length); }
    CReceivedFrame(const CReceivedFrame&) = default;
    CReceivedFrame& operator=(const CReceivedFrame&) = default;
    virtual ~CReceivedFrame() = default;

    /// Views `length` delivered bytes at `frame` (a length beyond 65535 is
    /// viewed as 65535 bytes) and puts the cursor back to the data start.
    void SetFrame(const uint8_t* frame, uint32_t length)
    {
        m_frame = frame;
        m_length = frame == nullptr ? 0 : static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
        m_cursor = 0;
    }
    const uint8_t* Frame() const { return m_frame; }
    /// Delivered bytes in view.
    uint16_t FrameLength() const { return m_length; }
    /// Data bytes read so far.
    uint16_t Cursor() const { return m_cursor; }
    /// Reads the data from their start again.
    void ResetCursor() { m_cursor = 0; }

    /// Bytes 5-6 BE, a command frame's length field.
    uint16_t Length() const { return Has(5, 2) ? ReadBe16(m_frame + 5) : 0; }

    /// The next two data bytes, high byte first.
    bool ReadU16(uint16_t& value);
    /// The next `count` data bytes into `destination` (count 0 reads nothing
    /// and succeeds).
    bool ReadBytes(uint8_t* destination, uint16_t count);

protected:
    bool Has(uint32_t offset, uint32_t size) const { return offset + size <= m_length; }
    const uint8_t* At(uint32_t offset) const { return Has(offset, 1) ? m_frame + offset : nullptr; }
    uint16_t Le16(uint32_t offset) const { return Has(offset, 2) ? ReadLe16(m_frame + offset) : 0; }
    uint32_t Le32(uint32_t offset) const { return Has(offset, 4) ? ReadLe32(m_frame + offset) : 0; }

    /// Where the next `size` data bytes start, the cursor moved past them;
    /// null when this kind of frame carries no data or they are not all
    /// there. A protocol's view answers it with TakeData.
    virtual const uint8_t* Take(uint32_t size) = 0;
    /// Take for data that begin at byte `dataStart` and of whose bytes the
    /// length field counts `headerBytes` before them.
    const uint8_t* TakeData(uint32_t size, uint32_t dataStart, uint32_t headerBytes);

    const uint8_t* m_frame = nullptr;
    uint16_t m_length = 0;
    uint16_t m_cursor = 0;
};

} // namespace drv
