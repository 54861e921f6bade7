/*
 * Starts a request exchange by preparing the wait, the Busy state and the answer tracking before
 * anything is sent, so a fast answer meets a ready tracker and is not wiped by the reset.
 */
#include "drivers/q2/common/Q2StepWaits.h"

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "platform/log/Log.h"

namespace q2 {

// The link adapter is the first base, so it is already constructed when the step runner receives
// *this.
CQ2StepWaits::CQ2StepWaits(CQ2CommandLink& link, drv::IStepHost& host, std::atomic<int32_t>& waitMs,
                           int32_t& subjoinDelayMs)
    : CQ2CommandLinkSteps(link), drv::CStepRunner(*this, host, waitMs, subjoinDelayMs)
{
}

int32_t CQ2StepWaits::StartRequest(CQ2Request& request, int32_t waitMs, const char* startText)
{
    return StartRequest([&] { return m_link.Send(request); }, waitMs, startText);
}

int32_t CQ2StepWaits::StartRequest(const std::function<bool()>& send, int32_t waitMs, const char* startText)
{
    if (waitMs != kKeepWait) WaitMs().store(waitMs, std::memory_order_relaxed);
    Host().StepState(ids::Enm_State_Busy);
    m_link.ResetAckState();
    if (send()) {
        if (startText != nullptr)
            if (CLog* log = Host().StepLog()) log->debug("%s", startText);
        return 1;
    }
    // The new wait and the Busy request are already in effect here, so a failed send ends through
    // FailStep.
    FailStep(fpd::kTaskTimeout);
    return 0;
}

} // namespace q2
