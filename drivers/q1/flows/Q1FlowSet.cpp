// CQ1FlowSet (Q1FlowSet.h).
#include "drivers/q1/flows/Q1FlowSet.h"

#include "drivers/q1/flows/Q1Flows.h"

namespace q1 {

// Builds each flow on the heap around the same detector; Q1Flows.h supplies the complete types
// that make_unique needs.
CQ1FlowSet::CQ1FlowSet(CDetectorQ1& detector)
    : m_imageChannel(std::make_unique<CQ1ImageChannelFlow>(detector)),
      m_acquisition(std::make_unique<CQ1AcquisitionFlow>(detector)),
      m_templates(std::make_unique<CQ1TemplateFlow>(detector)),
      m_connect(std::make_unique<CQ1ConnectFlow>(detector)),
      m_config(std::make_unique<CQ1ConfigFlow>(detector)),
      m_reset(std::make_unique<CQ1ResetFlow>(detector)),
      m_correction(std::make_unique<CQ1CorrectionFlow>(detector)),
      m_firmware(std::make_unique<CQ1FirmwareFlow>(detector)),
      m_machine(std::make_unique<CQ1MachineFlow>(detector))
{
}

// Defaulted here because deleting through unique_ptr needs complete flow types, and the header
// just forward-declares them.
CQ1FlowSet::~CQ1FlowSet() = default;

} // namespace q1
