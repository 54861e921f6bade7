// The step waits of CDetectorQ2's Q2_FSM actions, one descriptor per step
// (drivers/q2/common/Q2StepWait.h): the answer each waits for, its limit, and
// what silence, an error answer and success each do, with their log texts and
// codes. Each flow defines its own beside its actions; All lists every one,
// and a table test holds them to their commands, limits, codes and texts.
//
// Constant data, built at compile time; any thread.
#pragma once

#include <span>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2StepWait.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/Q2FlowWaits.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "fpd/FpdResult.h"

namespace q2 {

struct CDetectorQ2::Waits {
    using Wait = Q2StepWait<CDetectorQ2>;

    /// One wait of an action: its steps in order.
    using Entry = Q2WaitEntry<CDetectorQ2>;

    // The generic acknowledgement wait (state 12).
    static const Wait kAck;
    // The acquisition.
    // The configuration reads and writes.
    // The connection.
    // The custom user ROM.
    // The panel's correction chain and templates.
    // The stored images.
    // The offset template run.
    // Exposure and power control.
    // Reset and the one-command tasks.
    // Sleep and wake-up.
    // The status queries.
    // The calibration template runs.
    // File transfer.

    /// Every wait above, each under the action that runs it.
    static std::span<const Entry> All();
};


} // namespace q2
