// The preemption lock that holds a self-capture panel for this host: the
// exchange (the lock request sent, its first answer awaited and dropped, the
// second awaited), which Brisa's and Corvo's out-exposure enables and
// synchronised starts run, each with its own limits and drops, and the two
// attempts the enables make before they switch the capture on.
//
// On the machine's thread (it polls and pauses through CQ2MachineWaits).
#pragma once

#include <cstdint>

namespace q2 {

class CQ2CommandLink;
class CQ2MachineWaits;

/// How long the panel may take to answer a preemption lock, in ms.
inline constexpr uint32_t kLockAnswerMs = 6000;

/// What one exchange came to.
enum class Q2LockExchange : uint8_t {
    kNotSent,        ///< the lock request did not go out
    kStopped,        ///< the machine stops
    kNoFirstAnswer,  ///< no first answer in time
    kRefused,        ///< the first answer's code is not 0
    kNoSecondAnswer, ///< accepted; no second answer in time
    kLocked,         ///< accepted, and answered a second time
};

/// What differs between the callers of one exchange.
struct Q2LockExchangeRule {
    /// The first answer's limit, from the send.
    uint32_t firstAnswerMs = kLockAnswerMs;
    /// A refusing first answer is dropped too (an accepting one always is).
    bool dropRefusal = true;
    /// The second answer is dropped.
    bool dropSecond = true;
    /// The answers awaited are to the command of the link's last request as
    /// it is once the lock went out, not to the lock's own command.
    bool answerToLastRequest = false;
};

/// One exchange: CQ2Request_PreemptionLock (`lockMs` in it) sent through the
/// link; its first answer awaited up to `rule.firstAnswerMs` after the send;
/// a refusal ends it with the answer's code in `code`; an acceptance is
/// dropped and the second answer awaited up to kLockAnswerMs after that.
Q2LockExchange ExchangePreemptionLock(CQ2CommandLink& link, CQ2MachineWaits& waits, uint16_t lockMs,
                                      const Q2LockExchangeRule& rule, uint32_t& code);

/// Two attempts, each an exchange with kLockAnswerMs for the first answer
/// and every answer dropped: refused, a 400 ms pause and the next attempt; a
/// request that does not go out goes to the next attempt at once.
/// 1 locked, or given up after two attempts (the enable goes on without the
/// lock); 0 an answer missing; -1 the machine stops.
int32_t TakePreemptionLock(CQ2CommandLink& link, CQ2MachineWaits& waits, uint16_t lockMs);

} // namespace q2
