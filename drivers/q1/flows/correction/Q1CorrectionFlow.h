// CQ1CorrectionFlow: the correction settings of Q1_FSM. The option bits and
// the calibration subset handed to the calibration plug-in from Ready,
// which the machine does not leave. The command gate checks a new option
// here (ValidateCorrectOption) and keeps a new subset's name here
// (SetSubsetName) before it posts the task; it posts nothing when the
// request changes nothing.
//
// Ownership: made and destroyed by CDetectorQ1 (CQ1Flow).
// Threads: the actions on Q1_FSM's thread; ValidateCorrectOption and
// SetSubsetName on the client's thread (the gate, under the command lock).
// The subset's name is kept under its own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "drivers/q1/flows/Q1Flow.h"

namespace q1 {

class CQ1CorrectionFlow final : public CQ1Flow {
public:
    explicit CQ1CorrectionFlow(CDetectorQ1& detector) : CQ1Flow(detector) {}

    static CQ1CorrectionFlow* FromFsmOwner(FsmControlBlock* block)
    {
        return OwnerOf(block, &CQ1FlowSet::Correction);
    }

    // --- Q1_FSM actions ------------------------------------------------------
    /// The calibration plug-in's correction option (the message's data) and
    /// subset (as the gate stored it); both stay in kReady.
    int32_t ApplyCorrectOption();
    int32_t ApplyCaliSubset();

    // --- The gate (the client's thread) --------------------------------------
    /// 0, or 20 with its warning.
    int32_t ValidateCorrectOption(int32_t option);
    /// The subset the next subset task selects, and its read.
    void SetSubsetName(std::string name);
    std::string SubsetName();

private:
    std::mutex m_subsetLock;
    std::string m_subsetName;
};

} // namespace q1
