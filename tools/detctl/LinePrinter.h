// detctl's output: whole lines, written in the order they were given by a
// thread of their own, so that the detector's callback never waits for a
// terminal or a pipe. Lines for stderr go through the same queue, after the
// stdout lines given before them are out, so that a terminal or a file that
// takes both streams shows them in the order of the actions. Any thread.
#pragma once

#include <string>

/// Queues one whole line for stdout; lines of different threads never mix.
/// Past kMaxQueuedBytes waiting, a line is dropped and counted.
void PrintLine(const std::string& line);

/// Queues one whole line for stderr, written once the lines queued before it
/// are out; never dropped.
void PrintError(const std::string& line);

/// Waits until every queued line is written (and says on stderr how many
/// were dropped, if any).
void FlushLines();
