// How detctl names a result code for a person: the code, then the error
// catalogue's message and its hint when the code has one.
#pragma once

#include <cstdint>
#include <string>

/// "20 (Invalid param value)", "41 (message; hint)", or the bare number for a
/// code the catalogue does not hold. Any thread.
std::string DescribeResult(int32_t code);
