// The outcomes of a step (StepWait.h) that every driver may end a wait
// with, for the owner of the wait. A driver's own outcomes live under that
// driver's name, in its own namespace; these are
// written qualified, drv::outcome::X, as several actions have a local
// `outcome` of their own.
//
// Constant data, built at compile time; any thread.
#pragma once

#include "catalogue/CatalogueIds.h"
#include "drivers/shared/wait/StepWait.h"

namespace drv::outcome {

/// The task succeeds and the detector returns to Ready; 1.
template <class Owner>
inline constexpr StepEnd<Owner> kSucceededReady{.ops = {stepwait::Succeed(), stepwait::ToState(ids::Enm_State_Ready)},
                                                .result = 1};

} // namespace drv::outcome
