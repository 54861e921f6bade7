// Every flow of Brisa, for the parts that reach several: the detector's own
// sources, the tests and the fuzz targets.
#pragma once

#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/flows/stitching/Q2StitchingFlow.h"
