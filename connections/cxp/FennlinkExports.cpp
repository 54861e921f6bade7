// The exports of FennlinkCXP.so. Neither lets an exception out.
#include <new>

#include "connections/cxp/FennlinkCXP.h"

extern "C" {

FPD_PLUGIN_EXPORT IFpdConnection* CreateFpdConnectionObj()
{
    try {
        // Null when the object (it embeds the receive ring) cannot be had.
        return new (std::nothrow) FennlinkCXP;
    } catch (...) {
        return nullptr;
    }
}

FPD_PLUGIN_EXPORT void DestroyFpdConnectionObj(IFpdConnection* connection)
{
    // Only objects of this library come here; the destructor does not throw.
    delete connection;
}

} // extern "C"
