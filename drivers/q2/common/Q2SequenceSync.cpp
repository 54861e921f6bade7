/*
 * Restarts a command link's numbering by setting the counter and clearing old answers before the
 * sync request is sent, so the request carries the restarted number and no earlier answer can be
 * taken for its own.
 */
#include "drivers/q2/common/Q2SequenceSync.h"

#include <cstdint>

#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/shared/link/SendLoop.h"

namespace q2 {

namespace {
constexpr uint32_t kBroadcastBudgetMs = 100;
} // namespace

bool SendSyncSeqNo(CQ2CommandLink& link)
{
    link.SetSequenceNumber(drv::kSyncSequence);
    link.ResetAckState();
    CQ2Request_SyncSeqNo sync;
    if (link.SendCmd(sync)) return true;
    // Only the failed path advances the counter here.
    link.AdvanceSequenceNumber();
    return false;
}

bool BroadcastSyncSeqNo(CQ2CommandLink& link)
{
    link.SetSequenceNumber(drv::kSyncSequence);
    link.ResetAckState();
    CQ2Request_SyncSeqNo sync;
    if (link.BroadcastCmd(sync, kBroadcastBudgetMs)) return true;
    link.AdvanceSequenceNumber();
    return false;
}

} // namespace q2
