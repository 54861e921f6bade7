// The simulated Corvo panel's service commands on the wire: the sync box,
// the auto sleep switch (command 8's sub-function 3, which the exposure
// switches' handler hands over), the stored-image list and the pre-offset
// template run answered from the model (SimCorvoServiceModel.cpp), and the
// power-off, after which the panel ends what it streams and, unless it is
// told to stay, answers nothing more.
#include <vector>

#include "sim/common/SimFault.h"
#include "sim/corvomodel/SimCorvoModel.h"
#include "sim/corvopanel/SimCorvoPanel.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"

namespace simcorvo {

void HandleServiceCommand(simq2::CSimQ2Exchange& exchange)
{
    simq2::CSimQ2Panel& panel = exchange.Panel();
    const simq2::SimQ2Request& request = exchange.Request();
    SimCorvoReply reply = AnswerServiceRequest(CSimCorvoPanel::Model(panel), request.command, request.payload);
    if (!reply.violation.empty()) panel.AddViolation(reply.violation);
    exchange.Answer(reply.result, std::move(reply.payload));
    for (SimCorvoReply::FollowUp& next : reply.followUps) exchange.Push(next.command, std::move(next.payload), next.afterMs);
}

namespace {

constexpr int32_t kCommandCount = 256;

void HandlePowerOff(simq2::CSimQ2Exchange& exchange)
{
    simq2::CSimQ2Panel& panel = exchange.Panel();
    exchange.Answer(kResultOk);
    // Off: a running sequence ends without its end notice.
    panel.StopActiveAcquisition();
    if (CSimCorvoPanel::Model(panel).readings.powerOffStays) return;
    for (int32_t command = 0; command < kCommandCount; ++command) {
        SimCorvoFault silent = SimCorvoFault::Silent(static_cast<uint8_t>(command));
        silent.requests = -1;
        panel.AddFault(silent);
    }
}

struct ServiceRegistrations {
    ServiceRegistrations()
    {
        for (uint8_t command : kServiceCommands) {
            // The upload's handler (SimCorvoUpload.cpp) takes 234 and hands its list here.
            if (command == kCmdStoredImages) continue;
            static_cast<void>(simq2::SimQ2HandlerRegistration(kSimCorvoPanelName, command, &HandleServiceCommand));
        }
        static_cast<void>(simq2::SimQ2HandlerRegistration(kSimCorvoPanelName, kCmdPowerOff, &HandlePowerOff));
    }
};
const ServiceRegistrations kServiceRegistrations;

} // namespace

} // namespace simcorvo
