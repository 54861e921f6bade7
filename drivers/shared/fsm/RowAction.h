// The adapter between a state machine's table row and a method of the class
// that owns the action: a row names its action as
// RowAction<&Owner::Method>::Row (a transition row's guard) or ::Enter (an
// enter row's action). The adapter finds the owner through the machine's
// owner pointer and calls the method, an `int32_t()` that returns nonzero,
// or a `bool()` that returns true, to let its row make the transition. The
// drivers' actions are all `int32_t()`, the engine's own guard result (int);
// rows write them as Act<&Owner::Method> and Enter<&Owner::Method>
// (RowParts.h).
//
// The owner gives two static or member operations:
//   static Owner* FromFsmOwner(FsmControlBlock* block) - the owner of a
//       machine, or null;
//   void LogActionFailure(FsmControlBlock* block, const char* what) noexcept -
//       logs an exception that an action let out.
//
// Threads: on the machine's own thread. No exception leaves an adapter: one
// thrown by the method is logged, and the row is not taken.
#pragma once

#include <cstdint>
#include <exception>

#include "framework/fsm/FsmControlBlock.h"

namespace drv {

template <auto Method>
struct RowAction;

/// The call of an action, its result as the row's guard; shared by the two
/// method forms.
template <class Owner, class Result, Result (Owner::*Method)()>
int CallRowAction(FsmControlBlock* block) noexcept
{
    Owner* owner = Owner::FromFsmOwner(block);
    if (owner == nullptr) return 0;
    try {
        return static_cast<int>((owner->*Method)());
    } catch (const std::exception& e) {
        owner->LogActionFailure(block, e.what());
    } catch (...) {
        owner->LogActionFailure(block, "unknown exception");
    }
    return 0;
}

template <class Owner, int32_t (Owner::*Method)()>
struct RowAction<Method> {
    static int Row(FsmControlBlock* block, uint32_t /*rowMessage*/) noexcept
    {
        return CallRowAction<Owner, int32_t, Method>(block);
    }
    static void Enter(FsmControlBlock* block) noexcept { CallRowAction<Owner, int32_t, Method>(block); }
};

template <class Owner, bool (Owner::*Method)()>
struct RowAction<Method> {
    static int Row(FsmControlBlock* block, uint32_t /*rowMessage*/) noexcept
    {
        return CallRowAction<Owner, bool, Method>(block);
    }
    static void Enter(FsmControlBlock* block) noexcept { CallRowAction<Owner, bool, Method>(block); }
};

} // namespace drv
