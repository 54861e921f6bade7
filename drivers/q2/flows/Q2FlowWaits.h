// The step waits of a flow's actions (drivers/shared/wait/StepWait.h), one
// descriptor per step, each defined beside the actions that run it. A flow
// lists its waits under those actions (its Waits::All), and the flow's table
// test holds every one to its command, limit, codes and texts.
//
// Constant data, built at compile time; any thread.
#pragma once

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/shared/wait/StepWait.h"
#include "drivers/shared/wait/WaitEntry.h"
#include "fpd/FpdResult.h"

namespace q2 {

/// Outcomes that several waits share, for the owner of the wait.
namespace q2outcome {

/// The first line of a step's silence: the milliseconds since the step tick
/// and the step's limit, at debug level.
inline constexpr Q2BasicOp kWaitAckLine = q2wait::WaitAckLine(Q2LogArgs::kElapsedLimit);

/// No answer: logged against the limit, the task fails with 22 and the
/// state returns to the one to resume; 1.
template <class Owner>
inline constexpr Q2StepEnd<Owner> kNoAnswer{
    .ops = {kWaitAckLine, q2wait::Fail(fpd::kTaskTimeout), q2wait::Resume()},
    .result = 1};
/// The panel refused: the task fails with its code; Ready; 1.
template <class Owner>
inline constexpr Q2StepEnd<Owner> kRefused{.ops = {q2wait::FailWithAnswer(), q2wait::ToState(ids::Enm_State_Ready)}, .result = 1};
/// An exchange that ends with kMsgSequenceAckFailed, done: without an
/// answer (the task fails with 22, the state resumes), or refused (its code,
/// Ready); 0.
template <class Owner>
inline constexpr Q2StepEnd<Owner> kNoAnswerPostsAckFailed{
    .ops = {q2wait::Done(), kWaitAckLine, q2wait::Fail(fpd::kTaskTimeout), q2wait::Post(q2msg::kMsgSequenceAckFailed),
            q2wait::Resume()},
    .result = 0};
template <class Owner>
inline constexpr Q2StepEnd<Owner> kRefusedPostsAckFailed{
    .ops = {q2wait::Done(), q2wait::Post(q2msg::kMsgSequenceAckFailed), q2wait::FailWithAnswer(),
            q2wait::ToState(ids::Enm_State_Ready)},
    .result = 0};

} // namespace q2outcome

} // namespace q2
