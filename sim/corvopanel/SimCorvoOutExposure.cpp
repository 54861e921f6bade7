// The simulated Corvo panel's out-of-panel exposure: the switches of
// command 8 by function (2 the user exposure, 5 the self-capture), the
// preemption lock 50 and its release 51, and what command 38 waits for
// while a switch is on (see SimCorvoPanelControl.h, "Out-of-panel
// exposure"). Each answer goes through the exchange, so that the fault plan
// shapes it; the requests and their value bytes are in the panel's log.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/corvomodel/SimCorvoModel.h"
#include "sim/corvopanel/SimCorvoPanel.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Handlers.h"

namespace simcorvo {

namespace {

constexpr uint8_t kCmdProcessOnOff = 0x08;
constexpr uint8_t kCmdPreemptionLock = 0x32;
constexpr uint8_t kCmdUnlockPreemption = 0x33;
constexpr uint8_t kFunctionUserExposure = 2;
constexpr uint8_t kFunctionSelfCapture = 5;
constexpr size_t kSwitchPayload = 6;
constexpr size_t kLockPayload = 4;
constexpr uint8_t kResultBusy = 0x86;

SimCorvoModel& ModelOf(simq2::CSimQ2Exchange& exchange) { return CSimCorvoPanel::Model(exchange.Panel()); }

/// A request whose payload the panel cannot read: 0xC2 and a violation.
void RefuseLayout(simq2::CSimQ2Exchange& exchange, const std::string& why)
{
    exchange.Panel().AddViolation(why);
    exchange.Answer(kResultParameterError);
}

// 8 [on, function, 0, 0, 0, 0].
void HandleSwitch(simq2::CSimQ2Exchange& exchange)
{
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    // Sub-function 3 is the auto sleep, a service setting of its own.
    if (IsAutoSleepSwitch(payload)) return HandleServiceCommand(exchange);
    if (payload.size() != kSwitchPayload) {
        RefuseLayout(exchange, "command 8 with " + std::to_string(payload.size()) + " payload bytes, not 6");
        return;
    }
    SimCorvoModel& model = ModelOf(exchange);
    const bool on = payload[0] != 0;
    const uint8_t function = payload[1];
    SimCorvoOutExposureState& state = model.outExposure;
    const bool exposureFunction = function == kFunctionUserExposure || function == kFunctionSelfCapture;
    if (exposureFunction && !on && state.armed) {
        // The panel waits for its exposure: no switch-off meanwhile.
        exchange.Answer(kResultBusy);
        return;
    }
    const SimCorvoAcquisition& plan = model.acquisition;
    bool silent = false;
    uint8_t result = kResultOk;
    uint8_t value = 0;
    bool* switched = nullptr;
    if (function == kFunctionUserExposure) {
        silent = plan.userExposureSilent;
        result = plan.userExposureResult;
        value = plan.userExposureAnswer;
        switched = &state.userExposureOn;
    } else if (function == kFunctionSelfCapture) {
        silent = plan.selfCaptureSilent;
        result = plan.selfCaptureResult;
        value = plan.selfCaptureAnswer;
        switched = &state.selfCaptureOn;
    }
    if (silent) return;
    if (result != kResultOk) {
        exchange.Answer(result);
        return;
    }
    if (switched != nullptr && value == 0) *switched = on;
    exchange.Answer(kResultOk, {value});
}

// 50 [value BE16, 0, 0]: two answers.
void HandleLock(simq2::CSimQ2Exchange& exchange)
{
    const std::vector<uint8_t>& payload = exchange.Request().payload;
    if (payload.size() != kLockPayload) {
        RefuseLayout(exchange, "command 50 with " + std::to_string(payload.size()) + " payload bytes, not 4");
        return;
    }
    SimCorvoModel& model = ModelOf(exchange);
    model.outExposure.lockValue = (payload[0] << 8) | payload[1];
    exchange.Answer(kResultOk);
    exchange.Answer(kResultOk, {}, 0, model.acquisition.lockSecondAnswerMs);
}

// 51: one answer.
void HandleUnlock(simq2::CSimQ2Exchange& exchange)
{
    ModelOf(exchange).outExposure.lockValue = -1;
    exchange.Answer(kResultOk);
}

const simq2::SimQ2HandlerRegistration kSwitch(kSimCorvoPanelName, kCmdProcessOnOff, &HandleSwitch);
const simq2::SimQ2HandlerRegistration kLock(kSimCorvoPanelName, kCmdPreemptionLock, &HandleLock);
const simq2::SimQ2HandlerRegistration kUnlock(kSimCorvoPanelName, kCmdUnlockPreemption, &HandleUnlock);

} // namespace

SimCorvoExposureHold HoldForOutExposure(simq2::CSimQ2Exchange& exchange)
{
    SimCorvoModel& model = ModelOf(exchange);
    SimCorvoOutExposureState& state = model.outExposure;
    if (!state.userExposureOn && !state.selfCaptureOn) return {};
    state.armed = true;
    const int32_t after = model.acquisition.outExposureAfterMs;
    if (after < 0) return {true, 0};
    return {false, static_cast<uint32_t>(after)};
}

void EndOutExposureAcquisition(simq2::CSimQ2Exchange& exchange) { ModelOf(exchange).outExposure.armed = false; }

} // namespace simcorvo
