/*
 * Sends one request per call and reports only whether it went out. State() names the last attempt
 * even if its send failed, because it is set before the send and nothing here resets it.
 */
#include "drivers/q2/common/Q2FpdTemplate.h"

#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/q2/common/Q2StepWaits.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {
constexpr uint8_t kOpSelect = kManageFileSelect;
constexpr uint8_t kOpTurnOn = kManageFileTurnOn;
} // namespace

// The step host wins whenever there is one: the link's log does not stand in for a null StepLog().
CLog* CQ2FpdTemplate::TemplateLog() { return m_host != nullptr ? m_host->StepLog() : m_link.LinkLog(); }

bool CQ2FpdTemplate::Select(uint8_t kind, uint8_t fileIndex)
{
    m_state = kSelectSent;
    if (CLog* log = TemplateLog()) log->warn("CDetectorQ2::Select FPD Template fileIndex:%d!", fileIndex);
    CQ2Request_ManageFile request(kOpSelect, kind, fileIndex);
    return m_link.Send(request);
}

bool CQ2FpdTemplate::TurnOn(uint8_t kind, uint8_t on)
{
    m_state = kTurnOnSent;
    if (CLog* log = TemplateLog()) log->warn("CDetectorQ2::TrunOn FPD Template !");
    CQ2Request_ManageFile request(kOpTurnOn, kind, on);
    return m_link.Send(request);
}

} // namespace q2
