// The host adapter check: is the host's own network adapter (the one that
// holds the given IPv4 address) wired or wireless, is it connected, and,
// for a wireless one, which network (SSID) and signal quality. One check at
// a time runs on the host: a second one, in this or another process, gives
// up at once. Runs on the caller's thread; raises nothing.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class INetProbe;
}

namespace q2 {

/// Name of the host-wide lock of the check.
constexpr const char* kNetAdapterCheckLockName = "VANTOR_SDK_NetAdapterCheck";

/// Results of NetAdapterCheck.
constexpr int32_t kNetAdapterCheckDone = 0;
constexpr int32_t kNetAdapterNotFound = 1;       ///< no adapter, or no wireless interface, for the address
constexpr int32_t kNetAdapterServiceFailure = -1; ///< the wireless service failed
constexpr int32_t kNetAdapterCheckBusy = -99;     ///< another check is running; outputs untouched

/// Checks the adapter of `localAddress` (dotted decimal, compared as text).
/// Except for kNetAdapterCheckBusy, quality, wireless and connected are
/// reset first; `ssid` changes only for a connected wireless adapter.
/// Quality: -100 dBm gives 0, -50 dBm gives 100, linear between.
int32_t NetAdapterCheck(platform::INetProbe& probe, const std::string& localAddress, std::string& ssid,
                        int32_t& quality, bool& wireless, bool& connected);

/// The 0..100 quality of a signal in dBm.
int32_t SignalQualityOfDbm(int32_t dbm);

} // namespace q2
