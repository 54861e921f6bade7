// The test-only export of the simulated Q2 panel from SimConnection.so; see
// SimQ2PanelControl.h. No exception leaves it.
#include "fpd/FpdPluginExport.h"
#include "sim/q2panel/SimQ2Panel.h"

namespace simq2 {

extern "C" {

FPD_PLUGIN_EXPORT ISimQ2PanelControl* SimQ2PanelControl()
{
    try {
        return &CSimQ2Panel::Instance();
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"

} // namespace simq2
