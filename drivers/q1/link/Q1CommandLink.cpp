/*
 * Sends numbered command frames over the owner's connection and keeps the panel's answers until
 * they are looked up by command. Both kinds of send go through one function, which stamps the
 * number, completes the frame, offers it and only then moves the number on, all under the send
 * lock. A resend enters that function with the lock already held, so the lock has to admit the
 * same thread twice. Answers take a separate path: they are parked in the owner's ring and found
 * there by their command byte, without the send lock.
 */
#include "drivers/q1/link/Q1CommandLink.h"

#include <cstring>

#include "drivers/q1/proto/Q1Frame.h"
#include "drivers/shared/link/SendLoop.h"
#include "drivers/shared/util/Caught.h"
#include "fpd/IFpdConnection.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace {

/// Byte 9 of a parked answer: its acknowledgement.
constexpr uint32_t kAckOffset = 9;
/// The sequence number a resend after an out-of-sequence answer carries.
constexpr uint8_t kResendSequence = 2;

} // namespace

// m_responses is a view of the same ring as m_ring, so what Park stores is found through either.
CQ1CommandLink::CQ1CommandLink(IQ1LinkHost& host, uint8_t& sequence, drv::CResponseRing::Ring& ring)
    : m_host(host), m_sequence(sequence), m_ring(ring), m_responses(ring, kAnswerCommandOffset)
{
}

bool CQ1CommandLink::SendCmd(CQ1Request& request) { return Send(request, Route::kCommand); }

bool CQ1CommandLink::BroadcastCmd(CQ1Request& request) { return Send(request, Route::kBroadcast); }

bool CQ1CommandLink::Send(CQ1Request& request, Route route)
{
    // Fetched before the try block, so that the handler below can still log.
    CLog* log = m_host.LinkLog();
    const bool broadcast = route == Route::kBroadcast;
    const unsigned cmd = request.Cmd();
    try {
        IFpdConnection* connection = m_host.LinkConnection();
        if (connection == nullptr || !connection->IsConnected()) {
            if (log != nullptr) {
                if (broadcast)
                    log->alarm("Broadcast detector CMD 0x%02x failed, detector not connected", cmd);
                else
                    log->alarm("Send detector CMD 0x%02x failed, detector not connected", cmd);
            }
            return false;
        }
        CAutoLock lock(m_sendLock);
        // Kept before the frame is offered: a command that times out is still the one a resend
        // repeats.
        if (!broadcast) m_lastRequest = request;
        // The restart happens before the send, so it stays even when the handshake is not taken.
        if (request.Cmd() == kQ1CmdHandshake) m_sequence = 0;
        request.SetSeqNo(m_sequence);
        const uint32_t start = platform::GetTickCount();
        const uint16_t length = request.Finalize();
        // A request that finalises to nothing fails as a broadcast. As a command it uses up a
        // number and returns true, but leaves the send tick alone and is not mirrored.
        if (length == 0) {
            if (broadcast) return false;
        } else {
            // The budget runs from `start`, taken before Finalize. A failure returns ahead of the
            // number's advance, so the next frame carries the same number.
            if (!drv::OfferFrame(*connection, broadcast ? drv::SendRoute::kBroadcast : drv::SendRoute::kCommand,
                                 request.Packet(), length, 0, start, kSendBudgetMs)) {
                if (log != nullptr) {
                    if (broadcast)
                        log->alarm("Broadcast detector CMD 0x%02x failed, timeout = %d ms", cmd,
                                   static_cast<int>(kSendBudgetMs));
                    else
                        log->alarm("Send detector CMD 0x%02x failed, timeout = %d ms", cmd,
                                   static_cast<int>(kSendBudgetMs));
                }
                return false;
            }
            m_lastSendTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        }
        m_sequence = drv::NextSequenceNumber(m_sequence);
        // Mirrored only once the frame counts as sent and the number has
        // moved on: a mirror that fails cannot leave a used number behind.
        if (!broadcast && length != 0) Mirror(*connection, request);
        if (log != nullptr) {
            if (broadcast)
                log->debug("Broadcast Detector CMD 0x%02x", cmd);
            else if (!(cmd == kQ1CmdDownLoadFirmwareData && m_host.LinkDownloadingFirmware()))
                log->debug("Send detector CMD 0x%02x completed", cmd);
        }
        return true;
    } catch (...) {
        drv::LogCaught(log, "CDetectorQ1", broadcast ? "BroadcastCmd" : "SendCmd");
        return false;
    }
}

