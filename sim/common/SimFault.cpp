/*
 * Keeps the faults still to be committed and turns one answer into the frame and log entry that go
 * out. Take counts a fault down once per request and hands out copies, so ShapeAnswer can apply
 * that list to any answer index without touching the plan.
 */
#include "sim/common/SimFault.h"

#include "sim/common/SimCommandFrame.h"

namespace simcore {

SimShapedAnswer ShapeAnswer(const std::vector<SimFault>& faults, int32_t index, SimChannel channel, SimAnswer answer)
{
    SimShapedAnswer shaped;
    // Cuts are only remembered in the loop and made after it, so a Result fault later in the list
    // has its new payload cut too. -1 means no cut, while 0 keeps nothing.
    int64_t keepPayload = -1;
    int64_t keepFrame = -1;
    for (const SimFault& fault : faults) {
        if (!FaultCoversAnswer(fault, index)) continue;
        switch (fault.kind) {
        case SimFaultKind::Silent: shaped.silent = true; break;
        // Delays add up: two Late faults of 100 and 50 give 150. Of several cuts of one kind the
        // last wins, and copies stays at 2.
        case SimFaultKind::Late: shaped.delayMs += fault.delayMs; break;
        case SimFaultKind::Result:
            answer.result = fault.result;
            answer.subStatus = fault.subStatus;
            answer.payload = fault.payload;
            if (fault.seqNo >= 0) answer.seqNo = static_cast<uint8_t>(fault.seqNo);
            shaped.cancelRest = true;
            break;
        case SimFaultKind::Duplicate: shaped.copies = 2; break;
        case SimFaultKind::TruncatePayload: keepPayload = fault.keepBytes; break;
        case SimFaultKind::TruncateFrame: keepFrame = fault.keepBytes; break;
        case SimFaultKind::EchoOther: answer.command = fault.otherCommand; break;
        default: break; // request-wide kinds
        }
    }

    std::string note;
    if (keepPayload >= 0 && static_cast<size_t>(keepPayload) < answer.payload.size()) {
        answer.payload.resize(static_cast<size_t>(keepPayload));
        note = "payload cut to " + std::to_string(keepPayload) + " bytes";
    }
    // Built after the payload cut and before the frame cut, so that only the first one shows in
    // the length field.
    shaped.frame = BuildResponse(answer.seqNo, answer.result, answer.command, answer.subStatus, answer.payload);
    if (keepFrame >= 0 && static_cast<size_t>(keepFrame) < shaped.frame.size()) {
        shaped.frame.resize(static_cast<size_t>(keepFrame));
        note += (note.empty() ? "" : "; ") + std::string("frame cut to ") + std::to_string(keepFrame) + " bytes";
    }
    shaped.meta.direction = SimDirection::ToDriver;
    shaped.meta.channel = channel;
    shaped.meta.seqNo = answer.seqNo;
    shaped.meta.command = answer.command;
    shaped.meta.result = answer.result;
    // Moved only now, because BuildResponse needed the payload. The entry keeps it whole even when
    // the frame was cut; the note tells of the cut.
    shaped.meta.payload = std::move(answer.payload);
    shaped.meta.note = note;
    return shaped;
}

void CSimFaultPlan::Add(const SimFault& fault)
{
    // Take counts down positive numbers only, so a stored 0 would stay in the plan for good, like
    // a negative count.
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
        // With requests 2, the first Take leaves 1 and the second erases the fault; a negative
        // count is never touched.
        if (it->requests > 0 && --it->requests == 0)
            it = m_faults.erase(it);
        else
            ++it;
    }
    return taken;
}

} // namespace simcore
