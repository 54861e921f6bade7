// CCorvoFlowSet: one of each of Corvo's flows, as CDetectorQ2 owns them. The
// flows are made in the order of the members below and destroyed in the
// reverse order; the set itself is made last by the detector's constructor
// and destroyed first among the detector's members, after the machine has
// stopped and the connection is closed.
//
// Threads: the accessors on any thread while the detector lives.
#pragma once

#include <memory>

namespace corvo {

class CDetectorQ2;
class CCorvoAcquisitionFlow;
class CCorvoConfigFlow;
class CCorvoConnectFlow;
class CCorvoCorrectionFlow;
class CCorvoImageChannelFlow;
class CCorvoMachineFlow;
class CCorvoOfflineImagesFlow;
class CCorvoOutExposureFlow;
class CCorvoResetFlow;
class CCorvoServiceFlow;
class CCorvoSleepFlow;
class CCorvoStatusFlow;
class CCorvoTemplateFlow;
class CCorvoTransferFlow;

class CCorvoFlowSet {
public:
    explicit CCorvoFlowSet(CDetectorQ2& detector);
    ~CCorvoFlowSet();
    CCorvoFlowSet(const CCorvoFlowSet&) = delete;
    CCorvoFlowSet& operator=(const CCorvoFlowSet&) = delete;

    CCorvoAcquisitionFlow& Acquisition() { return *m_acquisition; }
    CCorvoConfigFlow& Config() { return *m_config; }
    CCorvoConnectFlow& Connect() { return *m_connect; }
    CCorvoCorrectionFlow& Correction() { return *m_correction; }
    CCorvoImageChannelFlow& ImageChannel() { return *m_imageChannel; }
    CCorvoMachineFlow& Machine() { return *m_machine; }
    CCorvoOfflineImagesFlow& OfflineImages() { return *m_offlineImages; }
    CCorvoOutExposureFlow& OutExposure() { return *m_outExposure; }
    CCorvoResetFlow& Reset() { return *m_reset; }
    CCorvoServiceFlow& Service() { return *m_service; }
    CCorvoSleepFlow& Sleep() { return *m_sleep; }
    CCorvoStatusFlow& Status() { return *m_status; }
    CCorvoTemplateFlow& Templates() { return *m_templates; }
    CCorvoTransferFlow& Transfer() { return *m_transfer; }

private:
    std::unique_ptr<CCorvoAcquisitionFlow> m_acquisition;
    std::unique_ptr<CCorvoConfigFlow> m_config;
    std::unique_ptr<CCorvoConnectFlow> m_connect;
    std::unique_ptr<CCorvoCorrectionFlow> m_correction;
    std::unique_ptr<CCorvoImageChannelFlow> m_imageChannel;
    std::unique_ptr<CCorvoMachineFlow> m_machine;
    std::unique_ptr<CCorvoOfflineImagesFlow> m_offlineImages;
    std::unique_ptr<CCorvoOutExposureFlow> m_outExposure;
    std::unique_ptr<CCorvoResetFlow> m_reset;
    std::unique_ptr<CCorvoServiceFlow> m_service;
    std::unique_ptr<CCorvoSleepFlow> m_sleep;
    std::unique_ptr<CCorvoStatusFlow> m_status;
    std::unique_ptr<CCorvoTemplateFlow> m_templates;
    std::unique_ptr<CCorvoTransferFlow> m_transfer;
};

} // namespace corvo
