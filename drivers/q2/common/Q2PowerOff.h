// The power-off request's exchange, which Brisa's and Corvo's power-off
// actions run on the machine's thread before the panel drops off the link:
// the request sent, its answer awaited in the action.
//
// On the machine's thread (it polls through CQ2MachineWaits).
#pragma once

#include <cstdint>

class CLog;

namespace q2 {

class CQ2CommandLink;
class CQ2MachineWaits;

/// What one power-off exchange came to.
enum class Q2PowerOffAnswer : uint8_t {
    kNotSent,  ///< the request did not go out
    kStopped,  ///< the machine stops
    kSilent,   ///< no answer in time
    kRefused,  ///< the answer's code is not 0
    kAccepted, ///< the panel powers off
};

/// What differs between the drivers' power-offs.
struct Q2PowerOffRule {
    /// The answer's limit, from just before the send.
    uint32_t answerMs = 0;
    /// The wait that the silence's line names.
    int32_t loggedWaitMs = 0;
};

/// The parked answers forgotten, the power-off request sent through the
/// link and "CDetectorQ2::Power off Detector" logged at debug level, its
/// answer awaited; silence logs the ack-wait line (the ms since just before
/// the send, `rule.loggedWaitMs`). A refusal's code in `code`; an acceptance
/// forgets the parked answers again. `log` may be null.
Q2PowerOffAnswer ExchangePowerOff(CQ2CommandLink& link, CQ2MachineWaits& waits, CLog* log, const Q2PowerOffRule& rule,
                                  uint32_t& code);

} // namespace q2
