// A state machine's messages as a list that its table test checks against
// the tables: each message with its name and whether rows must take it.
// Plain constants: any thread.
#pragma once

#include <cstdint>

namespace drv {

/// Whether the tables of a machine must hold a row for a message.
enum class MessageRows { kHasRows, kNeverRows };

struct MessageInfo {
    uint32_t number;
    const char* name;
    MessageRows rows;
};

} // namespace drv
