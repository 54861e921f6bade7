#include "testing/BusyLoad.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace fpdtest {

BackgroundBusyLoad::BackgroundBusyLoad(unsigned processes)
{
    // The shell's loop asks after its parent at every round (a signal 0): it
    // ends once the test's process is gone, however that ended.
    const std::string parent = std::to_string(getpid());
    const char* script = "while kill -0 \"$1\" 2>/dev/null; do :; done";
    for (unsigned i = 0; i < processes; ++i) {
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                        const_cast<char*>("busy"), const_cast<char*>(parent.c_str()), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0) m_pids.push_back(pid);
    }
}

BackgroundBusyLoad::~BackgroundBusyLoad()
{
    for (pid_t pid : m_pids) kill(pid, SIGKILL);
    for (pid_t pid : m_pids) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace fpdtest
