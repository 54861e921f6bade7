// corvo::CDetectorQ2's command link: its side of the shared Q2 link (the
// Corvo names and send flag), the two senders, the last request, the frame
// splitter behind CheckPacket and the release of the panel's control.
//
// Threads: the senders run on the machine's thread and, for the receive
// path's resend and release, on the connection's delivery thread; the link's
// send lock covers each whole send. The release holds the command lock
// around its send (the command lock first, then the send lock).
#include <algorithm>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/proto/CorvoFrameSplitter.h"
#include "drivers/q2/common/Q2PacketCheck.h"
#include "drivers/shared/util/Caught.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/Attr.h"
#include "platform/log/Log.h"

namespace corvo {

IFpdConnection* CDetectorQ2::LinkHost::LinkConnection() { return m_detector.Connection(); }

CLog* CDetectorQ2::LinkHost::LinkLog() { return m_detector.Log.Get(); }

bool CDetectorQ2::LinkHost::DecodeAnswer(uint8_t cmd, uint32_t& result)
{
    int32_t code = 2;
    const bool found = m_detector.GetAck(cmd, &code, true);
    result = static_cast<uint32_t>(code);
    return found;
}

uint8_t CDetectorQ2::SendFlagOf(uint8_t /*cmd*/) { return 0; }

bool CDetectorQ2::SendCmd(q2::CQ2Request& request) { return m_link.SendCmd(request); }

bool CDetectorQ2::BroadcastCmd(q2::CQ2Request& request, int32_t budgetMs)
{
    return m_link.BroadcastCmd(request, static_cast<uint32_t>(std::max(budgetMs, 0)));
}

void CDetectorQ2::ResetAckState() { m_link.ResetAckState(); }

bool CDetectorQ2::ReleaseControl()
{
    IFpdConnection* connection = Connection();
    {
        // Not interleaved with a client's command. The close waits for the
        // connection's delivery thread, which may sit in a client callback
        // that invokes a command, so it runs after the lock is released.
        CAutoLock lock(CommandLock());
        m_shared.sequenceFrameCount.store(0, std::memory_order_relaxed);
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Release Control");
        m_link.SendControlRelease();
    }
    if (connection != nullptr) connection->Close();
    return true;
}

bool CDetectorQ2::CheckPacket(const uint8_t* data, int32_t length, bool* complete, int32_t* packetLength)
{
    return q2::CheckQ2Packet(&corvo::SplitQ2Frame, IsBeingDestroyed(), m_dataBytesPerPacket, m_shared.previewDivisor,
                             data, length, complete, packetLength);
}

} // namespace corvo
