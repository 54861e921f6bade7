// The connect flow's actions and step wait (Q1ConnectFlow.h).
#include "drivers/q1/flows/connect/Q1ConnectFlow.h"

#include <string>

#include <boost/algorithm/string/trim.hpp>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/services/Q1AcquisitionKinds.h"
#include "drivers/q1/flows/Q1FlowWaits.h"
#include "drivers/q1/flows/imagechannel/Q1ImageChannelFlow.h"
#include "drivers/q1/flows/templates/Q1TemplateFlow.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/proto/Q1Requests.h"
#include "drivers/shared/link/ConnectParams.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace q1_connect_flow {

/// The wait for the client's answer to the search, in ms.
constexpr int32_t kSearchLimitMs = 3000;
/// The search's steps: the wait for the client's answer, then, when none
/// came, the connect with the configured address.
constexpr int32_t kSearchStep = 1;
constexpr int32_t kConfiguredAddressStep = 2;
constexpr uint32_t kAfterHandshakeMs = 500;
constexpr uint32_t kAfterAddressWriteMs = 3000;
constexpr uint32_t kBeforeCloseMs = 200;
constexpr int32_t kProcessOnOffLimitMs = 10000;
constexpr int32_t kReadConfigLimitMs = 2000;

} // namespace q1_connect_flow

int32_t CQ1ConnectFlow::StartSearch()
{
    std::string host = ReadAttrText(ids::Cfg_HostIP);
    FireEvent(ids::Evt_ScanRequest, ReadAttrInt(ids::Cfg_ProtocolEdition), 0, nullptr, host.data(),
              static_cast<int32_t>(host.size()));
    d.ForgetConfig();
    Responses().Clear();
    Steps().Restart();
    MarkBusy();
    return 1;
}

int32_t CQ1ConnectFlow::WaitSearch()
{
    StepTracker& steps = Steps();
    if (steps.step.load() > q1_connect_flow::kSearchStep || steps.done.load()) return 0;
    if (static_cast<int32_t>(platform::TicksSince(steps.stepTick.load())) < q1_connect_flow::kSearchLimitMs) return 0;
    steps.step.store(q1_connect_flow::kConfiguredAddressStep);
    steps.stepTick.store(platform::GetTickCount());
    if (CLog* log = Log())
        log->warn("Find device by SN failed! Try to connect using backup remote IP %s",
                  ReadAttrText(ids::Cfg_RemoteIP).c_str());
    Post(q1msg::kMsgConnectConfigured);
    return 1;
}

void CQ1ConnectFlow::FailConnect(int32_t code)
{
    Post(q1msg::kMsgConnectFailed);
    FailTask(code);
    SetDetectorState(ids::Enm_State_Unknown);
}

void CQ1ConnectFlow::SendReadConfig() { d.SendReadConfig(); }

int32_t CQ1ConnectFlow::StartConnect()
{
    CLog* log = Log();
    if (log != nullptr) log->debug("CDetectorQ1::StartConnect ");
    IFpdConnection* connection = LinkConnection();
    int32_t result = fpd::kConnectionFailed; // no connection plug-in
    if (connection != nullptr) {
        drv::ConnectParams params = drv::BuildConnectParams(d.Attribute, nullptr, drv::ConnectExtras::kNone);
        result = connection->Connect(params.Get(), static_cast<IFpdConnDataSink*>(&d));
    }
    if (result != 0) {
        if (log != nullptr)
            log->alarm("Setup UDP connection failed with %s:%d, NetworkCard/IP not match or Port be occupied",
                       ReadAttrText(ids::Cfg_HostIP).c_str(), ReadAttrInt(ids::Cfg_HostPort));
        FailConnect(result);
        return 1;
    }
    CQ1RequestT<kQ1CmdHandshake> handshake;
    SendCmd(handshake);
    platform::Sleep(q1_connect_flow::kAfterHandshakeMs);

    // The panel sends its frames to the address in its user block: a found
    // panel that names another host or port is told this one first.
    DeviceConfigBlock block{};
    if (d.RedirectUserWrite(ReadAttrText(ids::Cfg_HostIP), ReadAttrInt(ids::Cfg_HostPort), block)) {
        CQ1Request_Write write(block);
        SendCmd(write);
        platform::Sleep(q1_connect_flow::kAfterAddressWriteMs);
    }
    Responses().Clear();
    CQ1Request_ResetProcessOnOff processOnOff;
    SendCmd(processOnOff);
    Steps().Restart();
    return 1;
}

