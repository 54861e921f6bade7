// Runs detctl as a program, on StubDetector and a copy of the sample work
// directory by default, and splits what it prints.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "framework/plugins/SysDll.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"

struct RunResult {
    int exitCode = -1;
    std::vector<std::string> lines;  ///< stdout without the event lines
    std::vector<std::string> events; ///< the event lines
    std::string errors;              ///< stderr
};

class DetctlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFileBytes(m_dir.File("config.ini"), ReadFileBytes(FPD_SAMPLE_WORKDIR "/config.ini"));
    }

    /// Runs detctl with `args` (each quoted for the shell).
    RunResult Run(const std::vector<std::string>& args)
    {
        std::string command = "'" + sysutil::sysdll::LoadingModuleFolder() + "detctl'";
        for (const std::string& arg : args) command += " '" + arg + "'";
        command += " 2>'" + m_dir.File("stderr.txt") + "'";
        RunResult result;
        std::FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return result;
        std::string out;
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
        const int status = ::pclose(pipe);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            (StartsWith(line, "event\t") ? result.events : result.lines).push_back(line);
        result.errors = ReadFileBytes(m_dir.File("stderr.txt"));
        return result;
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
