// CDetectorQ2's command link: sending one command frame (sequence number,
// last request, retry within the time budget), the out-of-sequence resend,
// and the ring of parked answers.
//
// Threads: the sends run on the machines' threads and, for the resend, on
// the connection's receive thread; all of them under m_sendLock.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/proto/Q2Command.h"
#include "fpd/IFpdConnection.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace {

/// The time budget of one command frame, in ms.
constexpr uint32_t kSendBudgetMs = 1000;
/// The pause before the rest of a frame is offered again, in ms.
constexpr uint32_t kRetryPauseMs = 1;
/// After 255 the sequence counter goes on with 2 (0 and 1 mark a start).
constexpr uint8_t kSequenceAfterWrap = 2;
/// The wait that an out-of-sequence resend adds to the running step.
constexpr int32_t kResendExtraWaitMs = 3000;

uint8_t NextSequenceNumber(uint8_t current)
{
    return current == 0xFF ? kSequenceAfterWrap : static_cast<uint8_t>(current + 1);
}

} // namespace

bool CDetectorQ2::SendCmd(CQ2Request& request)
{
    return SendFrame(request, false, kSendBudgetMs, "SendCmd");
}

bool CDetectorQ2::BroadcastCmd(CQ2Request& request, uint32_t budgetMs)
{
    return SendFrame(request, true, budgetMs, "BroadcastCmd");
}

bool CDetectorQ2::SendFrame(CQ2Request& request, bool broadcast, uint32_t budgetMs, const char* what)
{
    try {
        IFpdConnection* connection = Connection();
        if (connection == nullptr || !connection->IsConnected()) return false;
        if (CLog* log = Log.Get()) {
            const std::string name(Q2CmdName(request.Cmd()));
            if (broadcast)
                log->info("CDetectorQ2::%s(%s)", what, name.c_str());
            else
                log->debug("CDetectorQ2::%s(%s)", what, name.c_str());
        }
        // Stamp, save and the whole retry loop under one lock: a second
        // sender (another machine, or the receive thread's resend) waits,
        // so numbers never repeat and frames never interleave.
        CAutoLock lock(m_sendLock);
        uint8_t& sequence = SequenceNumber();
        request.SetSeqNo(sequence);
        const uint32_t start = platform::GetTickCount();
        SaveLastRequest(request);
        const uint16_t length = request.PacketLength();
        if (length == 0) return false;
        sequence = NextSequenceNumber(sequence);

        const uint8_t flag = request.Cmd() == Q2CMD_ONLINE ? 0 : 1;
        const uint8_t* bytes = request.Packet();
        uint16_t remaining = length;
        for (;;) {
            if (platform::TicksSince(start) > budgetMs) return false;
            const uint8_t* from = bytes + (length - remaining);
            const int32_t taken =
                broadcast ? connection->Broadcast(from, remaining) : connection->Send(from, remaining, flag);
            // The plug-in's count is outside input: a negative one took
            // nothing, and it cannot take more than it was offered.
            if (taken > 0) remaining = taken >= remaining ? 0 : static_cast<uint16_t>(remaining - taken);
            if (remaining == 0) {
                m_lastSendTick.store(platform::GetTickCount(), std::memory_order_relaxed);
                return true;
            }
            platform::Sleep(kRetryPauseMs);
        }
    } catch (...) {
        Caught(what);
        return false;
    }
}

void CDetectorQ2::SaveLastRequest(CQ2Request request)
{
    CAutoLock lock(m_sendLock);
    m_lastRequest = request;
    m_lastRequestCmd.store(request.Cmd(), std::memory_order_relaxed);
}

CQ2Request CDetectorQ2::LastRequest()
{
    CAutoLock lock(m_sendLock);
    return m_lastRequest;
}

void CDetectorQ2::SetSequenceNumber(uint8_t value)
{
    CAutoLock lock(m_sendLock);
    SequenceNumber() = value;
}

void CDetectorQ2::ResendAfterOutOfSequence(uint8_t cmd)
{
    CAutoLock lock(m_sendLock);
    SequenceNumber() = kSequenceAfterWrap;
    if (m_resendCount.load(std::memory_order_relaxed) != 0) return;
    if (cmd != m_lastRequest.Cmd() || cmd == Q2CMD_READ_DRCONFIG_SN || cmd == Q2CMD_WRITE_DRCONFIG_SN) return;
    m_resendCount.fetch_add(1, std::memory_order_relaxed);
    const std::string name(Q2CmdName(cmd));
    if (CLog* log = Log.Get())
        log->info("CDetectorQ2[ACK]::[%s]out of sync, SDK try to recover this problem.", name.c_str());
    // The running step waits longer for the answer to the resent request.
    Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    m_waitMs.fetch_add(kResendExtraWaitMs, std::memory_order_relaxed);
    CQ2Request again = m_lastRequest;
    if (SendCmd(again)) {
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::ResendRequeset[cmd:%d]", cmd);
    }
}

void CDetectorQ2::ResetAckState()
{
    m_responses.Clear();
    Steps().Restart();
}

void CDetectorQ2::ParkAnswer(const CDataBlock& block)
{
    if (m_responses.Park(block)) return;
    // The ring keeps the ten oldest answers; the newest is lost.
    if (CLog* log = Log.Get())
        log->warn("CDetectorQ2::Response queue full, answer to cmd:0x%02x dropped",
                  static_cast<unsigned>(CQ2ResponseRing::CommandOf(block) & 0xFF));
}
