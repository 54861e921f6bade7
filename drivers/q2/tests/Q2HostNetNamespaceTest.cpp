// The detector's ARP flush on the real network stack: this test program runs
// itself again in a network namespace of its own (as root; shown skipped
// where namespaces cannot be made), with a veth pair and neighbour entries
// on two interfaces, and the detector there uses the running system's probe
// (not the tests' fake host). Entering state 7 removes the dynamic entries
// of the interface holding Cfg_HostIP; its permanent entry and the other
// interface's entries stay. Only addresses of the namespace are used.
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2ConnectIds.h"
#include "drivers/q2/tests/Q2TestSupport.h"
#include "framework/detector/DetectorExports.h"
#include "platform/net/NetProbeSource.h"
#include "testing/TestWorkDir.h"

extern char** environ;

namespace {

constexpr int kCannotIsolate = 77;
constexpr const char* kChildMark = "FPD_Q2_NETNS_CHILD";

// Runs a program with its arguments (no shell), with `env` added to this
// process's environment; its standard output and error go to `output` when
// given. The exit status, or -1 when it could not run or did not exit.
int Spawn(const std::vector<std::string>& args, std::string* output = nullptr, const std::string& env = "")
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The child runs one named case: a share of a sharded run would leave it out.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "GTEST_TOTAL_SHARDS=", 19) != 0 && std::strncmp(*e, "GTEST_SHARD_INDEX=", 18) != 0)
            envp.push_back(*e);
    std::string extra = env;
    if (!extra.empty()) envp.push_back(extra.data());
    envp.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        if (pipe(pipeFds) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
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

// The IPv4 neighbour entries as "address dev state;" items, sorted.
std::string Neighbours()
{
    std::string text;
    Spawn({"ip", "-4", "neigh", "show"}, &text);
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

// The side that runs in the namespace: only when this program was started
// by the test below (a disabled test, run on request).
TEST(Q2HostNetNamespaceChild, DISABLED_FlushOnEnteringState7)
{
    if (std::getenv(kChildMark) == nullptr) GTEST_SKIP() << "run by Q2HostNetNamespaceTest only";
    // Still one thread: the detector's threads are made inside the namespace.
    if (unshare(CLONE_NEWNET) != 0) std::_Exit(kCannotIsolate);
    const std::vector<std::vector<std::string>> setup = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "add", "q2host", "type", "veth", "peer", "name", "q2panel"},
        {"ip", "addr", "add", "192.0.2.1/24", "dev", "q2host"},
        {"ip", "link", "set", "q2host", "up"},
        {"ip", "link", "set", "q2panel", "up"},
        {"ip", "link", "add", "q2other", "type", "veth", "peer", "name", "q2otherpeer"},
        {"ip", "addr", "add", "198.51.100.1/24", "dev", "q2other"},
        {"ip", "link", "set", "q2other", "up"},
        {"ip", "link", "set", "q2otherpeer", "up"},
        {"ip", "neigh", "replace", "192.0.2.10", "lladdr", "02:00:00:00:00:0a", "dev", "q2host", "nud", "reachable"},
        {"ip", "neigh", "replace", "192.0.2.11", "lladdr", "02:00:00:00:00:0b", "dev", "q2host", "nud", "stale"},
        {"ip", "neigh", "replace", "192.0.2.12", "lladdr", "02:00:00:00:00:0c", "dev", "q2host", "nud", "permanent"},
        {"ip", "neigh", "replace", "198.51.100.10", "lladdr", "02:00:00:00:00:1a", "dev", "q2other", "nud", "stale"},
    };
    for (const auto& command : setup)
        if (Spawn(command) != 0) std::_Exit(kCannotIsolate);
    ASSERT_EQ(Neighbours(), "192.0.2.10 q2host REACHABLE;192.0.2.11 q2host STALE;192.0.2.12 q2host PERMANENT;"
                            "198.51.100.10 q2other STALE;");

    platform::SetNetProbeMaker(nullptr); // the running system's probe, as in Brisa.so
    TestWorkDir dir(Q2Config{}.Text().c_str());
    CDetectorQ2* detector = CreateQ2Quickly(dir.Path());
    ASSERT_NE(detector, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return detector->MainState() == 7; }));
    detector->WriteAttrText(q2conn::kCfgHostIP, "192.0.2.1");
    detector->PostMain(158); // the link is lost: state 7 is entered again
    const std::string flushedLine = "CDetectorQ2::Deletes all ARP entries in table 0x";
    EXPECT_TRUE(WaitUntil([&] { return Contains(dir.Log(), flushedLine); })) << dir.Log();
    EXPECT_EQ(Neighbours(), "192.0.2.12 q2host PERMANENT;198.51.100.10 q2other STALE;");
    EXPECT_EQ(detector->FlushHostArpCache(), fpd::kOk);
    DestroyDetectorT<CDetectorQ2>(detector);
}

TEST(Q2HostNetNamespaceTest, EnteringState7FlushesTheHostAdaptersDynamicEntriesOnARealStack)
{
    std::string output;
    const int status = Spawn({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                              "--gtest_filter=Q2HostNetNamespaceChild.DISABLED_FlushOnEnteringState7"},
                             &output, std::string(kChildMark) + "=1");
    if (status == kCannotIsolate) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

} // namespace
