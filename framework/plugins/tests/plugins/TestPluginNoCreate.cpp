// A plug-in library with the destroy exports of both plug-in kinds but
// neither create export: the loaders must refuse it and unload it.
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"

extern "C" {

FPD_PLUGIN_EXPORT void DestroyFpdConnectionObj(IFpdConnection*) {}

FPD_PLUGIN_EXPORT void DestroyFpdCalibrationObj(IFpdCalibration*) {}

} // extern "C"
