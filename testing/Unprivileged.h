// Runs a check in a child process that has no root rights, so that file
// permissions hold for it as they do for a user (root passes every
// permission check). The child drops to the "nobody" user when the test runs
// as root, and runs as the test's own user otherwise. Files the check must
// reach need permissions for others.
//
// A program that the check runs with SpawnProgram (testing/SpawnProgram.h)
// may lie where the child cannot reach it: a checkout below a folder that
// others may not enter, such as a home folder under /root (mode 0700). The
// child then runs a copy: it asks this process, which still has its rights,
// to copy the program and the shared libraries beside it (the kit's programs
// load those from their own folder, $ORIGIN, and plug-ins from the folder of
// the module that loads them) into a scratch folder that others may enter.
// A sanitizer's suppressions file that the environment names in such a
// folder (TSAN_OPTIONS=suppressions=...) is copied too, and the copy named
// in the child's environment: the sanitizer of a program the child runs
// reads it at its start. The copies go when the check has ended. When no copy
// of a program can be made, SpawnProgram says why on the standard error
// stream and fails (-1).
//
// The child is forked from the calling thread only: the check must not rely
// on other threads of the test. Returns the check's answer; false when the
// child could not be made or did not end normally.
#pragma once

#include <functional>
#include <string>

bool RunUnprivileged(const std::function<bool()>& check);

/// Why RunUnprivileged cannot give a check its user here, or "" when it
/// can: as root, the process must be able to take on the "nobody" user, and
/// that user must be able to enter the system's temporary folder (TMPDIR),
/// where the tests' scratch folders and the copies of programs are made. A
/// test skips with this reason (GTEST_SKIP) instead of failing on how the
/// machine is set up. Forks once per call.
std::string UnprivilegedUnavailable();

/// The path by which the calling process can run `program`: `program`
/// itself, except in the child of RunUnprivileged for a program given by a
/// path that the child cannot reach, where it is the path of a copy made as
/// above; "" with the reason in `why` when no copy could be made.
std::string ReachableProgram(const std::string& program, std::string& why);
