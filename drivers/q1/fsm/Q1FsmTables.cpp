/*
 * Both table accessors share one function-local object, so the first call of either concatenates
 * the rows of kFlows into both tables; Q1Flows hands out that same list.
 */
#include "drivers/q1/fsm/Q1FsmTables.h"

namespace q1 {

namespace {

constexpr FlowRowsFn kFlows[] = {
    &Q1MachineRows,
    &Q1ConnectRows,
    &Q1ConfigRows,
    &Q1ResetRows,
    &Q1CorrectionRows,
    &Q1AcquisitionRows,
    &Q1TemplateRows,
    &Q1FirmwareRows,
};

const drv::CFlowTables& Tables()
{
    static const drv::CFlowTables tables("Q1_TRANS_TABLE", "Q1_ENE_TABLE", kFlows);
    return tables;
}

} // namespace

std::span<const FlowRowsFn> Q1Flows() { return kFlows; }

const FsmTable& Q1TransTable() { return Tables().Transitions(); }
const FsmTable& Q1EneTable() { return Tables().States(); }

} // namespace q1
