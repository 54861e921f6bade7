// q1::CDetectorQ1's step waits as data (drivers/q2/common/Q2StepWait.h):
// one descriptor per step, each defined beside the actions that run it, run
// by the detector's q2::CQ2StepRunner. Every limit is exact (no subjoin
// delay); a step counts only the acknowledgement 0x80 as its answer
// (SuccessTo), unless it takes any answer; a time-out ends the task's waits
// (Done) before anything else.
//
// Constant data, built at compile time; any thread.
#pragma once

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q2/common/Q2StepWait.h"
#include "fpd/FpdResult.h"

namespace q1 {

struct CDetectorQ1::StepWaitTable {
    using Wait = q2::Q2StepWait<CDetectorQ1>;
    using End = q2::Q2StepEnd<CDetectorQ1>;

    /// A one-step task that returns to Ready whatever came: failed with 24
    /// on a time-out, succeeded when acknowledged; 1.
    static constexpr End kTimedOutReady{
        {q2::q2wait::Done(), q2::q2wait::Fail(fpd::kResponseTimeout), q2::q2wait::ToState(ids::Enm_State_Ready)}, 1};
    static constexpr End kSucceededReady{{q2::q2wait::Succeed(), q2::q2wait::ToState(ids::Enm_State_Ready)}, 1};
    /// The factory tasks end in Unknown: failed with 24 on a time-out; 1.
    static constexpr End kTimedOutUnknown{
        {q2::q2wait::Done(), q2::q2wait::Fail(fpd::kResponseTimeout), q2::q2wait::ToState(ids::Enm_State_Unknown)},
        1};

    // DetectorQ1Sensors.cpp, DetectorQ1Reset.cpp: the one-step tasks.
    static const Wait kReadTemperature;
    static const Wait kReadHumidity;
    static const Wait kOutExpSwitch;
    /// The reset's and the recover's acknowledgement (0 once it came; the
    /// caller polls the restarting panel once it is passed).
    static const Wait kResetAck;
    static const Wait kRecoverAck;

    // DetectorQ1Acquire.cpp: the clear's two answers (the second within
    // the exchange's wait, which the caller sets from the acquire delay).
    static const Wait kClear[2];

    /// The user block read (0x75) as the last step of a task: `take`, or
    /// failed with 24 on a time-out; Ready; 1.
    static constexpr Wait UserReadStep(int32_t step, void (CDetectorQ1::*take)());
    /// The factory block read (0x7E) as the last step of a task: taken, or
    /// failed with 24 on a time-out; Unknown; 1.
    static constexpr Wait FactoryReadStep(int32_t step);

    // DetectorQ1ConfigTasks.cpp: the user block read, the user writes (the
    // write command given) and their read-back, the factory read and write.
    static const Wait kReadConfig;
    static const Wait kWriteUser[2];
    static const Wait kReadFactory;
    static const Wait kWriteFactory[2];

    // DetectorQ1ConnectTasks.cpp: the process switch (any answer) and the
    // user block read; kConnectRead when the block came.
    static constexpr int32_t kConnectRead = 2;
    static const Wait kConnect[2];
};

} // namespace q1
