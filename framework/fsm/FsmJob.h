// CFsmJob: a job that owns a state machine and shows the machine's state
// through read-only properties. It has no job function, so it never starts;
// CFsmManager holds the only instance, which is never initialised.
//
// Ownership: owns its CFsm. Threads: the properties read the machine as
// CFsm::CurrentState does, from any thread.
#pragma once

#include <cstdint>

#include "framework/attributes/PropertyT.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/Job.h"

class CFsmJob : public CJob {
public:
    CFsmJob();
    ~CFsmJob() override;
    CFsmJob(const CFsmJob&) = delete;
    CFsmJob& operator=(const CFsmJob&) = delete;

    /// The message the machine is dispatching, its data and its dataEx; 0
    /// while the machine has no control block.
    CPropertyT<uint32_t> CurrentMessage;
    CPropertyT<uint32_t> Data;
    CPropertyT<uint32_t> DataEx;
    /// The machine's current state (0 without a control block).
    CPropertyT<int32_t> CurrentState;
    /// The owned machine.
    CPropertyT<CFsm*> Fsm;

private:
    FsmMessage Message();

    CFsm m_fsm;
};
