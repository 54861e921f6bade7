/*
 * Starts a child program directly from an argument vector, gathers what it prints and hands back
 * its exit status. SpawnProgram settles the program path, argument list and environment first,
 * then spawns, drains the pipe and reaps the child, in that order. IpNeighbours runs the `ip` tool
 * through it and reduces the text to sorted items.
 */
#include "testing/SpawnProgram.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "testing/Unprivileged.h"

extern char** environ;

int SpawnProgram(const std::vector<std::string>& args, std::string* output, const std::string& env)
{
    if (args.empty()) return -1;
    // In the child of RunUnprivileged, a program it cannot reach runs from
    // a copy, named so in its argv[0] too.
    std::string why;
    const std::string program = ReachableProgram(args[0], why);
    if (program.empty()) {
        std::fprintf(stderr, "SpawnProgram: %s cannot be run by this user, nor a copy of it: %s\n", args[0].c_str(),
                     why.c_str());
        return -1;
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The compared lengths include the '=', so just these two exact names are dropped.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "GTEST_TOTAL_SHARDS=", 19) != 0 && std::strncmp(*e, "GTEST_SHARD_INDEX=", 18) != 0)
            envp.push_back(*e);
    // A named copy, since envp keeps a pointer into it that must stay valid until the spawn.
    std::string extra = env;
    if (!extra.empty()) envp.push_back(extra.data());
    envp.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (output != nullptr && pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        // The parent's write end must go first, or the read loop would never see end of file.
        // Reading comes before waitpid because a child blocked on a full pipe could not exit.
        close(pipeFds[1]);
        char buffer[4096];
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) output->append(buffer, size_t(n));
        close(pipeFds[0]);
    }
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string IpNeighbours()
{
    std::string text;
    SpawnProgram({"ip", "-4", "neigh", "show"}, &text);
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string address, devWord, dev, word, state;
        words >> address >> devWord >> dev;
        while (words >> word) state = word;
        lines.push_back(address + " " + dev + " " + state);
    }
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const std::string& l : lines) joined += l + ";";
    return joined;
}
