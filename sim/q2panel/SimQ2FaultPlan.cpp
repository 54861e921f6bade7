#include "sim/q2panel/SimQ2FaultPlan.h"

#include <utility>

void CSimQ2FaultPlan::Add(const SimQ2Fault& fault)
{
    if (fault.requests == 0) return;
    m_faults.push_back(fault);
}

std::vector<SimQ2Fault> CSimQ2FaultPlan::Take(uint8_t command)
{
    std::vector<SimQ2Fault> taken;
    for (auto it = m_faults.begin(); it != m_faults.end();) {
        if (it->command != command) {
            ++it;
            continue;
        }
        taken.push_back(*it);
        if (it->requests > 0 && --it->requests == 0)
            it = m_faults.erase(it);
        else
            ++it;
    }
    return taken;
}

bool FaultCoversAnswer(const SimQ2Fault& fault, int32_t index)
{
    return index >= fault.firstAnswer && (fault.lastAnswer < 0 || index <= fault.lastAnswer);
}

// ---------------------------------------------------------------------------
// The named faults of SimQ2PanelControl.h

namespace {

SimQ2Fault Make(SimQ2FaultKind kind, uint8_t command)
{
    SimQ2Fault fault;
    fault.kind = kind;
    fault.command = command;
    return fault;
}

} // namespace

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

SimQ2Fault SimQ2Fault::ResultByte(uint8_t command, uint8_t result, std::vector<uint8_t> payload, int32_t answer)
{
    SimQ2Fault fault = Make(SimQ2FaultKind::Result, command);
    fault.result = result;
    fault.payload = std::move(payload);
    fault.firstAnswer = answer;
    fault.lastAnswer = answer;
    return fault;
}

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

SimQ2Fault SimQ2Fault::NoFrames(uint8_t command) { return Make(SimQ2FaultKind::NoFrames, command); }

SimQ2Fault SimQ2Fault::NoPushes(uint8_t command) { return Make(SimQ2FaultKind::NoPushes, command); }
