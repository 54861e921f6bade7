// The preemption lock that an out-of-panel exposure's enable takes on a
// self-capture panel before it switches the capture on; Brisa's and Corvo's
// enables take it the same way.
//
// On the machine's thread (it polls and pauses through CQ2MachineWaits).
#pragma once

#include <cstdint>

namespace q2 {

class CQ2CommandLink;
class CQ2MachineWaits;

/// Two attempts: the lock request (`lockMs` in it) sent, its first answer
/// awaited for up to 6000 ms and dropped; refused, a 400 ms pause and the
/// next attempt; taken, its second answer awaited for up to 6000 ms and
/// dropped. A request that does not go out goes to the next attempt.
/// 1 locked, or given up after two attempts (the enable goes on without the
/// lock); 0 an answer missing; -1 the machine stops.
int32_t TakePreemptionLock(CQ2CommandLink& link, CQ2MachineWaits& waits, uint16_t lockMs);

} // namespace q2
