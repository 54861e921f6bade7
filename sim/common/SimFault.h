// The faults a simulated panel can be told to commit, each for a number of
// requests of one command, and how they shape one answer. Shared by the
// panel families; the named constructors are inline so that a test program
// that drives a panel through its control needs no library of the panel.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/common/SimLog.h"

namespace simcore {

/// What a fault does. A fault applies to the next `requests` requests of
/// its command that the panel executes (taken in sequence); per answer it
/// changes the answers `firstAnswer` .. `lastAnswer` of each (answers count
/// from 0 for each request).
enum class SimFaultKind : int32_t {
    Silent = 0,          ///< the answers are not sent
    Late = 1,            ///< the answers go `delayMs` later
    Result = 2,          ///< the answer carries `result`, `subStatus`, `payload` and (when >= 0) `seqNo`; at answer 0 the request is not executed, later the request's further answers, pushes and frames are cancelled
    OutOfSequence = 3,   ///< the request is answered 0x85 and not executed (the panel then wants 2); the answer faults of the same request apply to that 0x85
    Duplicate = 4,       ///< the answers are sent twice
    TruncatePayload = 5, ///< the answers keep `keepBytes` payload bytes (length field to match)
    TruncateFrame = 6,   ///< the answers keep their first `keepBytes` bytes (length field unchanged)
    EchoOther = 7,       ///< the answers echo `otherCommand`
    NoFrames = 8,        ///< the request streams no image frames
    NoPushes = 9,        ///< the request sends no pushes (e.g. no finish push)
};

struct SimFault {
    SimFaultKind kind = SimFaultKind::Silent;
    uint8_t command = 0;
    int32_t requests = 1;        ///< negative: every request until the faults are cleared
    int32_t firstAnswer = 0;
    int32_t lastAnswer = -1;     ///< -1: to the last answer
    uint32_t delayMs = 0;        ///< Late
    uint8_t result = 0x80;       ///< Result
    uint8_t subStatus = 0;       ///< Result
    std::vector<uint8_t> payload;///< Result (the sub-code of a 0x86 answer is its byte 0)
    int32_t seqNo = -1;          ///< Result: byte 7 of the answer, -1 the request's number
    uint32_t keepBytes = 0;      ///< TruncatePayload, TruncateFrame
    uint8_t otherCommand = 0;    ///< EchoOther

    static SimFault Silent(uint8_t command, int32_t firstAnswer = 0, int32_t lastAnswer = -1)
    {
        SimFault fault = Make(SimFaultKind::Silent, command);
        fault.firstAnswer = firstAnswer;
        fault.lastAnswer = lastAnswer;
        return fault;
    }
    static SimFault Late(uint8_t command, uint32_t delayMs)
    {
        SimFault fault = Make(SimFaultKind::Late, command);
        fault.delayMs = delayMs;
        return fault;
    }
    static SimFault ResultByte(uint8_t command, uint8_t result, std::vector<uint8_t> payload = {}, int32_t answer = 0)
    {
        SimFault fault = Make(SimFaultKind::Result, command);
        fault.result = result;
        fault.payload = std::move(payload);
        fault.firstAnswer = answer;
        fault.lastAnswer = answer;
        return fault;
    }
    static SimFault OutOfSequenceAnswers(uint8_t command, int32_t times)
    {
        SimFault fault = Make(SimFaultKind::OutOfSequence, command);
        fault.requests = times;
        return fault;
    }
    static SimFault Duplicate(uint8_t command) { return Make(SimFaultKind::Duplicate, command); }
    static SimFault TruncatePayload(uint8_t command, uint32_t keepBytes)
    {
        SimFault fault = Make(SimFaultKind::TruncatePayload, command);
        fault.keepBytes = keepBytes;
        return fault;
    }
    static SimFault TruncateFrame(uint8_t command, uint32_t keepBytes)
    {
        SimFault fault = Make(SimFaultKind::TruncateFrame, command);
        fault.keepBytes = keepBytes;
        return fault;
    }
    static SimFault EchoOther(uint8_t command, uint8_t otherCommand)
    {
        SimFault fault = Make(SimFaultKind::EchoOther, command);
        fault.otherCommand = otherCommand;
        return fault;
    }
    static SimFault NoFrames(uint8_t command) { return Make(SimFaultKind::NoFrames, command); }
    static SimFault NoPushes(uint8_t command) { return Make(SimFaultKind::NoPushes, command); }

private:
    static SimFault Make(SimFaultKind kind, uint8_t command)
    {
        SimFault fault;
        fault.kind = kind;
        fault.command = command;
        return fault;
    }
};

/// True when `fault` changes answer `index` of its request.
inline bool FaultCoversAnswer(const SimFault& fault, int32_t index)
{
    return index >= fault.firstAnswer && (fault.lastAnswer < 0 || index <= fault.lastAnswer);
}

/// One answer of a request in response layout, before the faults.
struct SimAnswer {
    uint8_t seqNo = 0;
    uint8_t result = 0x80;
    uint8_t command = 0;
    uint8_t subStatus = 0;
    std::vector<uint8_t> payload;
};

/// One answer ready to go: its frame, its log entry (to the driver, with
/// channel, number, command, acknowledgement, data and what was cut), and
/// what the faults decided about sending it.
struct SimShapedAnswer {
    std::vector<uint8_t> frame;
    SimLogEntry meta;
    uint32_t delayMs = 0;     ///< added by Late faults
    bool silent = false;      ///< not sent
    bool cancelRest = false;  ///< a Result fault replaced it: nothing more of the request goes
    int copies = 1;
};

/// Answer `index` of a request on `channel`, in response layout, as the
/// answer faults of `faults` that cover it leave it.
SimShapedAnswer ShapeAnswer(const std::vector<SimFault>& faults, int32_t index, SimChannel channel, SimAnswer answer);

/// The faults a test asked for. Not thread-safe (the panel's lock guards it).
class CSimFaultPlan {
public:
    void Add(const SimFault& fault);
    void Clear() { m_faults.clear(); }
    /// The faults for the next request of `command`, in the order they were
    /// added; a fault whose requests are used up leaves the plan.
    std::vector<SimFault> Take(uint8_t command);
    bool Empty() const { return m_faults.empty(); }

private:
    std::vector<SimFault> m_faults;
};

} // namespace simcore
