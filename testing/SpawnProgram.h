// Running a program from a test without a shell, and the IPv4 neighbour
// table as the `ip` tool shows it (for the tests that build networks in a
// namespace of their own).
#pragma once

#include <string>
#include <vector>

/// Runs `args` (args[0] looked up on PATH) with this process's environment,
/// less the GoogleTest shard settings (a child that runs one named case must
/// not run only a share of it), plus `env` ("NAME=value") when given. Its
/// standard output and error go to `output` when given. The exit status, or
/// -1 when it could not run or did not exit. In the child of
/// RunUnprivileged (testing/Unprivileged.h), a program it cannot reach runs
/// from a copy.
int SpawnProgram(const std::vector<std::string>& args, std::string* output = nullptr, const std::string& env = "");

/// The IPv4 neighbour entries of this network namespace as sorted
/// "address dev state;" items.
std::string IpNeighbours();
