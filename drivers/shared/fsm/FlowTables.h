// The rows of a state machine, flow by flow, and the machine's two tables
// built from them: each flow keeps its transition rows and its enter rows in
// a source of its own, laid out as a table, and returns them from one
// function; CFlowTables concatenates the flows of one machine, in the
// order given, and ends each table with its end row, as CFsm::Init takes
// them.
//
// Ownership: the rows are constant data of their sources; a CFlowTables
// holds the concatenated copies and the two FsmTable views over them, and
// lives as long as the machines that use them (the drivers keep theirs for
// the life of the program). Any thread once built.
#pragma once

#include <span>
#include <vector>

#include "framework/fsm/FsmTable.h"

namespace drv {

/// The rows one flow contributes to a machine.
struct FlowRows {
    const char* flow;
    std::span<const FsmTransitionRow> transitions;
    std::span<const FsmStateRow> enters;
};

using FlowRowsFn = FlowRows (*)();

class CFlowTables {
public:
    /// The tables named `transitionName` and `stateName`: the rows of
    /// `flows` in order, then the end rows.
    CFlowTables(const char* transitionName, const char* stateName, std::span<const FlowRowsFn> flows);
    CFlowTables(const CFlowTables&) = delete;
    CFlowTables& operator=(const CFlowTables&) = delete;

    const FsmTable& Transitions() const { return m_transitionTable; }
    const FsmTable& States() const { return m_stateTable; }

private:
    std::vector<FsmTransitionRow> m_transitions;
    std::vector<FsmStateRow> m_states;
    FsmTable m_transitionTable{"", static_cast<const FsmTransitionRow*>(nullptr)};
    FsmTable m_stateTable{"", static_cast<const FsmStateRow*>(nullptr)};
};

} // namespace drv
