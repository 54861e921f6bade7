#include "drivers/q2/fsm/Q2FsmTables.h"

#include <vector>

namespace {

constexpr Q2FlowRowsFn kMainFlows[] = {
    &Q2MachineRows,
    &Q2TaskResultRows,
    &Q2SleepRows,
    &Q2AcquisitionRows,
    &Q2ConnectRows,
    &Q2ConfigRows,
    &Q2TransferRows,
    &Q2StatusRows,
    &Q2CorrectionRows,
    &Q2ResetRows,
    &Q2PowerControlRows,
    &Q2OfflineImageRows,
    &Q2StitchingRows,
    &Q2TemplateRows,
    &Q2DynamicTemplateRows,
};

constexpr Q2FlowRowsFn kImageFlows[] = {
    &Q2ImageMachineRows,
    &Q2ImageChannelRows,
};

/// One machine's two tables: the rows of its flows, then the end rows.
class ConcatenatedTables {
public:
    ConcatenatedTables(const char* transitionName, const char* stateName, std::span<const Q2FlowRowsFn> flows)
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

    const FsmTable& Transitions() const { return m_transitionTable; }
    const FsmTable& States() const { return m_stateTable; }

private:
    std::vector<FsmTransitionRow> m_transitions;
    std::vector<FsmStateRow> m_states;
    FsmTable m_transitionTable{"", static_cast<const FsmTransitionRow*>(nullptr)};
    FsmTable m_stateTable{"", static_cast<const FsmStateRow*>(nullptr)};
};

const ConcatenatedTables& MainTables()
{
    static const ConcatenatedTables tables("Q2_TRANS_TABLE", "Q2_ENE_TABLE", kMainFlows);
    return tables;
}

const ConcatenatedTables& ImageTables()
{
    static const ConcatenatedTables tables("Q2_TRANS_TABLE_II", "Q2_ENE_TABLE_II", kImageFlows);
    return tables;
}

} // namespace

std::span<const Q2FlowRowsFn> Q2MainFlows() { return kMainFlows; }
std::span<const Q2FlowRowsFn> Q2ImageFlows() { return kImageFlows; }

const FsmTable& Q2TransTable() { return MainTables().Transitions(); }
const FsmTable& Q2EneTable() { return MainTables().States(); }
const FsmTable& Q2TransTableII() { return ImageTables().Transitions(); }
const FsmTable& Q2EneTableII() { return ImageTables().States(); }
