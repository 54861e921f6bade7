// The rows of a driver's state machine tables and the numbers with a fixed
// meaning in them.
//
// A driver describes each machine by a table of transition rows and
// (optionally) a table of enter/exit rows, both constant data ended by a row
// whose state is kFsmTableEnd. The engine copies what it needs when a machine
// is initialised and never writes to the driver's tables, so one table may
// serve any number of machines at once.
#pragma once

#include <cstdint>

struct FsmControlBlock;

/// In a transition row's next state: stay where the machine is.
constexpr uint32_t kFsmStay = 0;
/// Any state: its transition rows are tried first for every message, and its
/// enter/exit actions run on every change of state. No machine is in it.
constexpr uint32_t kFsmAnyState = 4;
/// The state every machine starts in.
constexpr uint32_t kFsmInitialState = 5;
/// In the state field of a row: the end of the table.
constexpr uint32_t kFsmTableEnd = 0xFFFF;
/// States are numbered 0 .. kFsmStateCount - 1.
constexpr uint32_t kFsmStateCount = 130;

/// A message without meaning of its own (posted to wake a stopping machine);
/// never reported as unexpected.
constexpr uint32_t kFsmWakeMessage = 0;
/// In a transition row: any message, the tick and kFsmWakeMessage included.
constexpr uint32_t kFsmAnyMessage = 1;
/// In a state row: post nothing after the enter action.
constexpr uint32_t kFsmNoMessage = 0x7FFFFFFE;
/// The tick: dispatched when no message came within the tick period.
constexpr uint32_t kFsmTickMessage = 0x7FFFFFFF;

/// Called when its row matches; nonzero lets the row take effect. It is also
/// the row's action: what it does is done whatever it returns. `rowMessage` is
/// the row's own message field (kFsmAnyMessage for a wildcard row).
/// Runs on the machine's thread with no engine lock held; must not throw.
using FsmGuard = int (*)(FsmControlBlock* block, uint32_t rowMessage);
/// An enter or exit action; same thread rules as FsmGuard.
using FsmAction = void (*)(FsmControlBlock* block);

struct FsmTransitionRow {
    uint32_t state;     ///< where the row applies; kFsmAnyState; kFsmTableEnd ends the table
    uint32_t message;   ///< the message handled; kFsmAnyMessage for any
    FsmGuard guard;     ///< may be null (counts as yes)
    uint32_t nextState; ///< kFsmStay, or a state below kFsmStateCount
};

struct FsmStateRow {
    uint32_t state;             ///< whose actions these are; only the first row of a state counts
    FsmAction enter;            ///< may be null
    uint32_t messageAfterEnter; ///< posted right after enter; kFsmNoMessage for none
    FsmAction exit;             ///< may be null
};

/// A table descriptor: a name and the first row of either kind. Holds no
/// rows; the rows must outlive the CFsm::Init call that reads them.
class FsmTable {
public:
    constexpr FsmTable(const char* name, const FsmTransitionRow* rows) : m_name(name), m_transitions(rows) {}
    constexpr FsmTable(const char* name, const FsmStateRow* rows) : m_name(name), m_states(rows) {}

    const char* Name() const { return m_name; }
    /// The transition rows, or null when this is a state table.
    const FsmTransitionRow* TransitionRows() const { return m_transitions; }
    /// The state rows, or null when this is a transition table.
    const FsmStateRow* StateRows() const { return m_states; }

private:
    const char* m_name = nullptr;
    const FsmTransitionRow* m_transitions = nullptr;
    const FsmStateRow* m_states = nullptr;
};