// The process switch takes any answer; the user block read only its
// acknowledgement. A time-out fails the connect with 24.
// FailWith(FailConnect), not Fail: a failed connect also posts kMsgConnectFailed and goes Unknown.
const CQ1ConnectFlow::Waits::Wait CQ1ConnectFlow::Waits::kConnect[2]{
    {.name = "Connect", .step = 1, .answer = stepwait::AnswerTo(kQ1CmdProcessControl),
     .limit = stepwait::Exactly(q1_connect_flow::kProcessOnOffLimitMs),
     .silence = {.ops = {stepwait::Done(), stepwait::FailWith(&CQ1ConnectFlow::FailConnect, fpd::kResponseTimeout),
                         stepwait::Write(LogLevel::Warn, "Connecting: Wait ProcessOnOff ACK timeout, total time %d ms",
                                           drv::LogArgs::kLimit)},
                 .result = 0},
     .error = {.ops = {stepwait::Call(&CQ1ConnectFlow::SendReadConfig)}, .result = 0},
     .success = {.ops = {stepwait::Call(&CQ1ConnectFlow::SendReadConfig)}, .result = 0}},
    {.name = "Connect", .step = 2, .answer = stepwait::SuccessTo(kQ1CmdReadConfig),
     .limit = stepwait::Exactly(q1_connect_flow::kReadConfigLimitMs),
     .silence = {.ops = {stepwait::Done(),
                         stepwait::Write(LogLevel::Warn, "Connecting: Wait ReadRAM ACK timeout, total time %d ms",
                                           drv::LogArgs::kLimit),
                         stepwait::FailWith(&CQ1ConnectFlow::FailConnect, fpd::kResponseTimeout)},
                 .result = 0},
     .error = {},
     .success = {.result = kConnectRead}}};

int32_t CQ1ConnectFlow::WaitConnect()
{
    if (StepWaits().Run(*this, Waits::kConnect).result != Waits::kConnectRead) return 0;

    CLog* log = Log();
    const DeviceConfigBlock block = d.ParkedConfigBlock(kQ1CmdReadConfig);
    DeviceConfigRecord panel;
    DecodeDeviceConfig(block, panel);
    if (log != nullptr) {
        log->info("FPD Serial No: %s ", panel.SerialNo.c_str());
        log->info("FPD Frimware: MainVer[%s(build %s)], ReadVerion[%s(build %s)]", panel.MainVersion.c_str(),
                  panel.MasterBuildTime.c_str(), panel.ReadVersion.c_str(), panel.SlaveBuildTime.c_str());
    }
    const std::string configured = ReadAttrText(ids::Cfg_SN);
    if (configured != panel.SerialNo && !boost::algorithm::trim_copy(configured).empty()) {
        if (log != nullptr)
            log->warn("SN not match, backup SN: %s, current SN: %s", configured.c_str(), panel.SerialNo.c_str());
        if (ReadAttrInt(ids::Cfg_AllowMismatchSN) == 0) {
            FailConnect(fpd::kSerialMismatch);
            return 0;
        }
    }
    if (!d.ApplyDetectorConfig(block)) {
        if (log != nullptr) log->warn("Apply detector config parameters failed after connecting");
        FailConnect(fpd::kInvalidParamValue);
        return 0;
    }

    const char* warning = nullptr;
    int32_t result = 0;
    if (IFpdCalibration* calibration = Calibration()) {
        // A configured subset that leads out of the work directory is
        // refused as the plug-in refuses one it cannot take.
        std::string subset;
        result = d.ConfiguredSubset(subset) ? calibration->SetCaliSubset(subset.c_str()) : fpd::kInvalidParamValue;
        if (result != 0) {
            if (log != nullptr) log->alarm("SwitchCaliSubSet failed after connection");
            warning = "SwitchCaliSubSet to default setting failed after connection";
        } else {
            WriteAttrText(ids::Attr_CurrentSubset, subset);
            const int32_t option = ReadAttrInt(ids::Cfg_DefaultCorrectOption);
            result = calibration->SetCorrectOption(option);
            calibration->AbortCalibration();
            if (result == 0) {
                WriteAttrInt(ids::Attr_CurrentCorrectOption, option);
            } else {
                if (log != nullptr) log->alarm("SetCorrectionOption failed after connection");
                warning = "SetCorrectionOption to default setting failed after connection";
            }
        }
    }
    if (warning != nullptr)
        FireEvent(ids::Evt_GeneralError, result, 0, warning);
    SucceedTask();
    MarkReady();
    return 1;
}

int32_t CQ1ConnectFlow::Disconnect()
{
    if (IFpdConnection* connection = LinkConnection()) {
        if (MachineState() == static_cast<int32_t>(q1state::kAcquiring) &&
            AcquisitionType() == q1acq::kTypeContinuous) {
            CQ1RequestT<kQ1CmdStopAcq> stop;
            SendCmd(stop);
            platform::Sleep(q1_connect_flow::kBeforeCloseMs);
        }
        connection->Close();
    }
    SucceedTask();
    SetDetectorState(ids::Enm_State_Unknown);
    return 1;
}

int32_t CQ1ConnectFlow::OnLinkLost()
{
    // The acquisition the link's loss ends does not wait for its frames with
    // the calibration plug-in: given up, as at a stop, so that none reaches
    // the client after the task's end.
    Flows().ImageChannel().GiveUpEarlierFrames();
    // An offset run ends with the link: the plug-in's run with it.
    Flows().Templates().CutOffsetRun();
    if (ReadAttrInt(ids::Attr_CurrentTask) != 0) CancelTask();
    SetDetectorState(ids::Enm_State_Unknown);
    return 1;
}

} // namespace q1
