// The process's end signals, SIGTERM and SIGINT, as requests to the
// heartbeat loop: blocked in every thread and taken from the pending set
// once per pass, so that a signalled host ends the way `destroyRequest`
// ends it (lanes stopped, detector destroyed, block name removed, exit 0).
// No handler runs, so nothing needs to be async-signal-safe.
#pragma once

/// Blocks both signals in the calling thread; threads it starts afterwards
/// inherit the mask. Called on the main thread before any other starts.
void BlockEndSignals();

/// Takes one pending end signal: its number, or 0 when none is pending.
int TakeEndSignal();
