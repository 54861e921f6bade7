/*
 * Turns doubles into int32 without undefined behaviour and decides whether a new float or double
 * differs enough from the old one to count as a change.
 */
#include "framework/attributes/NumberConvert.h"

#include <cmath>
#include <limits>

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the value conversions rely on IEEE 754 floating point");

int32_t TruncToInt32(double value)
{
    if (std::isnan(value)) return 0;
    // Both ends are exact in double; anything past them saturates.
    if (value <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (value >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    // The cast is defined only because NaN and values beyond the int32 range have already
    // returned.
    return static_cast<int32_t>(value);
}

int32_t RoundHalfAwayToInt32(double value)
{
    if (std::isnan(value)) return 0;
    return TruncToInt32(value >= 0 ? value + 0.5 : value - 0.5);
}

bool FloatChanged(float oldValue, float newValue)
{
    if (std::isnan(oldValue) || std::isnan(newValue)) return std::isnan(oldValue) != std::isnan(newValue);
    // Near 1.0 neighbouring floats lie about 6e-8 apart, so any step counts; going from 0 to 5e-9
    // does not.
    const float difference = oldValue - newValue;
    if (std::isnan(difference)) return false; // the same infinity on both sides
    return double(std::fabs(difference)) >= 1e-8;
}

bool DoubleChanged(double oldValue, double newValue)
{
    if (std::isnan(oldValue) || std::isnan(newValue)) return std::isnan(oldValue) != std::isnan(newValue);
    const double difference = oldValue - newValue;
    // Equal infinities subtract to NaN; infinity against a finite value gives an infinite
    // difference and counts.
    if (std::isnan(difference)) return false;
    return std::fabs(difference) >= 1e-16;
}
