// The values of IDetector::Invoke's parameters as a driver's command gate
// reads them, one parameter at a time: a parameter that is not there (no
// block, or fewer parameters than its index) reads as 0 or as "".
// CDetectorBase::Invoke has checked the count and the kinds against the
// command's catalogue before a gate runs. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "fpd/FpdCommand.h"

/// The integer value of parameter `index` of `count`.
int32_t IntParam(const FpdParam* params, int32_t count, int32_t index);
/// The text value of parameter `index` of `count`, read within its field up
/// to its first zero.
std::string TextParam(const FpdParam* params, int32_t count, int32_t index);
