// Runs a check in a child process that has no root rights, so that file
// permissions hold for it as they do for a user (root passes every
// permission check). The child drops to the "nobody" user when the test runs
// as root, and runs as the test's own user otherwise. Files the check must
// reach need permissions for others.
//
// The child is forked from the calling thread only: the check must not rely
// on other threads of the test. Returns the check's answer; false when the
// child could not be made or did not end normally.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

inline bool RunUnprivileged(const std::function<bool()>& check)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(2);
        bool passed = false;
        try {
            passed = check();
        } catch (...) {
        }
        std::fflush(nullptr);
        // No exit handlers: they belong to the parent (the leak check
        // among them).
        ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
