// The adapter between a table row and a CDetectorQ2 method: every row of the
// Q2 tables names its action as Q2Action<&CDetectorQ2::Method>::Row (a
// transition row's guard) or ::Enter (an enter row's action). The adapter
// finds the detector through the machine's owner pointer (the CDetectorBase
// that the machine was built with) and calls the method, an `int32_t()` that
// returns nonzero to let its row make the transition.
//
// Threads: on the machine's own thread. No exception leaves an adapter: one
// thrown by the method is logged, and the row is not taken.
#pragma once

#include <cstdint>
#include <exception>

#include "drivers/q2/detector/DetectorQ2.h"
#include "framework/fsm/FsmControlBlock.h"

template <int32_t (CDetectorQ2::*Method)()>
struct Q2Action {
    static int Row(FsmControlBlock* block, uint32_t /*rowMessage*/) noexcept { return Call(block); }
    static void Enter(FsmControlBlock* block) noexcept { Call(block); }

private:
    static int Call(FsmControlBlock* block) noexcept
    {
        CDetectorQ2* detector = CDetectorQ2::FromFsmOwner(block);
        if (detector == nullptr) return 0;
        try {
            return (detector->*Method)();
        } catch (const std::exception& e) {
            detector->LogActionFailure(block, e.what());
        } catch (...) {
            detector->LogActionFailure(block, "unknown exception");
        }
        return 0;
    }
};
