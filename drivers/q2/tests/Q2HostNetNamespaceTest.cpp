// The detector's ARP flush on the real network stack: this test program runs
// itself again in a network namespace of its own (as root; shown skipped
// where namespaces cannot be made), with a veth pair and neighbour entries
// on two interfaces, and the detector there uses the running system's probe
// (not the tests' fake host). Entering kDisconnected removes the dynamic entries
// of the interface holding Cfg_HostIP; its permanent entry and the other
// interface's entries stay. Only addresses of the namespace are used.
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "detector/DetectorExports.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/tests/Q2TestSupport.h"
#include "platform/net/NetProbeSource.h"
#include "testing/SpawnProgram.h"
#include "testing/TestWorkDir.h"

namespace q2 {

namespace {

constexpr int kCannotIsolate = 77;
constexpr const char* kChildMark = "FPD_Q2_NETNS_CHILD";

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
        if (SpawnProgram(command) != 0) std::_Exit(kCannotIsolate);
    ASSERT_EQ(IpNeighbours(), "192.0.2.10 q2host REACHABLE;192.0.2.11 q2host STALE;192.0.2.12 q2host PERMANENT;"
                            "198.51.100.10 q2other STALE;");

    platform::SetNetProbeMaker(nullptr); // the running system's probe, as in Brisa.so
    TestWorkDir dir(Q2Config{}.Text().c_str());
    CDetectorQ2* detector = CreateQ2Quickly(dir.Path());
    ASSERT_NE(detector, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return detector->MachineState() == static_cast<int32_t>(q2state::kDisconnected); }));
    detector->WriteAttrText(ids::Cfg_HostIP, "192.0.2.1");
    detector->Post(q2msg::kMsgLinkLost); // the link is lost: kDisconnected is entered again
    const std::string flushedLine = "CDetectorQ2::Deletes all ARP entries in table 0x";
    EXPECT_TRUE(WaitUntil([&] { return Contains(dir.Log(), flushedLine); })) << dir.Log();
    EXPECT_EQ(IpNeighbours(), "192.0.2.12 q2host PERMANENT;198.51.100.10 q2other STALE;");
    EXPECT_EQ(detector->FlushHostArpCache(), fpd::kOk);
    DestroyDetectorT<CDetectorQ2>(detector);
}

TEST(Q2HostNetNamespaceTest, EnteringState7FlushesTheHostAdaptersDynamicEntriesOnARealStack)
{
    std::string output;
    const int status = SpawnProgram({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                              "--gtest_filter=Q2HostNetNamespaceChild.DISABLED_FlushOnEnteringState7"},
                             &output, std::string(kChildMark) + "=1");
    if (status == kCannotIsolate) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

} // namespace

} // namespace q2
