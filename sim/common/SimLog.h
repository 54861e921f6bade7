// The log records of the simulated panels: one entry per frame a panel took
// from the driver or sent to it, with its verdict. Shared by the panel
// families; each family's control header names them in its own terms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/common/SimPanel.h"

namespace simcore {

/// Where a logged frame went.
enum class SimDirection : int32_t {
    FromDriver = 0,
    ToDriver = 1,
};

/// What the panel made of a frame.
enum class SimVerdict : int32_t {
    Executed = 0,        ///< a request taken in sequence (any number in lenient mode) and handed to its handler
    OutOfSequence = 1,   ///< a request with the wrong number (strict mode): answered 0x85, not executed
    Refused = 2,         ///< a request answered as a fault of the plan says (0x85, or a result at its first answer), not executed
    Malformed = 3,       ///< bytes that make no frame, skipped up to the next header
    Acknowledgement = 4, ///< the driver's echo of an image control frame
    Unhandled = 5,       ///< an image-channel frame that no handler takes
    Sent = 6,            ///< a frame the panel sent to the driver
    Dropped = 7,         ///< a frame meant for the driver that did not go (link lost or closed, or a Silent fault)
};

/// One frame in a panel's log. Command frames carry their number, command
/// and payload; image-channel frames carry their kind word in `command` and
/// their first bytes (up to 64) in `payload`.
struct SimLogEntry {
    uint32_t tick = 0;
    SimDirection direction = SimDirection::FromDriver;
    SimChannel channel = SimChannel::Command;
    uint8_t flag = 0;          ///< the flag of IFpdConnection::Send (command frames from the driver)
    int32_t seqNo = -1;        ///< byte 7 of a command frame, else -1
    int32_t command = -1;      ///< the command code (a response: the answered one), or the frame word
    int32_t result = -1;       ///< the acknowledgement byte of a response to the driver, else -1
    bool push = false;         ///< a frame the panel sent unasked in push layout (prefix 0xA5)
    std::vector<uint8_t> payload;
    SimVerdict verdict = SimVerdict::Executed;
    std::string note;          ///< broken rules and remarks, "; "-separated
};

} // namespace simcore
