// The test-only export of the file-transfer service's stand-in.
#include "fpd/FpdPluginExport.h"
#include "sim/transferservice/SimTransferServiceControl.h"

extern "C" FPD_PLUGIN_EXPORT simtransfer::ISimTransferServiceControl* SimTransferServiceControl()
{
    return &simtransfer::SimTransferService();
}
