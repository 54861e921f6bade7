// CCorvoFlowSet (CorvoFlowSet.h).
#include "drivers/corvo/flows/CorvoFlowSet.h"

#include "drivers/corvo/flows/CorvoFlows.h"

namespace corvo {

// Makes each flow on the heap and hands it the same detector, so the accessors can dereference
// their pointers without a null check. Member declarations, not this list, set the construction
// order; if one flow's constructor throws, those already made are destroyed.
CCorvoFlowSet::CCorvoFlowSet(CDetectorQ2& detector)
    : m_acquisition(std::make_unique<CCorvoAcquisitionFlow>(detector)),
      m_config(std::make_unique<CCorvoConfigFlow>(detector)),
      m_connect(std::make_unique<CCorvoConnectFlow>(detector)),
      m_correction(std::make_unique<CCorvoCorrectionFlow>(detector)),
      m_imageChannel(std::make_unique<CCorvoImageChannelFlow>(detector)),
      m_machine(std::make_unique<CCorvoMachineFlow>(detector)),
      m_offlineImages(std::make_unique<CCorvoOfflineImagesFlow>(detector)),
      m_outExposure(std::make_unique<CCorvoOutExposureFlow>(detector)),
      m_reset(std::make_unique<CCorvoResetFlow>(detector)),
      m_service(std::make_unique<CCorvoServiceFlow>(detector)),
      m_sleep(std::make_unique<CCorvoSleepFlow>(detector)),
      m_status(std::make_unique<CCorvoStatusFlow>(detector)),
      m_templates(std::make_unique<CCorvoTemplateFlow>(detector)),
      m_transfer(std::make_unique<CCorvoTransferFlow>(detector))
{
}

// Defaulted here, not in the header, because unique_ptr needs the complete flow types to delete
// them and the header only forward-declares them.
CCorvoFlowSet::~CCorvoFlowSet() = default;

} // namespace corvo
