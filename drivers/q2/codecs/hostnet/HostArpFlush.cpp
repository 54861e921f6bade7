/*
 * Finds the interfaces that hold the host address through the network probe and has the probe
 * flush the neighbours of each. Only a failed address listing changes the result; a failed flush
 * is logged and the call still answers fpd::kOk.
 */
#include "drivers/q2/codecs/hostnet/HostArpFlush.h"

#include <exception>
#include <vector>

#include <arpa/inet.h>

#include "fpd/FpdResult.h"
#include "platform/log/Log.h"
#include "platform/net/INetProbe.h"

namespace q2 {

namespace {

// The address as a 32-bit value; an address text that does not parse
// matches no interface.
bool ParseIPv4(const std::string& text, in_addr& out) { return ::inet_pton(AF_INET, text.c_str(), &out) == 1; }

} // namespace

int32_t FlushHostArpCache(platform::INetProbe& probe, const std::string& hostIp, CLog* log)
{
    try {
        std::vector<platform::NetAddress> addresses;
        int error = 0;
        if (!probe.ListIPv4Addresses(addresses, error)) {
            if (log != nullptr)
                log->warn("CDetectorQ2::GetIpAddrTable Failed, error = %lu", static_cast<unsigned long>(error));
            return fpd::kNotPermitted;
        }
        in_addr host{};
        // Without a valid host address, such as an empty text, there is nothing to flush, and that
        // counts as success.
        if (!ParseIPv4(hostIp, host)) return fpd::kOk;
        for (const platform::NetAddress& entry : addresses) {
            in_addr address{};
            // Goes on after a match too, since several interfaces may hold the same address.
            if (!ParseIPv4(entry.address, address) || address.s_addr != host.s_addr) continue;
            const int result = probe.FlushNeighbours(entry.interfaceIndex);
            // Tested after the flush, so a null log silences the messages but not the work.
            if (log == nullptr) continue;
            if (result != 0)
                log->warn("CDetectorQ2::Couldn't deletes all ARP entries in table 0x%x, error = %lu in winerror.",
                          entry.interfaceIndex, static_cast<unsigned long>(result));
            else
                log->info("CDetectorQ2::Deletes all ARP entries in table 0x%x.", entry.interfaceIndex);
        }
        return fpd::kOk;
    } catch (const std::exception&) {
        return fpd::kOk; // allocation only; the flush is best effort
    }
}

} // namespace q2
