// CDetectorQ1's side of its command link (drivers/q1/link): the link's
// host, the sends with the test seam, the acknowledgement lookups, the drop
// of a step's matched answer and the resend after an out-of-sequence answer.
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/shared/link/ConnectParams.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/Attr.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

IFpdConnection* CDetectorQ1::LinkHost::LinkConnection() { return m_detector.LinkConnection(); }

CLog* CDetectorQ1::LinkHost::LinkLog() { return m_detector.Log.Get(); }

bool CDetectorQ1::LinkHost::LinkDownloadingFirmware()
{
    return m_detector.MachineState() == static_cast<int32_t>(q1state::kDownloadingFirmware);
}

IFpdConnection* CDetectorQ1::LinkConnection() const
{
    return m_linkSeam.connection != nullptr ? m_linkSeam.connection : Connection();
}

bool CDetectorQ1::SendCmd(CQ1Request& request)
{
    if (m_linkSeam.send) return m_linkSeam.send(request);
    return m_link.SendCmd(request);
}

bool CDetectorQ1::BroadcastCmd(CQ1Request& request) { return m_link.BroadcastCmd(request); }

bool CDetectorQ1::GetAck(uint8_t cmd, uint8_t& ack)
{
    if (m_linkSeam.ack) return m_linkSeam.ack(cmd, ack);
    ack = m_link.GetAck(cmd);
    return ack != 0;
}

uint8_t CDetectorQ1::GetAck(uint8_t cmd, CDataBlock& copy) { return m_link.GetAck(cmd, copy); }

void CDetectorQ1::DropAnswer(uint8_t cmd)
{
    // A seam's answers are the test's; the wire's matched answer goes, so
    // that a push parked before it is neither lost nor counted twice.
    if (!m_linkSeam.ack) Responses().Take(cmd);
}

void CDetectorQ1::Resend()
{
    if (m_linkSeam.send) {
        CQ1Request again = m_link.LastRequest();
        m_linkSeam.send(again);
    } else {
        m_link.ResendLastRequest();
    }
}

} // namespace q1
