/*
 * Forks and executes the host program and turns its end into one number. Both start methods go
 * through Launch, which sets m_pid; Reap is the one place that collects the child, stores its exit
 * code in m_status and sets m_pid back to -1. WaitExit, IsRunning, Signal and the destructor go
 * through Reap before they act, so a collected process id is not signalled. The object can launch
 * again once the former child has been reaped.
 */
#include "sim/hostclient/HostProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "framework/plugins/SysDll.h"

extern char** environ;

HostProcess::~HostProcess()
{
    if (IsRunning()) {
        ::kill(m_pid, SIGKILL);
        // The blocking wait collects the killed child; without it a zombie would stay until the
        // test process ends.
        Reap(true);
    }
}

std::string HostProcess::ProgramPath() { return sysutil::sysdll::LoadingModuleFolder() + "Tarnhost"; }

bool HostProcess::Start(const std::vector<std::string>& args) { return Launch(args, 0); }

bool HostProcess::StartWithSmallShm(const std::vector<std::string>& args, uint64_t shmBytes)
{
    return Launch(args, shmBytes);
}

bool HostProcess::Launch(const std::vector<std::string>& args, uint64_t shmBytes)
{
    if (m_pid > 0) return false;
    // Everything the child needs is built before the fork: after it, the
    // child only makes system calls.
    const std::string program = ProgramPath();
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `texts`, so `texts` must be complete before this loop: a
    // later insertion could move them.
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const std::string mountOptions = "size=" + std::to_string(shmBytes);
    int errorFd = -1;
    if (!m_errorFile.empty()) {
        errorFd = ::open(m_errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (errorFd < 0) return false;
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        if (errorFd >= 0) ::close(errorFd);
        return false;
    }
    if (pid == 0) {
        // The copy made by dup2 does not inherit O_CLOEXEC, so standard error survives execve
        // while errorFd itself closes there.
        if (errorFd >= 0 && ::dup2(errorFd, STDERR_FILENO) < 0) ::_exit(127);
        if (!m_workingFolder.empty() && ::chdir(m_workingFolder.c_str()) != 0) ::_exit(127);
        if (shmBytes > 0) {
            // The mounts are made private first; otherwise the new tmpfs could spread to the
            // namespace the test runs in.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "/dev/shm", "tmpfs", 0, mountOptions.c_str()) != 0)
                ::_exit(kNoNamespace);
        }
        ::execve(program.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    if (errorFd >= 0) ::close(errorFd);
    m_pid = pid;
    m_status = kStillRunning;
    return true;
}

bool HostProcess::Reap(bool block)
{
    if (m_pid <= 0) return true;
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    if (done != m_pid) return false;
    // An exit code of 3 gives 3; a child killed by SIGKILL (9) gives 128 + 9 = 137.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
    m_pid = -1;
    return true;
}

int HostProcess::WaitExit(uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Reap(false)) {
        // The deadline is checked after Reap, so a time-out of 0 still polls once.
        if (std::chrono::steady_clock::now() >= deadline) return kStillRunning;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return m_status;
}

bool HostProcess::IsRunning() { return m_pid > 0 && !Reap(false); }

bool HostProcess::Signal(int signal) { return IsRunning() && ::kill(m_pid, signal) == 0; }
