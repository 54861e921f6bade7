/*
 * Sends the panel two kinds of manage-file request, one to select a template file and one to turn
 * a template kind on, and records in m_state which of them went out last.
 */
#include "drivers/q2/detector/Q2FpdTemplate.h"

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {
constexpr uint8_t kOpSelect = 3;
constexpr uint8_t kOpTurnOn = 4;
} // namespace

bool CQ2FpdTemplate::Select(uint8_t kind, uint8_t fileIndex)
{
    // Set before the send and kept whatever SendRequest returns.
    m_state = kSelectSent;
    if (CLog* log = m_detector.Log.Get()) log->warn("CDetectorQ2::Select FPD Template fileIndex:%d!", fileIndex);
    CQ2Request_ManageFile request(kOpSelect, kind, fileIndex);
    return m_detector.SendRequest(request);
}

bool CQ2FpdTemplate::TurnOn(uint8_t kind, uint8_t on)
{
    m_state = kTurnOnSent;
    if (CLog* log = m_detector.Log.Get()) log->warn("CDetectorQ2::TrunOn FPD Template !");
    // The last argument is the on value here, where Select passes a file index.
    CQ2Request_ManageFile request(kOpTurnOn, kind, on);
    return m_detector.SendRequest(request);
}

} // namespace q2
