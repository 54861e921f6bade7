// A plug-in library with all four exports whose create functions make no
// object: the loaders answer 10 and keep the library.
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"

extern "C" {

FPD_PLUGIN_EXPORT IFpdConnection* CreateFpdConnectionObj() { return nullptr; }

FPD_PLUGIN_EXPORT void DestroyFpdConnectionObj(IFpdConnection*) {}

FPD_PLUGIN_EXPORT IFpdCalibration* CreateFpdCalibrationObj() { return nullptr; }

FPD_PLUGIN_EXPORT void DestroyFpdCalibrationObj(IFpdCalibration*) {}

} // extern "C"
