// A plug-in library with the create exports of both plug-in kinds but
// neither destroy export: the loaders must refuse it and unload it.
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"

extern "C" {

FPD_PLUGIN_EXPORT IFpdConnection* CreateFpdConnectionObj() { return nullptr; }

FPD_PLUGIN_EXPORT IFpdCalibration* CreateFpdCalibrationObj() { return nullptr; }

} // extern "C"
