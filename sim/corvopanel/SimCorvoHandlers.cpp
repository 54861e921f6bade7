// The commands the Corvo panel's model answers (SimCorvoModel.h), one
// handler for all of them under the family "corvo"; every other command
// gets the core's 0x80 with an empty payload.
#include "sim/corvomodel/SimCorvoModel.h"
#include "sim/corvopanel/SimCorvoPanel.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"

namespace simcorvo {

namespace {

void HandleModelCommand(simq2::CSimQ2Exchange& exchange)
{
    simq2::CSimQ2Panel& panel = exchange.Panel();
    const simq2::SimQ2Request& request = exchange.Request();
    SimCorvoReply reply = AnswerRequest(CSimCorvoPanel::Model(panel), request.command, request.payload);
    if (!reply.violation.empty()) panel.AddViolation(reply.violation);
    if (reply.control == SimCorvoReply::Control::Synchronised) panel.SetControlReleased(false);
    if (reply.control == SimCorvoReply::Control::Released) panel.SetControlReleased(true);
    const bool stopped = reply.stopAcquisition && panel.StopActiveAcquisition();
    if (!reply.answered) return;
    exchange.Answer(reply.result, std::move(reply.payload));
    for (SimCorvoReply::FollowUp& next : reply.followUps) {
        if (next.push)
            exchange.Push(next.command, std::move(next.payload), next.afterMs);
        else
            exchange.Answer(next.result, std::move(next.payload), 0, next.afterMs);
    }
    // A sequence that the stop ended reports its end.
    if (stopped) exchange.Push(kNoticeFinished, {kCmdStop});
}

struct Registrations {
    Registrations()
    {
        for (uint8_t command : kModelCommands)
            static_cast<void>(simq2::SimQ2HandlerRegistration(kSimCorvoPanelName, command, &HandleModelCommand));
        for (uint8_t command : kStatusCommands)
            static_cast<void>(simq2::SimQ2HandlerRegistration(kSimCorvoPanelName, command, &HandleModelCommand));
        static_cast<void>(simq2::SimQ2HandlerRegistration(kSimCorvoPanelName, kCmdReset, &HandleModelCommand));
    }
};
const Registrations kRegistrations;

} // namespace

} // namespace simcorvo
