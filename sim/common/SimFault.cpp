#include "sim/common/SimFault.h"

#include "sim/common/SimCommandFrame.h"

namespace simcore {

void ApplyAnswerFaults(const std::vector<SimFault>& faults, int32_t index, SimAnswer& answer)
{
    for (const SimFault& fault : faults) {
        if (!FaultCoversAnswer(fault, index)) continue;
        switch (fault.kind) {
        case SimFaultKind::Silent: answer.silent = true; break;
        case SimFaultKind::Late: answer.delayMs += fault.delayMs; break;
        case SimFaultKind::Result:
            answer.result = fault.result;
            answer.subStatus = fault.subStatus;
            answer.payload = fault.payload;
            if (fault.seqNo >= 0) answer.seqNo = static_cast<uint8_t>(fault.seqNo);
            answer.cancelRest = true;
            break;
        case SimFaultKind::Duplicate: answer.copies = 2; break;
        case SimFaultKind::TruncatePayload: answer.keepPayload = fault.keepBytes; break;
        case SimFaultKind::TruncateFrame: answer.keepFrame = fault.keepBytes; break;
        case SimFaultKind::EchoOther: answer.command = fault.otherCommand; break;
        default: break; // request-wide kinds
        }
    }
}

std::vector<uint8_t> BuildAnswerFrame(SimAnswer& answer, std::string& note)
{
    note.clear();
    if (answer.keepPayload >= 0 && static_cast<size_t>(answer.keepPayload) < answer.payload.size()) {
        answer.payload.resize(static_cast<size_t>(answer.keepPayload));
        note = "payload cut to " + std::to_string(answer.keepPayload) + " bytes";
    }
    std::vector<uint8_t> frame =
        BuildResponse(answer.seqNo, answer.result, answer.command, answer.subStatus, answer.payload);
    if (answer.keepFrame >= 0 && static_cast<size_t>(answer.keepFrame) < frame.size()) {
        frame.resize(static_cast<size_t>(answer.keepFrame));
        note += (note.empty() ? "" : "; ") + std::string("frame cut to ") + std::to_string(answer.keepFrame) + " bytes";
    }
    return frame;
}

void CSimFaultPlan::Add(const SimFault& fault)
{
    if (fault.requests == 0) return;
    m_faults.push_back(fault);
}

std::vector<SimFault> CSimFaultPlan::Take(uint8_t command)
{
    std::vector<SimFault> taken;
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

} // namespace simcore
