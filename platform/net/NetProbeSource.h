// Where a driver gets its network probe: the running system's, unless a test
// program has installed a maker of its own (a fake host), so that no test's
// driver can touch the machine's real interfaces by accident.
//
// The installed maker is kept by the shared platform library, so that a
// driver plug-in loaded at run time sees the one its test program installed.
// Any thread.
#pragma once

#include <memory>

#include "platform/net/INetProbe.h"

namespace platform {

/// Makes the probe of one driver object.
using NetProbeMaker = std::unique_ptr<INetProbe> (*)();

/// Tests: every probe made by MakeNetProbe from now on comes from `maker`;
/// null goes back to the running system's. The function must outlive every
/// driver that may still call MakeNetProbe.
void SetNetProbeMaker(NetProbeMaker maker);

/// The maker installed by SetNetProbeMaker, or null.
NetProbeMaker InstalledNetProbeMaker();

/// A driver object's probe: the installed maker's, else the running
/// system's (CreateSystemNetProbe, library fpdnet).
inline std::unique_ptr<INetProbe> MakeNetProbe()
{
    const NetProbeMaker maker = InstalledNetProbeMaker();
    return maker != nullptr ? maker() : CreateSystemNetProbe();
}

} // namespace platform
