// The named faults of SimQ2PanelControl.h. Plain constructors of records:
// linked into the panel, and into any test binary that drives the panel
// through its control.
#include "sim/q2panel/SimQ2PanelControl.h"

#include <utility>

namespace simq2 {

namespace {

// Sets only what every fault needs; the remaining fields keep the defaults of SimQ2Fault unless
// the named constructor changes them.
SimQ2Fault Make(SimQ2FaultKind kind, uint8_t command)
{
    SimQ2Fault fault;
    fault.kind = kind;
    fault.command = command;
    return fault;
}

} // namespace

// Both bounds are inclusive and a negative last one leaves the range open: by FaultCoversAnswer, 1
// and -1 cover answer 1 and all later ones, but not answer 0.
SimQ2Fault SimQ2Fault::Silent(uint8_t command, int32_t firstAnswer, int32_t lastAnswer)
{
    SimQ2Fault fault = Make(SimQ2FaultKind::Silent, command);
    fault.firstAnswer = firstAnswer;
    fault.lastAnswer = lastAnswer;
    return fault;
}

SimQ2Fault SimQ2Fault::Late(uint8_t command, uint32_t delayMs)
{
    SimQ2Fault fault = Make(SimQ2FaultKind::Late, command);
    fault.delayMs = delayMs;
    return fault;
}

// Equal bounds pick a single answer, so 2 covers answer 2 alone. A negative value covers every
// answer, since the range is then open at the end.
SimQ2Fault SimQ2Fault::ResultByte(uint8_t command, uint8_t result, std::vector<uint8_t> payload, int32_t answer)
{
    SimQ2Fault fault = Make(SimQ2FaultKind::Result, command);
    fault.result = result;
    fault.payload = std::move(payload);
    fault.firstAnswer = answer;
    fault.lastAnswer = answer;
    return fault;
}

// The count is in requests, not answers: 2 affects the next two requests of the command. The plan
// ignores 0 and keeps a negative count until it is cleared.
SimQ2Fault SimQ2Fault::OutOfSequenceAnswers(uint8_t command, int32_t times)
{
    SimQ2Fault fault = Make(SimQ2FaultKind::OutOfSequence, command);
    fault.requests = times;
    return fault;
}

SimQ2Fault SimQ2Fault::Duplicate(uint8_t command) { return Make(SimQ2FaultKind::Duplicate, command); }

SimQ2Fault SimQ2Fault::TruncatePayload(uint8_t command, uint32_t keepBytes)
{
    SimQ2Fault fault = Make(SimQ2FaultKind::TruncatePayload, command);
    fault.keepBytes = keepBytes;
    return fault;
}

SimQ2Fault SimQ2Fault::TruncateFrame(uint8_t command, uint32_t keepBytes)
{
    SimQ2Fault fault = Make(SimQ2FaultKind::TruncateFrame, command);
    fault.keepBytes = keepBytes;
    return fault;
}

SimQ2Fault SimQ2Fault::EchoOther(uint8_t command, uint8_t otherCommand)
{
    SimQ2Fault fault = Make(SimQ2FaultKind::EchoOther, command);
    fault.otherCommand = otherCommand;
    return fault;
}

// Stops the image frames only; the step queued to follow the stream still runs.
SimQ2Fault SimQ2Fault::NoFrames(uint8_t command) { return Make(SimQ2FaultKind::NoFrames, command); }

SimQ2Fault SimQ2Fault::NoPushes(uint8_t command) { return Make(SimQ2FaultKind::NoPushes, command); }

} // namespace simq2
