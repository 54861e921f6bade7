// CQ2FlowSet (Q2FlowSet.h).
#include "drivers/q2/flows/Q2FlowSet.h"

#include "drivers/q2/flows/Q2Flows.h"

namespace q2 {

// Builds every flow on the same detector reference and owns it until the set goes; members
// initialise in their declaration order in the header, whatever order this list has, so a new flow
// must be placed there first.
CQ2FlowSet::CQ2FlowSet(CDetectorQ2& detector)
    : m_machine(std::make_unique<CQ2MachineFlow>(detector)),
      m_imageChannel(std::make_unique<CQ2ImageChannelFlow>(detector)),
      m_acquisition(std::make_unique<CQ2AcquisitionFlow>(detector)),
      m_config(std::make_unique<CQ2ConfigFlow>(detector)),
      m_connect(std::make_unique<CQ2ConnectFlow>(detector)),
      m_correction(std::make_unique<CQ2CorrectionFlow>(detector)),
      m_offlineImages(std::make_unique<CQ2OfflineImagesFlow>(detector)),
      m_powerControl(std::make_unique<CQ2PowerControlFlow>(detector)),
      m_reset(std::make_unique<CQ2ResetFlow>(detector)),
      m_sleep(std::make_unique<CQ2SleepFlow>(detector)),
      m_status(std::make_unique<CQ2StatusFlow>(detector)),
      m_stitching(std::make_unique<CQ2StitchingFlow>(detector)),
      m_templates(std::make_unique<CQ2TemplateFlow>(detector)),
      m_transfer(std::make_unique<CQ2TransferFlow>(detector))
{
}

// Defaulted here, where Q2Flows.h makes the flow types complete: unique_ptr cannot delete the
// types the header only forward-declares.
CQ2FlowSet::~CQ2FlowSet() = default;

} // namespace q2
