// A wait of an action as its table test lists it: the action's name and its
// step descriptors in order (StepWait.h), built with StepsOf/StepOf whatever
// class owns the wait. Not every driver lists its waits: one without a
// listing runs the same descriptors, only no table test walks them
// (README.md says which driver lists them).
//
// Constant data, built at compile time; any thread.
#pragma once

#include <cstddef>
#include <span>

#include "drivers/shared/wait/StepWait.h"

namespace drv {

/// One wait of an action of `Owner`: its steps in order.
template <class Owner>
struct WaitEntry {
    const char* action;
    std::span<const StepWait<Owner>> steps;
};

template <class Owner, size_t N>
constexpr WaitEntry<Owner> StepsOf(const char* action, const StepWait<Owner> (&steps)[N])
{
    return {action, std::span<const StepWait<Owner>>(steps, N)};
}

template <class Owner>
constexpr WaitEntry<Owner> StepOf(const char* action, const StepWait<Owner>& step)
{
    return {action, std::span<const StepWait<Owner>>(&step, 1)};
}

} // namespace drv
