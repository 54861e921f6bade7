// Runs detctl as a program (without a shell), on StubDetector and a copy of
// the sample work directory by default, and splits what it prints.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/plugins/SysDll.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"

extern char** environ;

struct RunResult {
    int exitCode = -1;
    std::vector<std::string> lines;  ///< stdout without the event lines
    std::vector<std::string> events; ///< the event lines
    std::vector<std::string> all;    ///< every stdout line, in its order
    std::string errors;              ///< stderr
};

/// A detctl process that runs: its stdout is read through `out`, its stderr
/// goes to the file `errors`.
struct DetctlProcess {
    pid_t pid = -1;
    int out = -1;
    std::string errors;
};

class DetctlTest : public ::testing::Test {
protected:
    /// The detctl program beside the test.
    static std::string Program() { return sysutil::sysdll::LoadingModuleFolder() + "detctl"; }

    void SetUp() override
    {
        WriteFileBytes(m_dir.File("config.ini"), ReadFileBytes(FPD_SAMPLE_WORKDIR "/config.ini"));
    }

    /// Starts detctl with `args`, its stderr into `errorsName` of the work
    /// directory; pid -1 when it cannot start.
    DetctlProcess Start(const std::vector<std::string>& args, const std::string& errorsName = "stderr.txt")
    {
        const std::string program = Program();
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2] = {-1, -1};
        if (::pipe(fds) != 0) return {};
        const std::string errors = m_dir.File(errorsName);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        DetctlProcess process;
        process.errors = errors;
        const int rc = ::posix_spawn(&process.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            return {};
        }
        process.out = fds[0];
        return process;
    }

    /// Reads one line of the process's stdout; false at its end.
    static bool ReadLine(DetctlProcess& process, std::string& line)
    {
        line.clear();
        char c = 0;
        while (::read(process.out, &c, 1) == 1) {
            if (c == '\n') return true;
            line += c;
        }
        return !line.empty();
    }

    /// Reads the process's stdout up to the line `wanted` (or its end): the
    /// lines read, `wanted` last when it came.
    static std::vector<std::string> ReadUntil(DetctlProcess& process, const std::string& wanted)
    {
        std::vector<std::string> seen;
        for (std::string line; ReadLine(process, line);) {
            seen.push_back(line);
            if (line == wanted) break;
        }
        return seen;
    }

    /// Reads the rest of the output and waits for the exit.
    RunResult Finish(DetctlProcess& process, std::vector<std::string> seen = {})
    {
        RunResult result;
        if (process.pid < 0) return result;
        std::string out;
        char buffer[65536];
        for (ssize_t n; (n = ::read(process.out, buffer, sizeof(buffer))) > 0;) out.append(buffer, size_t(n));
        ::close(process.out);
        int status = 0;
        if (::waitpid(process.pid, &status, 0) == process.pid && WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) seen.push_back(line);
        for (const std::string& line : seen) (StartsWith(line, "event\t") ? result.events : result.lines).push_back(line);
        result.all = std::move(seen);
        result.errors = ReadFileBytes(process.errors);
        return result;
    }

    /// Runs detctl with `args` to its end.
    RunResult Run(const std::vector<std::string>& args)
    {
        DetctlProcess process = Start(args);
        return Finish(process);
    }

    /// `args` with a leading "@" in each replaced by the work directory's path.
    std::vector<std::string> InWorkDir(const std::vector<std::string>& args) const
    {
        std::vector<std::string> out;
        for (std::string arg : args) {
            if (StartsWith(arg, "@")) arg = m_dir.Path() + arg.substr(1);
            out.push_back(arg);
        }
        return out;
    }

    /// `text` with every "@" replaced by the work directory's path.
    std::string InWorkDirText(std::string text) const
    {
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + m_dir.Path().size()))
            text.replace(at, 1, m_dir.Path());
        return text;
    }

    RunResult RunOnStub(std::vector<std::string> actions, std::vector<std::string> options = {})
    {
        actions.insert(actions.begin(), {"StubDetector", m_dir.Path()});
        options.insert(options.end(), actions.begin(), actions.end());
        return Run(options);
    }

    TempFolder m_dir;
    TempFolder m_blocks;
};
