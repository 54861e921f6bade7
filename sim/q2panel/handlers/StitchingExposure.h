// The exposures the simulated panel takes in the stitching flow: the
// acquisition handlers hand a request of theirs to the stitching flow first.
// With the panel's lock held.
#pragma once

class CSimQ2Exchange;

/// Runs SINGLE, PREP or PREP_SINGLE_TIME as a stitching exposure when the
/// panel is in the stitching flow: true then, false (nothing done) outside it.
bool SimQ2StitchingExposure(CSimQ2Exchange& exchange);
