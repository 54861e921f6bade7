// A network probe for tests: the host's addresses, interface kinds, link
// states and wireless connections are what the test sets, the lock can be
// held by "another process", and neighbour flushes are recorded.
// One thread at a time.
#pragma once

#include <map>
#include <set>

#include "platform/net/INetProbe.h"

namespace platform {

class FakeNetProbe : public INetProbe {
public:
    std::vector<NetAddress> addresses;
    int listError = 0;                     ///< nonzero: the address table cannot be read
    std::set<std::string> wireless;        ///< names of wireless interfaces
    std::set<std::string> carrier;         ///< names of interfaces with a carrier
    std::map<std::string, WirelessLink> links; ///< wireless connections by interface
    WirelessQuery wirelessAnswer = WirelessQuery::Ok; ///< for interfaces in `links`
    bool serviceDown = false;              ///< the wireless service fails
    bool lockHeldElsewhere = false;
    std::map<uint32_t, int> flushErrors;   ///< errno value to answer per interface index
    std::vector<uint32_t> flushed;         ///< interface indexes flushed, in order
    int lockTaken = 0;                     ///< locks handed out

    std::unique_ptr<NetCheckLock> TryLock(const std::string&) override
    {
        if (lockHeldElsewhere) return nullptr;
        ++lockTaken;
        return std::make_unique<NetCheckLock>();
    }
    bool ListIPv4Addresses(std::vector<NetAddress>& out, int& error) override
    {
        error = listError;
        if (listError != 0) return false;
        out = addresses;
        return true;
    }
    bool IsWireless(const std::string& name) override { return wireless.count(name) != 0; }
    bool HasCarrier(const std::string& name) override { return carrier.count(name) != 0; }
    WirelessQuery QueryWirelessLink(const std::string& name, WirelessLink& link) override
    {
        if (serviceDown) return WirelessQuery::ServiceFailure;
        const auto found = links.find(name);
        if (found == links.end()) return WirelessQuery::NotFound;
        if (wirelessAnswer == WirelessQuery::Ok) link = found->second;
        return wirelessAnswer;
    }
    int FlushNeighbours(uint32_t index) override
    {
        flushed.push_back(index);
        const auto found = flushErrors.find(index);
        return found == flushErrors.end() ? 0 : found->second;
    }
};

} // namespace platform
