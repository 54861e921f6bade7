/*
 * Joins the row functions of each machine's flows into one pair of tables, transitions and states,
 * and hands out references to them.
 */
#include "drivers/q2/fsm/Q2FsmTables.h"

namespace q2 {

namespace {

// A function declared in Q2FlowRows.h but not listed here adds no rows to the machine.
constexpr drv::FlowRowsFn kMainFlows[] = {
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

constexpr drv::FlowRowsFn kImageFlows[] = {
    &Q2ImageMachineRows,
    &Q2ImageChannelRows,
};

const drv::CFlowTables& MainTables()
{
    // Being local, it is built by the first call and not at static initialisation, so static
    // initialisers of other sources can use it too.
    static const drv::CFlowTables tables("Q2_TRANS_TABLE", "Q2_ENE_TABLE", kMainFlows);
    return tables;
}

const drv::CFlowTables& ImageTables()
{
    static const drv::CFlowTables tables("Q2_TRANS_TABLE_II", "Q2_ENE_TABLE_II", kImageFlows);
    return tables;
}

} // namespace

std::span<const drv::FlowRowsFn> Q2MainFlows() { return kMainFlows; }
std::span<const drv::FlowRowsFn> Q2ImageFlows() { return kImageFlows; }

const FsmTable& Q2TransTable() { return MainTables().Transitions(); }
const FsmTable& Q2EneTable() { return MainTables().States(); }
const FsmTable& Q2TransTableII() { return ImageTables().Transitions(); }
const FsmTable& Q2EneTableII() { return ImageTables().States(); }

} // namespace q2
