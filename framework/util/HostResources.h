// The host's free room that a driver checks before a flow that writes large
// files: the space on the volume of a folder and the physical memory, in
// MiB. A detector holds the running system's; its tests give it one of
// their own (testing/FakeHostResources.h).
//
// Threads: called on the thread of the check; the system's holds no state.
#pragma once

#include <cstdint>
#include <string>

#include "framework/util/FileSystem.h"

class IHostResources {
public:
    virtual ~IHostResources() = default;

    /// The space available on the volume of `path`: false when it cannot be
    /// read (`megabytes` is then left as it was).
    virtual bool FreeDiskMB(const std::string& path, uint32_t& megabytes) = 0;
    /// The available physical memory.
    virtual uint64_t FreeMemoryMB() = 0;
};

/// The running system's (FileSystem.h).
class CSystemHostResources final : public IHostResources {
public:
    bool FreeDiskMB(const std::string& path, uint32_t& megabytes) override
    {
        return GetFreeDiskSpaceMB(megabytes, path);
    }
    uint64_t FreeMemoryMB() override { return GetFreeMemoryMB(); }
};
