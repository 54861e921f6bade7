// corvo::CDetectorQ2's step waits as data (drivers/q2/common/Q2StepWait.h):
// one descriptor per step, each defined beside the actions that run it, run
// by the detector's q2::CQ2StepWaits. Every limit is exact (no subjoin
// delay); a wait whose time-out line names the exchange's wait (AckTimeout)
// writes it with Q2LogArgs::kElapsedWait.
//
// Constant data, built at compile time; any thread.
#pragma once

#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/flows/CorvoFlowWaits.h"
#include "drivers/q2/common/Q2StepWait.h"

namespace corvo {

struct CDetectorQ2::StepWaitTable {
    using Wait = q2::Q2StepWait<CDetectorQ2>;
    using End = q2::Q2StepEnd<CDetectorQ2>;

    /// The first line of a last step's silence: the time since the step
    /// tick and the exchange's wait.
    static constexpr q2::Q2BasicOp kWaitAckLine = corvowait::kWaitAckLine;

    // CorvoConnectTasks.cpp: 1 when the connect goes on (the resyncs), it
    // succeeded (the initialisation), or the wait ended Ready (the held
    // frame's check) or the held frame comes (its re-send).
    static const Wait kWaitSyncSeqNo;
    static const Wait kInitDevice[4];
    static const Wait kCheckOrphanImage;
    static const Wait kWaitReplenish;
    static const Wait kWaitSyncSeqNoBC;

};

} // namespace corvo
