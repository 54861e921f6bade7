// The test-only exports of the simulated Q1 panels from SimConnection.so; see
// SimQ1PanelControl.h. No exception leaves them.
#include "fpd/FpdPluginExport.h"
#include "sim/q1panel/SimQ1Panel.h"

namespace simq1 {

extern "C" {

FPD_PLUGIN_EXPORT ISimQ1PanelControl* SimQ1PanelControl()
{
    try {
        return CSimQ1Panel::Reach(kSimQ1PanelName);
    } catch (...) {
        return nullptr;
    }
}

FPD_PLUGIN_EXPORT ISimQ1PanelControl* SimQ1PanelControlOf(const char* address)
{
    try {
        return address != nullptr ? CSimQ1Panel::Reach(address) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"

} // namespace simq1
