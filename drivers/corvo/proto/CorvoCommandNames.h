// CommandNames: the Q2 command codes the Corvo driver logs by name, from -1
// "Q2CMD_NULLCMD" to 256 "Q2CMD_CONTROL_RELEASE" (78 rows). It differs from
// Brisa's table in the codes it lists, and 0x70 is "Q2CMD_WRITE_RESERVE"
// here. Constant data: a lookup never adds a row; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "drivers/q2/proto/Q2Command.h"

namespace corvo {

inline constexpr size_t kCommandNameCount = 78;

/// The whole table in code order.
std::span<const q2::Q2CmdNameRow> CommandNames();

/// The name of `code`, or an empty text for a code the table lacks.
std::string_view CommandName(int32_t code);

} // namespace corvo