void CQ1CommandLink::Mirror(IFpdConnection& connection, const CQ1Request& request)
{
    const uint8_t cmd = request.Cmd();
    if (cmd != kQ1CmdSingleAcq && cmd != kQ1CmdContinuousAcq && cmd != kQ1CmdStopAcq) return;
    if (!connection.HasAcquireControl()) return;
    const uint8_t* frame = request.Packet();
    switch (cmd) {
    case kQ1CmdSingleAcq: connection.StartAcquire(1); break;
    // The count is big-endian: bytes 0x01 0x02 give 258.
    case kQ1CmdContinuousAcq: connection.StartAcquire((frame[10] << 8) + frame[11]); break;
    // Only the stop command gets here, as the check at the top lets just three commands through.
    default: connection.AbortAcquire(); break;
    }
}

// The lock is held from setting the number to the end of the send, so no other sender can take the
// 2. If the last request was a handshake, Send restarts the numbering and the resend carries 0.
bool CQ1CommandLink::ResendLastRequest()
{
    CAutoLock lock(m_sendLock);
    m_sequence = kResendSequence;
    // A copy, because Send stamps its argument and assigns it to m_lastRequest.
    CQ1Request again = m_lastRequest;
    return SendCmd(again);
}

void CQ1CommandLink::AdoptSequenceNumber(uint8_t value)
{
    CAutoLock lock(m_sendLock);
    // The next frame carries this value itself, not the one after it.
    m_sequence = value;
}

// An answer whose acknowledgement byte is 0 cannot be told from no answer.
uint8_t CQ1CommandLink::GetAck(uint8_t cmd, CDataBlock& copy)
{
    if (!m_responses.Find(cmd, copy)) return 0;
    // A match has byte 10, so byte 9 is there.
    return copy.Length() > kAckOffset ? copy.Data()[kAckOffset] : 0;
}

uint8_t CQ1CommandLink::GetAck(uint8_t cmd)
{
    uint8_t ack = 0;
    m_ring.ReadFirst([this, cmd](const CDataBlock& block) { return m_responses.CommandAt(block) == cmd; },
                     [&ack](const CDataBlock& block) {
                         if (block.Length() > kAckOffset) ack = block.Data()[kAckOffset];
                     });
    return ack;
}

bool CQ1CommandLink::Park(const uint8_t* frame, uint32_t length)
{
    if (frame == nullptr || length == 0) return false;
    // A free slot of the answer's length takes it, its storage reused, else
    // an empty one, so that the storage of other lengths stays: the answers
    // of a stream (the same few commands, a few lengths) then make no
    // buffer each.
    const auto fit = [length](const CDataBlock& slot) { return slot.Length() == length ? 2 : slot.Empty() ? 1 : 0; };
    // The slot chosen may still be one of another length, so the length is checked again: only an
    // equal one is overwritten in place, others get a new block.
    return m_ring.PushReusing(fit, [frame, length](CDataBlock& slot) {
        if (slot.Length() == length) std::memcpy(slot.Data(), frame, length);
        else slot = CDataBlock(frame, length);
    });
}

CQ1Request CQ1CommandLink::LastRequest()
{
    CAutoLock lock(m_sendLock);
    return m_lastRequest;
}

uint8_t CQ1CommandLink::LastRequestCmd()
{
    CAutoLock lock(m_sendLock);
    return m_lastRequest.Cmd();
}

uint8_t CQ1CommandLink::SequenceNumber()
{
    CAutoLock lock(m_sendLock);
    return m_sequence;
}

} // namespace q1
