// detctl's stdout: whole lines, written in the order they were given by a
// thread of their own, so that the detector's callback never waits for a
// terminal or a pipe. Any thread.
#pragma once

#include <string>

/// Queues one whole line for stdout; lines of different threads never mix.
/// Past kMaxQueuedBytes waiting, a line is dropped and counted.
void PrintLine(const std::string& line);

/// Waits until every queued line is written (and says on stderr how many
/// were dropped, if any).
void FlushLines();
