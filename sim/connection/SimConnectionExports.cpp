// The exports of SimConnection.so: the plug-in's two, and the test-only
// control look-up. None lets an exception out.
#include <new>

#include "sim/connection/SimConnection.h"

extern "C" {

FPD_PLUGIN_EXPORT IFpdConnection* CreateFpdConnectionObj()
{
    try {
        return new CSimConnection;
    } catch (...) {
        return nullptr;
    }
}

FPD_PLUGIN_EXPORT void DestroyFpdConnectionObj(IFpdConnection* connection)
{
    // Only objects of this library come here; the destructor does not throw.
    delete connection;
}

/// Test only: see SimConnectionControl.h.
FPD_PLUGIN_EXPORT ISimConnectionControl* SimConnectionControl(IFpdConnection* connection)
{
    return CSimConnection::Find(connection);
}

/// Test only: see SimConnectionControl.h.
FPD_PLUGIN_EXPORT ISimConnectionControl* SimConnectionControlOf(const char* address)
{
    try {
        return address != nullptr ? CSimConnection::FindLinkedTo(address) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

/// Test only: see SimConnectionControl.h.
FPD_PLUGIN_EXPORT double SimConnectionReceiveCpuSeconds() { return CSimConnection::ReceiveCpuSeconds(); }

} // extern "C"
