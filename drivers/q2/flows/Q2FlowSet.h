// CQ2FlowSet: one of each of Brisa's flows, as CDetectorQ2 owns them. The
// flows are made in the order of the members below and destroyed in the
// reverse order; the set itself is made by the detector's constructor and
// destroyed first among the detector's members, after both machines have
// stopped.
//
// Threads: the accessors on any thread while the detector lives.
#pragma once

#include <memory>

namespace q2 {

class CDetectorQ2;
class CQ2AcquisitionFlow;
class CQ2ConfigFlow;
class CQ2ConnectFlow;
class CQ2CorrectionFlow;
class CQ2ImageChannelFlow;
class CQ2MachineFlow;
class CQ2OfflineImagesFlow;
class CQ2PowerControlFlow;
class CQ2ResetFlow;
class CQ2SleepFlow;
class CQ2StatusFlow;
class CQ2StitchingFlow;
class CQ2TemplateFlow;
class CQ2TransferFlow;

class CQ2FlowSet {
public:
    explicit CQ2FlowSet(CDetectorQ2& detector);
    ~CQ2FlowSet();
    CQ2FlowSet(const CQ2FlowSet&) = delete;
    CQ2FlowSet& operator=(const CQ2FlowSet&) = delete;

    CQ2AcquisitionFlow& Acquisition() { return *m_acquisition; }
    CQ2ConfigFlow& Config() { return *m_config; }
    CQ2ConnectFlow& ConnectFlow() { return *m_connect; }
    CQ2CorrectionFlow& Correction() { return *m_correction; }
    CQ2ImageChannelFlow& ImageChannel() { return *m_imageChannel; }
    CQ2MachineFlow& Machine() { return *m_machine; }
    CQ2OfflineImagesFlow& OfflineImagesFlow() { return *m_offlineImages; }
    CQ2PowerControlFlow& PowerControl() { return *m_powerControl; }
    CQ2ResetFlow& Reset() { return *m_reset; }
    CQ2SleepFlow& Sleep() { return *m_sleep; }
    CQ2StatusFlow& Status() { return *m_status; }
    CQ2StitchingFlow& Stitching() { return *m_stitching; }
    CQ2TemplateFlow& Templates() { return *m_templates; }
    CQ2TransferFlow& Transfer() { return *m_transfer; }

private:
    std::unique_ptr<CQ2MachineFlow> m_machine;
    std::unique_ptr<CQ2ImageChannelFlow> m_imageChannel;
    std::unique_ptr<CQ2AcquisitionFlow> m_acquisition;
    std::unique_ptr<CQ2ConfigFlow> m_config;
    std::unique_ptr<CQ2ConnectFlow> m_connect;
    std::unique_ptr<CQ2CorrectionFlow> m_correction;
    std::unique_ptr<CQ2OfflineImagesFlow> m_offlineImages;
    std::unique_ptr<CQ2PowerControlFlow> m_powerControl;
    std::unique_ptr<CQ2ResetFlow> m_reset;
    std::unique_ptr<CQ2SleepFlow> m_sleep;
    std::unique_ptr<CQ2StatusFlow> m_status;
    std::unique_ptr<CQ2StitchingFlow> m_stitching;
    std::unique_ptr<CQ2TemplateFlow> m_templates;
    std::unique_ptr<CQ2TransferFlow> m_transfer;
};

} // namespace q2
