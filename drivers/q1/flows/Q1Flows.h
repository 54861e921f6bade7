// Every flow of Q1, for the parts that reach several: the detector's own
// sources, the tests and the fuzz targets.
#pragma once

#include "drivers/q1/flows/acquisition/Q1AcquisitionFlow.h"
#include "drivers/q1/flows/config/Q1ConfigFlow.h"
#include "drivers/q1/flows/connect/Q1ConnectFlow.h"
#include "drivers/q1/flows/correction/Q1CorrectionFlow.h"
#include "drivers/q1/flows/firmware/Q1FirmwareFlow.h"
#include "drivers/q1/flows/imagechannel/Q1ImageChannelFlow.h"
#include "drivers/q1/flows/machine/Q1MachineFlow.h"
#include "drivers/q1/flows/reset/Q1ResetFlow.h"
#include "drivers/q1/flows/templates/Q1TemplateFlow.h"
