// Every flow of Brisa, for the parts that reach several: the detector's own
// sources, the tests and the fuzz targets.
#pragma once

#include "drivers/q2/flows/acquisition/Q2AcquisitionFlow.h"
#include "drivers/q2/flows/config/Q2ConfigFlow.h"
#include "drivers/q2/flows/connect/Q2ConnectFlow.h"
#include "drivers/q2/flows/correction/Q2CorrectionFlow.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/flows/machine/Q2MachineFlow.h"
#include "drivers/q2/flows/offlineimages/Q2OfflineImagesFlow.h"
#include "drivers/q2/flows/powercontrol/Q2PowerControlFlow.h"
#include "drivers/q2/flows/reset/Q2ResetFlow.h"
#include "drivers/q2/flows/sleep/Q2SleepFlow.h"
#include "drivers/q2/flows/status/Q2StatusFlow.h"
#include "drivers/q2/flows/stitching/Q2StitchingFlow.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/flows/transfer/Q2TransferFlow.h"
