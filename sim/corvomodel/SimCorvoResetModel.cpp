// The simulated Corvo panel's reset: the answer, and the notice of the
// restarted panel after the time its readings give (SimCorvoModel.h). The
// core makes the panel want sequence number 1 after either.
#include "sim/corvomodel/SimCorvoModel.h"

namespace simcorvo {

SimCorvoReply AnswerReset(const SimCorvoReadings& readings)
{
    SimCorvoReply reply;
    if (readings.startUpPushAfterMs < 0) return reply;
    SimCorvoReply::FollowUp started;
    started.push = true;
    started.command = kNoticeFinished;
    started.payload = {kCmdReset};
    started.afterMs = static_cast<uint32_t>(readings.startUpPushAfterMs);
    reply.followUps.push_back(std::move(started));
    return reply;
}

} // namespace simcorvo
