// Every flow of Corvo, for the parts that reach several: the detector's own
// sources, the row sources and the tests.
#pragma once

#include "drivers/corvo/flows/acquisition/CorvoAcquisitionFlow.h"
#include "drivers/corvo/flows/config/CorvoConfigFlow.h"
#include "drivers/corvo/flows/connect/CorvoConnectFlow.h"
#include "drivers/corvo/flows/correction/CorvoCorrectionFlow.h"
#include "drivers/corvo/flows/imagechannel/CorvoImageChannelFlow.h"
#include "drivers/corvo/flows/machine/CorvoMachineFlow.h"
#include "drivers/corvo/flows/offlineimages/CorvoOfflineImagesFlow.h"
#include "drivers/corvo/flows/outexposure/CorvoOutExposureFlow.h"
#include "drivers/corvo/flows/reset/CorvoResetFlow.h"
#include "drivers/corvo/flows/service/CorvoServiceFlow.h"
#include "drivers/corvo/flows/sleep/CorvoSleepFlow.h"
#include "drivers/corvo/flows/status/CorvoStatusFlow.h"
#include "drivers/corvo/flows/templates/CorvoTemplateFlow.h"
#include "drivers/corvo/flows/transfer/CorvoTransferFlow.h"
