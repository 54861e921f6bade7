// Reading Tarnhost's command line. Stateless; any thread.
#pragma once

#include <cstdint>

/// The detector ID of its argument: the decimal number at its start (after
/// blanks, with an optional sign), 0 when it does not begin with one, held
/// at the int32 limits when it is longer.
int32_t ParseDetectorId(const char* text);
