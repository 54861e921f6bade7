// CQ1FlowSet: one of each of Q1's flows, as CDetectorQ1 owns them. The
// flows are made in the order of the members below and destroyed in the
// reverse order; the set itself is made by the detector's constructor and
// destroyed first among the detector's members, after the teardown has
// stopped the machine, the plug-ins and the image output.
//
// Threads: the accessors on any thread while the detector lives.
#pragma once

#include <memory>

namespace q1 {

class CDetectorQ1;
class CQ1AcquisitionFlow;
class CQ1ConfigFlow;
class CQ1ConnectFlow;
class CQ1CorrectionFlow;
class CQ1FirmwareFlow;
class CQ1ImageChannelFlow;
class CQ1MachineFlow;
class CQ1ResetFlow;
class CQ1TemplateFlow;

class CQ1FlowSet {
public:
    explicit CQ1FlowSet(CDetectorQ1& detector);
    ~CQ1FlowSet();
    CQ1FlowSet(const CQ1FlowSet&) = delete;
    CQ1FlowSet& operator=(const CQ1FlowSet&) = delete;

    CQ1AcquisitionFlow& Acquisition() { return *m_acquisition; }
    CQ1ConfigFlow& Config() { return *m_config; }
    CQ1ConnectFlow& Connect() { return *m_connect; }
    CQ1CorrectionFlow& Correction() { return *m_correction; }
    CQ1FirmwareFlow& Firmware() { return *m_firmware; }
    CQ1ImageChannelFlow& ImageChannel() { return *m_imageChannel; }
    CQ1MachineFlow& Machine() { return *m_machine; }
    CQ1ResetFlow& Reset() { return *m_reset; }
    CQ1TemplateFlow& Templates() { return *m_templates; }

private:
    std::unique_ptr<CQ1ImageChannelFlow> m_imageChannel;
    std::unique_ptr<CQ1AcquisitionFlow> m_acquisition;
    std::unique_ptr<CQ1TemplateFlow> m_templates;
    std::unique_ptr<CQ1ConnectFlow> m_connect;
    std::unique_ptr<CQ1ConfigFlow> m_config;
    std::unique_ptr<CQ1ResetFlow> m_reset;
    std::unique_ptr<CQ1CorrectionFlow> m_correction;
    std::unique_ptr<CQ1FirmwareFlow> m_firmware;
    std::unique_ptr<CQ1MachineFlow> m_machine;
};

} // namespace q1
