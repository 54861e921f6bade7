// The test-only exports of the simulated Q2 panels from SimConnection.so; see
// SimQ2PanelControl.h. No exception leaves them.
#include "fpd/FpdPluginExport.h"
#include "sim/q2panel/SimQ2Panel.h"

namespace simq2 {

extern "C" {

FPD_PLUGIN_EXPORT ISimQ2PanelControl* SimQ2PanelControl()
{
    try {
        return CSimQ2Panel::Reach(kSimQ2PanelName);
    } catch (...) {
        return nullptr;
    }
}

FPD_PLUGIN_EXPORT ISimQ2PanelControl* SimQ2PanelControlOf(const char* address)
{
    try {
        return address != nullptr ? CSimQ2Panel::Reach(address) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"

} // namespace simq2
