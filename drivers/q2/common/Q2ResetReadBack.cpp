// The configuration read after a panel restart (Q2ResetReadBack.h).
#include "drivers/q2/common/Q2ResetReadBack.h"

#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"

namespace q2 {

bool ReadConfigAfterRestart(CQ2CommandLink& link, const std::function<bool(uint32_t)>& pause)
{
    link.ResetAckState();
    if (!pause(kRestartReadPauseMs)) return false;
    link.Steps().Restart();
    CQ2Request_ReadDRConfig read;
    return link.Send(read);
}

} // namespace q2
