// The one way the kit's libraries write on the standard error stream: a line
// that no log can take (a log file that cannot be written, a worker thread
// that has no log), begun with the program's name as the programs' own lines
// are ("detctl: ...", "Tarnhost: ..."), so that a reader of a program's
// stderr knows every line for the program's. Any thread; the line is written
// whole with one call.
#pragma once

#include <string>

namespace platform {

/// Writes "<program name>: <text>" and a line break on stderr, and flushes it.
void WriteStderrLine(const std::string& text);

} // namespace platform
