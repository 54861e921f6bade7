// The exposures the simulated panel takes in the stitching flow: the
// acquisition handlers hand a request of theirs to the stitching flow first.
// With the panel's lock held.
#pragma once

namespace simq2 {

/// Runs SINGLE, PREP or PREP_SINGLE_TIME as a stitching exposure when the
/// panel is in the stitching flow: true then, false (nothing done) outside it.
class CSimQ2Exchange;

bool SimQ2StitchingExposure(CSimQ2Exchange& exchange);

} // namespace simq2
