#include "platform/log/StderrLine.h"

#include <errno.h>

#include <cstdio>

namespace platform {

void WriteStderrLine(const std::string& text)
{
    // The name the program was started by, as the shell shows it
    // (program_invocation_short_name: the C library keeps it for the
    // process's life).
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
    std::fflush(stderr);
}

} // namespace platform
