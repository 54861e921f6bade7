#include "drivers/shared/fsm/FlowTables.h"

namespace q2 {

CQ2FlowTables::CQ2FlowTables(const char* transitionName, const char* stateName, std::span<const Q2FlowRowsFn> flows)
{
    for (Q2FlowRowsFn flow : flows) {
        const Q2FlowRows rows = flow();
        m_transitions.insert(m_transitions.end(), rows.transitions.begin(), rows.transitions.end());
        m_states.insert(m_states.end(), rows.enters.begin(), rows.enters.end());
    }
    m_transitions.push_back({kFsmTableEnd, 0, nullptr, 0});
    m_states.push_back({kFsmTableEnd, nullptr, kFsmNoMessage, nullptr});
    m_transitionTable = FsmTable(transitionName, m_transitions.data());
    m_stateTable = FsmTable(stateName, m_states.data());
}

} // namespace q2
