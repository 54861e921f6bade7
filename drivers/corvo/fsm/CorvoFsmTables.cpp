/*
 * Joins the row lists of the flows into the machine's transition table and enter table. Both
 * accessors go through one shared object, so whichever is called first builds the two together.
 */
#include "drivers/corvo/fsm/CorvoFsmTables.h"

namespace corvo {

namespace {

// A flow whose function is not listed here contributes no rows to either table.
constexpr FlowRowsFn kFlows[] = {
    &CorvoMachineRows,
    &CorvoReadyRows,
    &CorvoResetRows,
    &CorvoSleepRows,
    &CorvoConfigRows,
    &CorvoCorrectionRows,
    &CorvoStatusRows,
    &CorvoServiceRows,
    &CorvoOfflineImageRows,
    &CorvoTransferRows,
    &CorvoOutExposureRows,
    &CorvoTemplateRows,
    &CorvoImageChannelRows,
    &CorvoAcquisitionRows,
    &CorvoConnectRows,
};

const drv::CFlowTables& Tables()
{
    // C++ initialises a local static once even when several threads arrive together, so no lock is
    // needed.
    static const drv::CFlowTables tables("Q2_TRANS_TABLE", "Q2_ENE_TABLE", kFlows);
    return tables;
}

} // namespace

std::span<const FlowRowsFn> CorvoFlows() { return kFlows; }

const FsmTable& CorvoTransTable() { return Tables().Transitions(); }
const FsmTable& CorvoEneTable() { return Tables().States(); }

} // namespace corvo
