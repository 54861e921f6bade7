// What a simulated panel does with one command frame of the driver, before
// any handler: a malformed piece is logged and skipped; the frame's broken
// rules are recorded; in strict mode a frame out of sequence is answered
// 0x85 unexecuted; then the fault plan may refuse it (0x85, or another
// acknowledgement at its first answer); otherwise it is executed. The
// frame's log entry is written here with its verdict. Shared by the panel
// families; each says what a synchronisation is and adds notes of its own.
//
// Not thread-safe (the panel's lock guards what it is given).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/common/SimCommandParser.h"
#include "sim/common/SimFault.h"
#include "sim/common/SimPanelLog.h"
#include "sim/common/SimSequenceCheck.h"

namespace simcore {

/// A request frame of the driver, as a panel took it.
struct SimRequest {
    SimChannel channel = SimChannel::Command;
    uint8_t flag = 0;
    uint8_t seqNo = 0;
    uint8_t command = 0;
    std::vector<uint8_t> payload;
    uint32_t tick = 0; ///< arrival
};

enum class SimTriageOutcome : int32_t {
    Skipped = 0,        ///< malformed: nothing to answer
    OutOfSequence = 1,  ///< answer 0x85 plainly
    PlannedRefusal = 2, ///< answer 0x85 with `faults` (the answer faults of the request)
    Refused = 3,        ///< answer with `faults`: a Result fault replaces the first answer
    Execute = 4,        ///< hand the request to its handler, with `faults`
};

struct SimTriage {
    SimTriageOutcome outcome = SimTriageOutcome::Skipped;
    SimRequest request;
    std::vector<SimFault> faults;
};

/// The panel's parts a frame passes through.
struct SimTriageContext {
    CSimSequenceCheck& sequence;
    CSimFaultPlan& faults;
    CSimPanelLog& log;
    size_t maxLogEntries;
    bool strict;
};

/// Judges `frame` (moved from), arrived on `channel` with `flag` at `now`.
/// `isSync`: the frame restarts the count; `notes`: the family's own rules
/// the frame broke (recorded as violations too); `numbered` false: the
/// frame's number is not looked at and leaves the count as it was.
SimTriage TriageFrame(SimParsedFrame frame, SimChannel channel, uint8_t flag, uint32_t now, bool isSync,
                      const std::vector<std::string>& notes, SimTriageContext context, bool numbered = true);

} // namespace simcore
