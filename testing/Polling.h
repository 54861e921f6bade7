// Waiting in real time for a condition that another thread makes true, and
// the number of threads of the process (a teardown leaves none behind).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

/// Polls `condition` every few ms until it holds or `timeoutMs` of real time
/// have passed (a bound for a hang, not a speed check); its last result.
bool WaitUntil(const std::function<bool()>& condition, uint32_t timeoutMs = 10000);

/// Waits until `count` reaches `target` for as long as it keeps growing: a
/// stream of work that a slow machine takes longer over is waited for
/// however long it takes, one that stops (no growth for `stallMs` of real
/// time, a bound for a hang) is not. True once `target` is reached.
bool WaitWhileGrowing(const std::function<size_t()>& count, size_t target, uint32_t stallMs = 10000);

/// The number of threads of this process that have not begun their exit
/// (a thread just joined may still be listed by the kernel for a moment).
int ThreadCount();
