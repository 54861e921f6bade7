/*
 * Runs one request and its wait on the calling thread and turns each way it can end into one
 * result. The start tick is taken before the send, so the time spent sending counts against the
 * answer's limit.
 */
#include "drivers/q2/common/Q2PowerOff.h"

#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/q2/common/Q2MachineWaits.h"
#include "drivers/q2/common/Q2WaitAckLine.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Request.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

Q2PowerOffAnswer ExchangePowerOff(CQ2CommandLink& link, CQ2MachineWaits& waits, CLog* log, const Q2PowerOffRule& rule,
                                  uint32_t& code)
{
    // An answer left from an earlier exchange could otherwise be taken for this one's.
    link.Responses().Clear();
    const uint32_t start = platform::GetTickCount();
    CQ2RequestT<Q2CMD_POWEROFF> request;
    if (!link.Send(request)) return Q2PowerOffAnswer::kNotSent;
    if (log != nullptr) log->debug("CDetectorQ2::Power off Detector");
    code = 0;
    const int32_t answered = waits.AwaitAnswer(Q2CMD_POWEROFF, start, rule.answerMs, code);
    if (answered < 0) return Q2PowerOffAnswer::kStopped;
    if (answered == 0) {
        if (log != nullptr) log->debug(kWaitAckText, static_cast<int32_t>(platform::TicksSince(start)), rule.loggedWaitMs);
        return Q2PowerOffAnswer::kSilent;
    }
    // A refusal returns without emptying the ring, so its answer is not removed here.
    if (code != 0) return Q2PowerOffAnswer::kRefused;
    link.Responses().Clear();
    return Q2PowerOffAnswer::kAccepted;
}

} // namespace q2
