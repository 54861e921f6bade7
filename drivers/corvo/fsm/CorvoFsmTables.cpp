#include "drivers/corvo/fsm/CorvoFsmTables.h"

namespace corvo {

namespace {

constexpr Q2FlowRowsFn kFlows[] = {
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

const q2::CQ2FlowTables& Tables()
{
    static const q2::CQ2FlowTables tables("Q2_TRANS_TABLE", "Q2_ENE_TABLE", kFlows);
    return tables;
}

} // namespace

std::span<const Q2FlowRowsFn> CorvoFlows() { return kFlows; }

const FsmTable& CorvoTransTable() { return Tables().Transitions(); }
const FsmTable& CorvoEneTable() { return Tables().States(); }

} // namespace corvo
