// CDetectorQ2's side of its command link (drivers/q2/common): the link's
// host, the out-of-sequence resend, the parking of answers, and the release
// of the panel's control (the connect flow's and the teardown's).
//
// Threads: the sends run on the machines' threads and, for the resend, on
// the connection's receive thread; all of them under the link's send lock.
#include <atomic>
#include <cstdint>
#include <string>

#include "drivers/q2/common/Q2ParkedAnswer.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/proto/Q2Command.h"
#include "fpd/IFpdConnection.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

/// The wait that an out-of-sequence resend adds to the running step.
constexpr int32_t kResendExtraWaitMs = 3000;

} // namespace

IFpdConnection* CDetectorQ2::LinkHost::LinkConnection() { return m_detector.Connection(); }

CLog* CDetectorQ2::LinkHost::LinkLog() { return m_detector.Log.Get(); }

bool CDetectorQ2::LinkHost::DecodeAnswer(uint8_t cmd, uint32_t& result) { return m_detector.GetAck(cmd, result); }

uint8_t CDetectorQ2::SendFlagOf(uint8_t cmd) { return cmd == Q2CMD_ONLINE ? 0 : 1; }

void CDetectorQ2::ResendAfterOutOfSequence(uint8_t cmd)
{
    CAutoLock lock(m_link.SendLock());
    m_link.SetSequenceNumber(drv::kFirstOrdinarySequence);
    if (m_resendCount.load(std::memory_order_relaxed) != 0) return;
    const CQ2Request& last = m_link.LastRequestLocked();
    if (cmd != last.Cmd() || cmd == Q2CMD_READ_DRCONFIG_SN || cmd == Q2CMD_WRITE_DRCONFIG_SN) return;
    m_resendCount.fetch_add(1, std::memory_order_relaxed);
    const std::string name(Q2CmdName(cmd));
    if (CLog* log = Log.Get())
        log->info("CDetectorQ2[ACK]::[%s]out of sync, SDK try to recover this problem.", name.c_str());
    // The running step waits longer for the answer to the resent request.
    Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    m_waitMs.fetch_add(kResendExtraWaitMs, std::memory_order_relaxed);
    CQ2Request again = last;
    if (m_link.SendCmd(again)) {
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::ResendRequeset[cmd:%d]", cmd);
    }
}

void CDetectorQ2::ParkAnswer(const CDataBlock& block)
{
    if (m_link.Responses().Park(block)) return;
    // The ring keeps the ten oldest answers; the newest is lost.
    if (CLog* log = Log.Get())
        log->warn("CDetectorQ2::Response queue full, answer to cmd:0x%02x dropped",
                  static_cast<unsigned>(CommandOfParked(block) & 0xFF));
}

bool CDetectorQ2::ReleaseControl()
{
    IFpdConnection* connection = Connection();
    {
        // Not interleaved with a client's command; the close waits for the
        // receive thread, which may sit in a client callback that invokes a
        // command, so it runs after the lock is released.
        CAutoLock lock(CommandLock());
        m_flows->ImageChannel().TakeSequenceFrames();
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Release Control");
        m_link.SendControlRelease();
    }
    if (connection != nullptr) connection->Close();
    return true;
}

} // namespace q2
