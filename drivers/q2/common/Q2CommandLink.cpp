/*
 * Both SendCmd and BroadcastCmd end in SendFrame, which numbers a request, keeps a copy and offers
 * the bytes until they are taken or the budget is spent. Send, Ack and Drop pick between that real
 * path and the test seam, each function on its own. An exchange sends, asks Ack for the answer,
 * and then calls Drop, because Ack leaves a matched answer parked. The counter and the last
 * request change only under the send lock here.
 */
#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/q2/common/Q2ParkedAnswer.h"

#include <string_view>

#include "drivers/q2/proto/Q2Command.h"
#include "drivers/shared/link/SendLoop.h"
#include "drivers/shared/util/Caught.h"
#include "fpd/IFpdConnection.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

CQ2CommandLink::CQ2CommandLink(IQ2LinkHost& host, uint8_t& sequence, StepTracker& steps, drv::CResponseRing::Ring& ring,
                               SendFlagRule sendFlag, CommandNameRule commandName)
    : m_host(host), m_sequence(sequence), m_steps(steps), m_sendFlag(sendFlag), m_commandName(commandName),
      m_responses(ring, CommandOfParked)
{
}

bool CQ2CommandLink::SendCmd(CQ2Request& request) { return SendFrame(request, false, kSendBudgetMs, "SendCmd"); }

bool CQ2CommandLink::BroadcastCmd(CQ2Request& request, uint32_t budgetMs)
{
    return SendFrame(request, true, budgetMs, "BroadcastCmd");
}

bool CQ2CommandLink::Send(CQ2Request& request) { return m_seam.send ? m_seam.send(request) : SendCmd(request); }

bool CQ2CommandLink::Ack(uint8_t cmd, uint32_t& result)
{
    return m_seam.ack ? m_seam.ack(cmd, result) : m_host.DecodeAnswer(cmd, result);
}

void CQ2CommandLink::Drop(uint8_t cmd)
{
    if (m_seam.drop) {
        m_seam.drop(cmd);
        return;
    }
    m_responses.Take(cmd);
}

void CQ2CommandLink::ResetAckState()
{
    m_responses.Clear();
    m_steps.Restart();
}

bool CQ2CommandLink::SendControlRelease()
{
    CQ2RequestT<Q2CMD_CONTROL_RELEASE> release;
    // A release that did not go out leaves the parked answers and the steps untouched, so the
    // running exchange can still be matched.
    if (!SendCmd(release)) return false;
    ResetAckState();
    return true;
}

bool CQ2CommandLink::SendFrame(CQ2Request& request, bool broadcast, uint32_t budgetMs, const char* what)
{
    // Fetched outside the try block so that the catch handler below can still log with it.
    CLog* log = m_host.LinkLog();
    try {
        IFpdConnection* connection = m_host.LinkConnection();
        if (connection == nullptr || !connection->IsConnected()) return false;
        if (log != nullptr) {
            // The name is logged in place: a copy of a long one would
            // allocate for every request (a frame's re-requests included).
            const std::string_view name = m_commandName(request.Cmd());
            const int size = static_cast<int>(name.size());
            const char* text = name.empty() ? "" : name.data();
            if (broadcast)
                log->info("CDetectorQ2::%s(%.*s)", what, size, text);
            else
                log->debug("CDetectorQ2::%s(%.*s)", what, size, text);
        }
        // Stamp, save and the whole retry loop under one lock: a second
        // sender (another machine, or the receive thread's resend) waits,
        // so numbers never repeat and frames never interleave.
        CAutoLock lock(m_sendLock);
        request.SetSeqNo(m_sequence);
        // The clock starts once the lock is held, so time spent waiting for another sender does
        // not use up this frame's budget.
        const uint32_t start = platform::GetTickCount();
        // Takes the send lock a second time on the same thread, so this relies on CLock being
        // re-entrant. A resend may pick up this copy even when the send below fails.
        SaveLastRequest(request);
        const uint16_t length = request.PacketLength();
        // Leaves before the counter moves, so the next request gets the same number.
        if (length == 0) return false;
        // Advances before the bytes are offered: a frame that runs out of budget may already be
        // partly on the wire, and its number must not be given to another one.
        m_sequence = drv::NextSequenceNumber(m_sequence);

        const uint8_t flag = m_sendFlag(request.Cmd());
        const drv::SendRoute route = broadcast ? drv::SendRoute::kBroadcast : drv::SendRoute::kCommand;
        if (!drv::OfferFrame(*connection, route, request.Packet(), length, flag, start, budgetMs))
            return false;
        // Reached only when the whole frame was taken, so a timed-out send keeps the earlier tick.
        m_lastSendTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        return true;
    } catch (...) {
        drv::LogCaught(log, "CDetectorQ2", what);
        return false;
    }
}

void CQ2CommandLink::SaveLastRequest(CQ2Request request)
{
    CAutoLock lock(m_sendLock);
    m_lastRequest = request;
    // Mirrored in an atomic so that LastRequestCmd can be read without waiting for a send that
    // holds the lock.
    m_lastRequestCmd.store(request.Cmd(), std::memory_order_relaxed);
}

CQ2Request CQ2CommandLink::LastRequest()
{
    CAutoLock lock(m_sendLock);
    return m_lastRequest;
}

void CQ2CommandLink::SetSequenceNumber(uint8_t value)
{
    CAutoLock lock(m_sendLock);
    m_sequence = value;
}

uint8_t CQ2CommandLink::SequenceNumber()
{
    CAutoLock lock(m_sendLock);
    return m_sequence;
}

void CQ2CommandLink::AdvanceSequenceNumber()
{
    CAutoLock lock(m_sendLock);
    // The cast keeps the sum in eight bits: 255 becomes 0.
    m_sequence = static_cast<uint8_t>(m_sequence + 1);
}

} // namespace q2
