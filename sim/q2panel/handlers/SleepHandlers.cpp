// Sleep (0x0A) and wake-up (0x0B): the panel takes the request ([0x1A]),
// and `sleepTransitionMs` later reports it done ([0xA1]); only then is it
// asleep or awake (the sleep bit of its power record follows).
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace simq2 {

namespace {

using namespace simq2;

constexpr uint8_t kCmdSleep = 0x0A;
constexpr uint8_t kCmdWakeUp = 0x0B;
constexpr uint8_t kAccepted = 0x1A;
constexpr uint8_t kDone = 0xA1;

void Transition(CSimQ2Exchange& exchange, bool asleep)
{
    exchange.Answer(kResultOk, {kAccepted});
    exchange.After(exchange.Panel().CurrentSettings().sleepTransitionMs, [asleep](CSimQ2Exchange& later) {
        later.Panel().SetAsleep(asleep);
        later.Answer(kResultOk, {kDone});
    });
}

void HandleSleep(CSimQ2Exchange& exchange) { Transition(exchange, true); }
void HandleWakeUp(CSimQ2Exchange& exchange) { Transition(exchange, false); }

const SimQ2HandlerRegistration kSleep(kCmdSleep, &HandleSleep);
const SimQ2HandlerRegistration kWakeUp(kCmdWakeUp, &HandleWakeUp);

} // namespace

} // namespace simq2
