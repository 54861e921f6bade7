// The test-only exports of the simulated Corvo panels from SimConnection.so;
// see SimCorvoPanelControl.h. No exception leaves them.
#include "fpd/FpdPluginExport.h"
#include "sim/corvopanel/SimCorvoPanel.h"

namespace simcorvo {

extern "C" {

FPD_PLUGIN_EXPORT ISimCorvoPanelControl* SimCorvoPanelControl()
{
    try {
        return CSimCorvoPanel::Reach(kSimCorvoPanelName);
    } catch (...) {
        return nullptr;
    }
}

FPD_PLUGIN_EXPORT ISimCorvoPanelControl* SimCorvoPanelControlOf(const char* address)
{
    try {
        return address != nullptr ? CSimCorvoPanel::Reach(address) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"

} // namespace simcorvo
