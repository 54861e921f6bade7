// The built-in result codes with their messages and hints as constant rows.
// Read-only data of static storage duration: any thread may read them.
#pragma once

#include <cstdint>
#include <span>

namespace catalogue {

/// One result code. Texts are stored without the double quotes that the error
/// manager puts around them; its build adds them.
struct ErrorRow
{
    int32_t code;
    const char* message;
    const char* hint; ///< "" for a code without a hint
};

/// Every result code, in ascending order of code.
std::span<const ErrorRow> ErrorRows();

} // namespace catalogue
