// bin/Tarnhost started as a child process of the test, and its end.
//
// Ownership: the object owns the child; a child still running when the
// object goes is killed (SIGKILL) and reaped. Thread safety: none.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class HostProcess {
public:
    /// WaitExit's answer when the child has not ended in time.
    static constexpr int kStillRunning = -1;
    /// Exit code of a child that could not make its own shared-memory
    /// file system (no right to a mount namespace here).
    static constexpr int kNoNamespace = 125;

    HostProcess() = default;
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    /// The program beside the test: bin/Tarnhost.
    static std::string ProgramPath();

    /// The file that receives the standard error stream of the next start
    /// (created or emptied); none by default: the test's own stream.
    void SetErrorFile(std::string path) { m_errorFile = std::move(path); }
    /// The current folder of the next start (its relative paths count from
    /// there); none by default: the test's own.
    void SetWorkingFolder(std::string path) { m_workingFolder = std::move(path); }

    /// Starts Tarnhost with `args` (not counting the program name); false
    /// when the child could not be made.
    bool Start(const std::vector<std::string>& args);
    /// The same inside a mount namespace of its own whose /dev/shm is a
    /// fresh tmpfs of `shmBytes` bytes; the child exits with kNoNamespace
    /// when the namespace cannot be made.
    bool StartWithSmallShm(const std::vector<std::string>& args, uint64_t shmBytes);

    /// Waits up to `timeoutMs` of real time for the end: the exit code,
    /// 128 + the signal number for a child ended by a signal, or
    /// kStillRunning.
    int WaitExit(uint32_t timeoutMs);
    /// True while the child has not ended (reaps it when it has).
    bool IsRunning();
    /// Sends `signal` to the child; false when it has ended.
    bool Signal(int signal);

    pid_t Pid() const { return m_pid; }

private:
    bool Launch(const std::vector<std::string>& args, uint64_t shmBytes);
    bool Reap(bool block);

    pid_t m_pid = -1;
    int m_status = kStillRunning;
    std::string m_errorFile;
    std::string m_workingFolder;
};
