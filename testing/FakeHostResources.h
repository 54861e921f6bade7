// The host's free room as a test sets it, given to a detector in place of
// the running system's (framework/util/HostResources.h): the free disk
// space (or a disk whose space cannot be read) and the free memory, in MiB,
// changed by the test between the client's calls.
//
// Ownership: the detector's once given; the test keeps a plain pointer.
// Threads: read on the client's thread that invokes.
#pragma once

#include <cstdint>
#include <string>

#include "framework/util/HostResources.h"

namespace fpdtest {

class FakeHostResources final : public IHostResources {
public:
    bool FreeDiskMB(const std::string& /*path*/, uint32_t& megabytes) override
    {
        if (!diskReadable) return false;
        megabytes = freeDiskMB;
        return true;
    }
    uint64_t FreeMemoryMB() override { return freeMemoryMB; }

    bool diskReadable = true;
    uint32_t freeDiskMB = 100000;
    uint64_t freeMemoryMB = 100000;
};

} // namespace fpdtest
