// The step waits of the tasks still in q1::CDetectorQ1, as data, with the
// conventions of every Q1 wait (drivers/q1/flows/Q1FlowWaits.h): one
// descriptor per step, each defined beside the actions that run it, run by
// the detector's q2::CQ2StepRunner.
//
// Constant data, built at compile time; any thread.
#pragma once

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/flows/Q1FlowWaits.h"
#include "drivers/q2/common/Q2StepWait.h"
#include "fpd/FpdResult.h"

namespace q1 {

struct CDetectorQ1::StepWaitTable {
    using Wait = q2::Q2StepWait<CDetectorQ1>;
    using End = q2::Q2StepEnd<CDetectorQ1>;

    // DetectorQ1Acquire.cpp: the clear's two answers (the second within
    // the exchange's wait, which the caller sets from the acquire delay).
    static const Wait kClear[2];
};

} // namespace q1
