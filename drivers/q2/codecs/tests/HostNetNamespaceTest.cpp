// The host network checks against the real network stack, inside a network
// namespace (and a mount namespace for its sysfs) that the test makes in a
// child process: a veth pair whose far end the test switches, and neighbour
// entries on two interfaces. Needs root; shown as skipped where namespaces
// cannot be made. Only addresses of the test's own namespace are used.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <net/if.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/q2/codecs/hostnet/HostArpFlush.h"
#include "drivers/q2/codecs/hostnet/NetAdapterCheck.h"
#include "platform/linuxnet/LinuxNetProbe.h"
#include "platform/log/Log.h"
#include "testing/SpawnProgram.h"
#include "testing/TempFolder.h"

namespace q2 {

namespace {

// Exit status by which the child says that the surroundings, not the tested code, stopped it; the
// parent turns it into a skip. It must stay different from 0, the child's status after a full run.
constexpr int kCannotIsolate = 77;

// The outputs are preset to values that the check would have to change, so the text shows which
// ones it wrote. "1,wired,not connected,0,kept" means result 1, both flags and the quality
// overwritten, and the SSID left alone.
std::string CheckText(platform::INetProbe& probe, const std::string& address)
{
    std::string ssid = "kept";
    int32_t quality = 42;
    bool wireless = true;
    bool connected = true;
    const int32_t result = NetAdapterCheck(probe, address, ssid, quality, wireless, connected);
    return std::to_string(result) + "," + (wireless ? "wireless" : "wired") + "," +
           (connected ? "connected" : "not connected") + "," + std::to_string(quality) + "," + ssid;
}

// The child's side: isolates itself, builds the network and reports what it
// sees as "key=value" lines on `out`. Exits kCannotIsolate when it cannot.
[[noreturn]] void ChildScenario(int out, const std::string& scratch)
{
    // One line per result. The parent splits at the first '=' and at line ends, so a key must hold
    // no '=' and a value no line break.
    auto report = [out](const std::string& key, const std::string& value) {
        const std::string line = key + "=" + value + "\n";
        (void)!write(out, line.data(), line.size());
    };
    // Interfaces and neighbour entries made from here on belong to the child's namespace and do
    // not touch the host. Leaving through _exit skips destructors and exit handlers, which in this
    // forked copy would act on the parent's test state, such as its scratch folder.
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) _exit(kCannotIsolate);
    // Where the root mount is shared, the sysfs mount below would otherwise spread back to the
    // host's mount namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(kCannotIsolate);
    const std::string sysfs = scratch + "/sys";
    // A sysfs mount shows the interfaces of the network namespace it was mounted from, so it has
    // to be mounted after unshare; the inherited /sys would still show the host's.
    if (mkdir(sysfs.c_str(), 0700) != 0 || mount("sysfs", sysfs.c_str(), "sysfs", 0, nullptr) != 0)
        _exit(kCannotIsolate);
    // q2panel is deliberately left down: a veth end has carrier only while its peer is up, so
    // q2host has its address but no link.
    const std::vector<std::vector<std::string>> setup = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "add", "q2host", "type", "veth", "peer", "name", "q2panel"},
        {"ip", "addr", "add", "192.0.2.1/24", "dev", "q2host"},
        {"ip", "link", "set", "q2host", "up"},
        {"ip", "link", "add", "q2other", "type", "veth", "peer", "name", "q2otherpeer"},
        {"ip", "addr", "add", "198.51.100.1/24", "dev", "q2other"},
        {"ip", "link", "set", "q2other", "up"},
        {"ip", "link", "set", "q2otherpeer", "up"},
    };
    for (const auto& command : setup)
        if (SpawnProgram(command) != 0) _exit(kCannotIsolate);

    platform::LinuxNetProbe probe(sysfs + "/class/net", scratch);
    report("absent", CheckText(probe, "192.0.2.99"));
    report("down", CheckText(probe, "192.0.2.1"));
    SpawnProgram({"ip", "link", "set", "q2panel", "up"});
    // Carrier may follow the command with a delay, so this polls for at most 500 x 10 ms, about 5
    // seconds. On timeout the check still runs and the parent's "up" expectation fails.
    for (int i = 0; i < 500 && !probe.HasCarrier("q2host"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    report("up", CheckText(probe, "192.0.2.1"));

    std::vector<platform::NetAddress> addresses;
    int error = 0;
    probe.ListIPv4Addresses(addresses, error);
    std::string listed;
    for (const auto& a : addresses) listed += a.interfaceName + ":" + a.address + ";";
    report("addresses", listed);

    // Two entries on q2host can be flushed, one is permanent and must stay. The last is stale like
    // the second but on q2other, so it shows that the flush keeps to the interface owning the
    // given address.
    const std::vector<std::vector<std::string>> neighbours = {
        {"ip", "neigh", "replace", "192.0.2.10", "lladdr", "02:00:00:00:00:0a", "dev", "q2host", "nud", "reachable"},
        {"ip", "neigh", "replace", "192.0.2.11", "lladdr", "02:00:00:00:00:0b", "dev", "q2host", "nud", "stale"},
        {"ip", "neigh", "replace", "192.0.2.12", "lladdr", "02:00:00:00:00:0c", "dev", "q2host", "nud", "permanent"},
        {"ip", "neigh", "replace", "198.51.100.10", "lladdr", "02:00:00:00:00:1a", "dev", "q2other", "nud", "stale"},
    };
    // Isolation has already worked here, so a failure is reported as an error that fails the test
    // instead of skipping it.
    for (const auto& command : neighbours)
        if (SpawnProgram(command) != 0) report("error", "cannot add a neighbour");
    report("before", IpNeighbours());
    CLog log(scratch + "/Detector.log");
    report("flush", std::to_string(FlushHostArpCache(probe, "192.0.2.1", &log)));
    report("after", IpNeighbours());
    // The index has a meaning only inside this namespace, so the child looks it up for the
    // parent's expected log text.
    report("index", std::to_string(if_nametoindex("q2host")));
    _exit(0);
}

TEST(HostNetNamespaceTest, AdapterCheckAndArpFlushOnARealStack)
{
    // Made before the fork, so both processes know the same path and the parent can read the log
    // that the child wrote.
    TempFolder scratch;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        ChildScenario(fds[1], scratch.Path());
    }
    // While the parent holds a write end, read would never see the end of the pipe and the loop
    // below would hang.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    // Drains the pipe before waiting, so that the child cannot block on a full pipe while the
    // parent waits for its exit.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotIsolate) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
    ASSERT_EQ(WEXITSTATUS(status), 0) << text;

    std::map<std::string, std::string> seen;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_EQ(seen.count("error"), 0u) << seen["error"];
    EXPECT_EQ(seen["absent"], "1,wired,not connected,0,kept");
    EXPECT_EQ(seen["down"], "0,wired,not connected,0,kept");
    EXPECT_EQ(seen["up"], "0,wired,connected,0,kept");
    EXPECT_EQ(seen["addresses"], "lo:127.0.0.1;q2host:192.0.2.1;q2other:198.51.100.1;");
    EXPECT_EQ(seen["before"], "192.0.2.10 q2host REACHABLE;192.0.2.11 q2host STALE;192.0.2.12 q2host PERMANENT;"
                              "198.51.100.10 q2other STALE;");
    EXPECT_EQ(seen["flush"], "0");
    EXPECT_EQ(seen["after"], "192.0.2.12 q2host PERMANENT;198.51.100.10 q2other STALE;");

    char expected[96];
    // The table number in the log is the interface index in hexadecimal: index 10 is expected as
    // "table 0xa.".
    std::snprintf(expected, sizeof expected, "CDetectorQ2::Deletes all ARP entries in table 0x%x.",
                  static_cast<unsigned>(std::stoul(seen["index"])));
    const auto lines = ReadFileLines(scratch.File("Detector.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
}

} // namespace

} // namespace q2
