// The Q1 command gate's table: for each command that CDetectorQ1::DoInvoke
// handles, where it is admitted, and whether it only records its task and
// posts the row's message or has handling of its own. A command outside the
// table is answered 7 in every state. Constant data; the gate itself is
// CQ1CommandGate (Q1CommandGate.h).
#pragma once

#include <cstdint>
#include <span>

namespace q1 {

enum class Q1GateKind {
    kOwnHandling, ///< CQ1CommandGate handles it
    kTask,        ///< the task is recorded and the row's message posted
};

/// Where a command is admitted. "Ready" is Attr_State; the flows are states
/// of Q1_FSM.
enum class Q1Admit {
    kAlways,
    kReady,
    kNotConnected,        ///< Attr_State is Unknown
    kReadyOrTemplateFlow, ///< Ready, or the machine in the gain or defect flow
    kStoppable,           ///< Ready, a continuous acquisition (kAcquiring, kImageReceived), inner-triggered in kAcquiring
    kGainFlow,            ///< Attr_FsmState is the gain flow
    kDefectFlow,          ///< Attr_FsmState is the defect flow
    kTemplateFlow,        ///< Attr_FsmState is the gain or the defect flow
};

struct Q1GateRow {
    int32_t cmd;
    Q1GateKind kind;
    Q1Admit admit;
    uint32_t message; ///< kTask: the message that starts the task
};

/// The rows, ascending by command.
std::span<const Q1GateRow> Q1GateRows();
/// The row of `cmd`, or null.
const Q1GateRow* FindQ1GateRow(int32_t cmd);

} // namespace q1
