// Conversions of attribute values between the number types. A float or
// double that lies outside the int32 range saturates at the nearest end of
// the range, and NaN gives 0, so no conversion to int is ever undefined.
// Stateless; any thread.
#pragma once

#include <cstdint>

/// Truncation toward zero (2.9 gives 2, -2.9 gives -2), saturated.
int32_t TruncToInt32(double value);

/// Nearest integer with halves away from zero (2.5 gives 3, -2.5 gives -3):
/// value + 0.5 truncated when value >= 0, value - 0.5 truncated otherwise.
/// Saturated.
int32_t RoundHalfAwayToInt32(double value);

/// True when `newValue` counts as a change of `oldValue` for a value kept as
/// float32: the float32 difference, taken as a double, is 1e-8 or more. A
/// change into or out of NaN counts too.
bool FloatChanged(float oldValue, float newValue);

/// The same for a value kept as double, with the threshold 1e-16.
bool DoubleChanged(double oldValue, double newValue);
