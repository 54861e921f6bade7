// The ARP cache flush of the host adapter: the dynamic IPv4 neighbour
// entries of every interface that holds the host address (Cfg_HostIP) are
// removed, so that a panel that comes back with a new hardware address is
// reached at once. The detector runs it each time its main state machine
// enters the state that waits for Cmd_Connect, on that machine's thread, and
// ignores the result. Raises nothing.
#pragma once

#include <cstdint>
#include <string>

class CLog;
namespace platform {
class INetProbe;
}

namespace q2 {

/// 0, or fpd::kNotPermitted (8) when the host's address table cannot be
/// read. Each interface's outcome is logged to `log` (may be null).
int32_t FlushHostArpCache(platform::INetProbe& probe, const std::string& hostIp, CLog* log);

} // namespace q2
