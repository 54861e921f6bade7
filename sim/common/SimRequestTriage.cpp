/*
 * Sorts each driver frame into one outcome and writes exactly one log entry for it on every path.
 * The checks run in a fixed order: malformed bytes, broken rules, sequence number, then the fault
 * plan, and an early return keeps a frame from the later ones. The sequence count, the plan and
 * the log belong to the caller and are changed through the references in the context. The returned
 * triage carries the request and the faults that still have to shape its answers.
 */
#include "sim/common/SimRequestTriage.h"

#include <algorithm>

namespace simcore {

namespace {

const char* ChannelName(SimChannel channel)
{
    switch (channel) {
    case SimChannel::Broadcast: return "broadcast";
    case SimChannel::Image: return "image";
    default: return "command";
    }
}

bool Any(const std::vector<SimFault>& faults, bool (*test)(const SimFault&))
{
    return std::any_of(faults.begin(), faults.end(), test);
}

} // namespace

SimTriage TriageFrame(SimParsedFrame frame, SimChannel channel, uint8_t flag, uint32_t now, bool isSync,
                      const std::vector<std::string>& familyNotes, SimTriageContext context, bool numbered)
{
    SimTriage triage;
    SimLogEntry entry;
    entry.tick = now;
    entry.direction = SimDirection::FromDriver;
    entry.channel = channel;
    entry.flag = flag;
    if (frame.malformed) {
        entry.payload = LoggedHead(frame.bytes);
        entry.verdict = SimVerdict::Malformed;
        entry.note = JoinNotes(frame.violations);
        context.log.AddViolation(std::string(ChannelName(channel)) + " channel: " + std::to_string(frame.bytes.size()) +
                                 " bytes skipped (" + entry.note + ")");
        context.log.Append(std::move(entry), context.maxLogEntries);
        return triage;
    }
    entry.seqNo = frame.seqNo;
    entry.command = frame.command;
    // Copied, because the payload itself is moved into the request further down.
    entry.payload = frame.payload;
    std::vector<std::string> notes = frame.violations;
    notes.insert(notes.end(), familyNotes.begin(), familyNotes.end());
    // Runs before any remark is added to notes, so "number not counted" reaches the log entry but
    // is not recorded as a violation.
    for (const std::string& rule : notes)
        context.log.AddViolation("frame " + std::to_string(frame.seqNo) + " cmd " + HexText(frame.command) + ": " + rule);

    const int32_t wanted = context.sequence.Expected();
    bool inSequence = true;
    // An unnumbered frame leaves inSequence true and so still goes on to the fault plan.
    if (!numbered)
        notes.push_back("number not counted");
    else if (context.strict)
        inSequence = context.sequence.Check(frame.seqNo, isSync);
    else
        context.sequence.Accept(frame.seqNo, isSync);

    SimRequest& request = triage.request;
    request.channel = channel;
    request.flag = flag;
    request.seqNo = frame.seqNo;
    request.command = frame.command;
    request.payload = std::move(frame.payload);
    request.tick = now;

    if (!inSequence) {
        // Check takes any number while none is expected, so `wanted` cannot be -1 here.
        const std::string rule = "sequence number " + std::to_string(request.seqNo) + " where " +
                                 std::to_string(wanted) + " was wanted";
        notes.push_back(rule);
        context.log.AddViolation("frame cmd " + HexText(request.command) + ": " + rule);
        entry.verdict = SimVerdict::OutOfSequence;
        entry.note = JoinNotes(notes);
        context.log.Append(std::move(entry), context.maxLogEntries);
        triage.outcome = SimTriageOutcome::OutOfSequence;
        return triage;
    }

    // Taken only after the sequence check, so a frame out of sequence uses up no fault and the
    // plan waits for the next one in order. From here the request counts against its faults even
    // if it is refused.
    triage.faults = context.faults.Take(request.command);
    std::vector<SimFault>& faults = triage.faults;
    // Tested before the Result faults, so the 0x85 wins when the plan holds both for this request.
    if (Any(faults, [](const SimFault& f) { return f.kind == SimFaultKind::OutOfSequence; })) {
        notes.push_back("answered 0x85 by the fault plan");
        entry.verdict = SimVerdict::Refused;
        entry.note = JoinNotes(notes);
        context.log.Append(std::move(entry), context.maxLogEntries);
        // The 0x85 itself may be late, doubled, cut...; it is not replaced.
        faults.erase(std::remove_if(faults.begin(), faults.end(),
                                    [](const SimFault& f) {
                                        // Left in the list, a Result fault would overwrite the
                                        // 0x85 when ShapeAnswer applies it.
                                        return f.kind == SimFaultKind::OutOfSequence || f.kind == SimFaultKind::Result;
                                    }),
                     faults.end());
        triage.outcome = SimTriageOutcome::PlannedRefusal;
        return triage;
    }
    // Only a Result fault that covers answer 0 stops execution. One with firstAnswer 1 lets the
    // request run and stays in the list for the later answer.
    if (Any(faults, [](const SimFault& f) { return f.kind == SimFaultKind::Result && FaultCoversAnswer(f, 0); })) {
        notes.push_back("answered by the fault plan");
        entry.verdict = SimVerdict::Refused;
        triage.outcome = SimTriageOutcome::Refused;
    } else {
        entry.verdict = SimVerdict::Executed;
        triage.outcome = SimTriageOutcome::Execute;
    }
    entry.note = JoinNotes(notes);
    context.log.Append(std::move(entry), context.maxLogEntries);
    return triage;
}

} // namespace simcore
