// A command a detector refuses only because it is not ready yet: a driver
// may report a task's end (e.g. the connect's) a moment before its state
// machine reaches the state that takes the next command, and a client that
// goes on at once meets a state error there.
#pragma once

#include <cstdint>
#include <functional>

/// Calls `invoke` until it answers something other than the state error,
/// pausing `pauseMs` of real time between calls, for up to `timeoutMs`;
/// returns the last answer (the state error when the time ran out, or when
/// `worthRetrying`, asked after each state error, says that no wait will
/// help: a detector that is not connected, or a run that was interrupted).
int32_t RetryWhileNotReady(const std::function<int32_t()>& invoke, uint32_t timeoutMs, uint32_t pauseMs = 20,
                           const std::function<bool()>& worthRetrying = {});
