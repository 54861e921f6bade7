// CQ1CommandLink: the command link of a Q1 detector object. It puts command
// frames on the wire (point to point or by broadcast), numbers them, keeps a
// copy of the last request for a resend, mirrors the acquisition commands
// to a frame-grabber connection, and looks up the panel's parked answers.
//
// A send: the connection must exist and be connected (else false with its
// alarm text, nothing kept, no number used); the request becomes the last
// request (command sends only), a 0x00 restarts the numbering at 0, the
// number is stamped, the frame completed and offered within 1000 ms (the
// shared send loop); a frame not taken in time fails with its text, number
// and send tick unchanged. A frame taken whole stamps the send tick and
// advances the number (255 then 2); a command frame 0x02, 0x03 or 0x04 is
// then mirrored on a connection with acquisition control.
//
// Ownership: one per detector object, made by it and destroyed before the
// members it refers to (the sequence byte and the ring of its
// CDetectorBase) and before its host.
// Threads: any (the machine's thread, the receive thread's resends and
// retries, the client's thread in the teardown). The send lock covers the
// sequence byte, the last request and each whole send (copy, stamp,
// finalise, the retry loop, the mirroring), so that numbers never repeat
// and frames never interleave; nothing under it waits for an answer or
// fires an event. Lock order: the composer's frame-end lock, the send lock,
// the ring's lock. The ring has its own lock; the scalars are atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/q1/proto/Q1Request.h"
#include "drivers/shared/link/ResponseRing.h"
#include "framework/util/Lock.h"

class CLog;
class IFpdConnection;

namespace q1 {

/// What the link asks of the detector that owns it, on the sending thread.
class IQ1LinkHost {
public:
    /// The connection plug-in's object, or null before it is loaded.
    virtual IFpdConnection* LinkConnection() = 0;
    virtual CLog* LinkLog() = 0;
    /// True while the firmware data go out (their per-frame lines are not
    /// written then).
    virtual bool LinkDownloadingFirmware() = 0;

protected:
    ~IQ1LinkHost() = default;
};

class CQ1CommandLink {
public:
    /// The time budget of one frame, in ms.
    static constexpr uint32_t kSendBudgetMs = 1000;
    /// Where a Q1 answer names the command it answers.
    static constexpr uint32_t kAnswerCommandOffset = 10;

    /// `sequence` and `ring` belong to the detector object and outlive the
    /// link.
    CQ1CommandLink(IQ1LinkHost& host, uint8_t& sequence, drv::CResponseRing::Ring& ring);
    CQ1CommandLink(const CQ1CommandLink&) = delete;
    CQ1CommandLink& operator=(const CQ1CommandLink&) = delete;

    /// One frame on the command channel; true when it went out whole (or
    /// finalised to nothing).
    bool SendCmd(CQ1Request& request);
    /// One frame by broadcast; the last request is not touched.
    bool BroadcastCmd(CQ1Request& request);
    /// After the panel's out-of-sequence answer: the number becomes 2 and
    /// the last request goes again, both under the send lock. Whether it
    /// went out.
    bool ResendLastRequest();
    /// After the panel's busy answer: its number becomes ours.
    void AdoptSequenceNumber(uint8_t value);

    /// The acknowledgement byte (byte 9) of the oldest parked answer to
    /// `cmd`, copied into `copy`; 0 when none is parked.
    uint8_t GetAck(uint8_t cmd, CDataBlock& copy);
    /// The same byte, read in the ring without a copy of the answer.
    uint8_t GetAck(uint8_t cmd);
    /// Parks a copy of an answer of `length` bytes (the receive thread),
    /// into the storage of the slot it takes when that has the same length;
    /// false (nothing parked) when the ring is full.
    bool Park(const uint8_t* frame, uint32_t length);
    drv::CResponseRing& Responses() { return m_responses; }

    /// A copy of the last request given to SendCmd.
    CQ1Request LastRequest();
    uint8_t LastRequestCmd();
    uint8_t SequenceNumber();
    /// The tick when the last frame had gone out whole (0 before).
    uint32_t LastSendTick() const { return m_lastSendTick.load(std::memory_order_relaxed); }

private:
    enum class Route { kCommand, kBroadcast };
    bool Send(CQ1Request& request, Route route);
    void Mirror(IFpdConnection& connection, const CQ1Request& request);

    IQ1LinkHost& m_host;
    uint8_t& m_sequence;
    CLock m_sendLock;
    drv::CResponseRing::Ring& m_ring;
    drv::CResponseRing m_responses;
    CQ1Request m_lastRequest;
    std::atomic<uint32_t> m_lastSendTick{0};
};

} // namespace q1
