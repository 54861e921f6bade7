/*
 * Joins the rows of several flows into one transition table and one state table, each closed by an
 * end row.
 */
#include "drivers/shared/fsm/FlowTables.h"

namespace drv {

CFlowTables::CFlowTables(const char* transitionName, const char* stateName, std::span<const FlowRowsFn> flows)
{
    for (FlowRowsFn flow : flows) {
        const FlowRows rows = flow();
        m_transitions.insert(m_transitions.end(), rows.transitions.begin(), rows.transitions.end());
        m_states.insert(m_states.end(), rows.enters.begin(), rows.enters.end());
    }
    m_transitions.push_back({kFsmTableEnd, 0, nullptr, 0});
    m_states.push_back({kFsmTableEnd, nullptr, kFsmNoMessage, nullptr});
    // Taken after the last insertion, since growing a vector can move its rows.
    m_transitionTable = FsmTable(transitionName, m_transitions.data());
    m_stateTable = FsmTable(stateName, m_states.data());
}

} // namespace drv
