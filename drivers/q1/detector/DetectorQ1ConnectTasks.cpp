// CDetectorQ1's connection tasks: the broadcast search, the connect with
// its handshake, address update and configuration read, the disconnect and
// the loss of the link. All run on Q1_FSM's thread; a failed connect posts
// message 9 with its task end, which takes the machine back to state 6.
#include <string>

#include <boost/algorithm/string/trim.hpp>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/detector/Q1StepWaits.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/proto/Q1ConfigAnswer.h"
#include "drivers/q1/proto/Q1Requests.h"
#include "drivers/q2/common/Q2ConnectParams.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/Attr.h"
#include "framework/events/FpdEventManager.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace {

/// The wait for the client's answer to the search, in ms.
constexpr int32_t kSearchLimitMs = 3000;
// This pause and the next are slept on the machine's thread, which handles no message meanwhile. A
// connect that also writes the address spends 500 + 3000 = 3500 ms in them.
constexpr uint32_t kAfterHandshakeMs = 500;
constexpr uint32_t kAfterAddressWriteMs = 3000;
constexpr uint32_t kBeforeCloseMs = 200;
constexpr int32_t kProcessOnOffLimitMs = 10000;
constexpr int32_t kReadConfigLimitMs = 2000;
constexpr int32_t kContinuousType = 7;

} // namespace

// Sends nothing to a panel: the search is handed to the client as an event carrying the protocol
// edition and the host address, and WaitSearch then watches the time.
int32_t CDetectorQ1::StartSearch()
{
    std::string host = ReadAttrText(ids::Cfg_HostIP);
    if (CFpdEventManager* events = EventManager.Get())
        events->Fire(ids::Evt_ScanRequest, nullptr, ReadAttrInt(ids::Cfg_ProtocolEdition), 0, host.data(),
                     static_cast<int32_t>(host.size()));
    // A user record read earlier must not steer the address check in StartConnect, which trusts
    // the record only while this flag is set.
    m_configValid.store(false);
    Responses().Clear();
    Steps().Restart();
    SetDetectorState(ids::Enm_State_Busy);
    return 1;
}

int32_t CDetectorQ1::WaitSearch()
{
    StepTracker& steps = Steps();
    // Once the fallback has been taken the step is 2, so later calls stop here and the message is
    // posted once per search.
    if (steps.step.load() > 1 || steps.done.load()) return 0;
    // At 2999 ms the wait goes on; at 3000 ms the fallback is due.
    if (static_cast<int32_t>(platform::TicksSince(steps.stepTick.load())) < kSearchLimitMs) return 0;
    steps.step.store(2);
    steps.stepTick.store(platform::GetTickCount());
    if (CLog* log = Log.Get())
        log->warn("Find device by SN failed! Try to connect using backup remote IP %s",
                  ReadAttrText(ids::Cfg_RemoteIP).c_str());
    // The task stays open: running out of search time is no failure, and the connect goes on with
    // the configured address.
    Post(q1msg::kMsgConnectConfigured);
    return 1;
}

// The common exit of a connect that fails, called from StartConnect, from the time-outs in the
// table and from WaitConnect. The message that moves the machine is posted ahead of the task end.
void CDetectorQ1::FailConnect(int32_t code)
{
    Post(q1msg::kMsgConnectFailed);
    TaskFailed(code);
    SetDetectorState(ids::Enm_State_Unknown);
}

int32_t CDetectorQ1::StartConnect()
{
    CLog* log = Log.Get();
    if (log != nullptr) log->debug("CDetectorQ1::StartConnect ");
    IFpdConnection* connection = LinkConnection();
    int32_t result = fpd::kConnectionFailed; // no connection plug-in
    if (connection != nullptr) {
        q2::Q2ConnectParams params = q2::BuildConnectParams(Attribute, nullptr, q2::ConnectExtras::kNone);
        // The detector passes itself as the sink for the connection's data.
        result = connection->Connect(params.Get(), static_cast<IFpdConnDataSink*>(this));
    }
    if (result != 0) {
        if (log != nullptr)
            log->alarm("Setup UDP connection failed with %s:%d, NetworkCard/IP not match or Port be occupied",
                       ReadAttrText(ids::Cfg_HostIP).c_str(), ReadAttrInt(ids::Cfg_HostPort));
        // The 1 returned below does not mean connected; the failure has been reported here.
        FailConnect(result);
        return 1;
    }
    // The answer to the handshake is not checked. The panel gets a fixed pause instead, and
    // whatever it sent is dropped by the Clear() further down.
    CQ1RequestT<kQ1CmdHandshake> handshake;
    SendCmd(handshake);
    platform::Sleep(kAfterHandshakeMs);

    // The panel sends its frames to the address in its user block: a found
    // panel that names another host or port is told this one first.
    const std::string hostIp = ReadAttrText(ids::Cfg_HostIP);
    const int32_t hostPort = ReadAttrInt(ids::Cfg_HostPort);
    bool writeAddress = false;
    DeviceConfigBlock block{};
    {
        CAutoLock lock(AttrLock());
        // Without a valid record there is nothing to compare, and no address is written. With one,
        // a single difference is enough: a DestPort of 8000 against a Cfg_HostPort of 8001
        // triggers the write even if the addresses agree.
        if (m_configValid.load() &&
            (m_records[kUser].DestIP != hostIp || m_records[kUser].DestPort != hostPort)) {
            // The new address goes into the record to be written, while kUser stays as it was
            // read. The block is encoded as a whole, so the other fields of kUserWrite go out with
            // it.
            m_records[kUserWrite].DestIP = hostIp;
            m_records[kUserWrite].DestPort = hostPort;
            EncodeDeviceConfig(m_records[kUserWrite], m_userBlock);
            block = m_userBlock;
            writeAddress = true;
        }
    }
    if (writeAddress) {
        CQ1Request_Write write(block);
        SendCmd(write);
        platform::Sleep(kAfterAddressWriteMs);
    }
    // Drops the answers to the handshake and the address write, so the wait begins with only what
    // follows the process switch.
    Responses().Clear();
    CQ1Request_ResetProcessOnOff processOnOff;
    SendCmd(processOnOff);
    Steps().Restart();
    return 1;
}

// The process switch takes any answer; the user block read only its
// acknowledgement. A time-out fails the connect with 24.
const CDetectorQ1::StepWaitTable::Wait CDetectorQ1::StepWaitTable::kConnect[2]{
    {"Connect", 1, q2::q2wait::AnswerTo(kQ1CmdProcessControl), q2::q2wait::Exactly(kProcessOnOffLimitMs),
     {{q2::q2wait::Done(), q2::q2wait::FailWith(&CDetectorQ1::FailConnect, fpd::kResponseTimeout),
       q2::q2wait::Write(LogLevel::Warn, "Connecting: Wait ProcessOnOff ACK timeout, total time %d ms",
                         q2::Q2LogArgs::kLimit)},
      0},
     {{q2::q2wait::Call(&CDetectorQ1::SendReadConfig)}, 0},
     {{q2::q2wait::Call(&CDetectorQ1::SendReadConfig)}, 0}},
    {"Connect", 2, q2::q2wait::SuccessTo(kQ1CmdReadConfig), q2::q2wait::Exactly(kReadConfigLimitMs),
     {{q2::q2wait::Done(),
       q2::q2wait::Write(LogLevel::Warn, "Connecting: Wait ReadRAM ACK timeout, total time %d ms",
                         q2::Q2LogArgs::kLimit),
       q2::q2wait::FailWith(&CDetectorQ1::FailConnect, fpd::kResponseTimeout)},
      0},
     {},
     {{}, kConnectRead}}};

int32_t CDetectorQ1::WaitConnect()
{
    // kConnectRead comes only from the second row, once the user block has been acknowledged. With
    // another result the connect is still waiting or has already been ended by FailConnect.
    if (m_stepWaits.Run(*this, StepWaitTable::kConnect).result != StepWaitTable::kConnectRead) return 0;

    CLog* log = Log.Get();
    const DeviceConfigBlock block = ParkedConfigBlock(kQ1CmdReadConfig);
    // Decoded into a local record so that the serial number can be judged before
    // ApplyDetectorConfig; a refused panel leaves the driver's settings as they were.
    DeviceConfigRecord panel;
    DecodeDeviceConfig(block, panel);
    if (log != nullptr) {
        log->info("FPD Serial No: %s ", panel.SerialNo.c_str());
        log->info("FPD Frimware: MainVer[%s(build %s)], ReadVerion[%s(build %s)]", panel.MainVersion.c_str(),
                  panel.MasterBuildTime.c_str(), panel.ReadVersion.c_str(), panel.SlaveBuildTime.c_str());
    }
    const std::string configured = ReadAttrText(ids::Cfg_SN);
    // An empty or blank Cfg_SN accepts any panel. Otherwise a difference is logged, and it ends
    // the connect only while Cfg_AllowMismatchSN is 0.
    if (configured != panel.SerialNo && !boost::algorithm::trim_copy(configured).empty()) {
        if (log != nullptr)
            log->warn("SN not match, backup SN: %s, current SN: %s", configured.c_str(), panel.SerialNo.c_str());
        if (ReadAttrInt(ids::Cfg_AllowMismatchSN) == 0) {
            FailConnect(fpd::kSerialMismatch);
            return 0;
        }
    }
    // Stricter than TakeUserRead, where a block that cannot be applied is just a warning: here it
    // fails the connect.
    if (!ApplyDetectorConfig(block)) {
        if (log != nullptr) log->warn("Apply detector config parameters failed after connecting");
        FailConnect(fpd::kInvalidParamValue);
        return 0;
    }

    // From here on nothing fails the connect. A calibration default that cannot be set is reported
    // as an event, and the task still succeeds.
    const char* warning = nullptr;
    int32_t result = 0;
    if (IFpdCalibration* calibration = Calibration()) {
        const std::string subset = ReadAttrText(ids::Cfg_DefaultSubset);
        result = calibration->SetCaliSubset(subset.c_str());
        if (result != 0) {
            if (log != nullptr) log->alarm("SwitchCaliSubSet failed after connection");
            warning = "SwitchCaliSubSet to default setting failed after connection";
        } else {
            // The current subset and option attributes change only after the plug-in has accepted
            // the value, so they keep telling what is in force.
            if (CAttr* current = Attribute.GetAt(ids::Attr_CurrentSubset)) current->SetString(subset);
            const int32_t option = ReadAttrInt(ids::Cfg_DefaultCorrectOption);
            result = calibration->SetCorrectOption(option);
            // Called whether or not the option was accepted; result still holds the answer of
            // SetCorrectOption.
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
        if (CFpdEventManager* events = EventManager.Get()) events->Fire(ids::Evt_GeneralError, warning, result, 0, nullptr, 0);
    TaskSucceeded();
    SetDetectorState(ids::Enm_State_Ready);
    return 1;
}

int32_t CDetectorQ1::Disconnect()
{
    // Without a connection there is nothing to close, and the task succeeds all the same.
    if (IFpdConnection* connection = LinkConnection()) {
        // Only a running acquisition of type 7 is stopped first. The pause after it gives the stop
        // request time to leave before the link closes.
        if (MachineState() == static_cast<int32_t>(q1state::kAcquiring) && AcquisitionType() == kContinuousType) {
            CQ1RequestT<kQ1CmdStopAcq> stop;
            SendCmd(stop);
            platform::Sleep(kBeforeCloseMs);
        }
        connection->Close();
    }
    TaskSucceeded();
    SetDetectorState(ids::Enm_State_Unknown);
    return 1;
}

int32_t CDetectorQ1::OnLinkLost()
{
    // 0 means that no task is pending, as OnTaskEnd leaves it, so a cancel is reported only when a
    // task was running.
    if (ReadAttrInt(ids::Attr_CurrentTask) != 0) TaskCanceled();
    SetDetectorState(ids::Enm_State_Unknown);
    return 1;
}

// The block starts as zeros and comes back without an error even if no complete answer is parked.
// A caller that must tell the cases apart passes whole, which may be null. The answer is copied,
// not removed.
DeviceConfigBlock CDetectorQ1::ParkedConfigBlock(uint8_t cmd, bool* whole)
{
    CDataBlock copy;
    DeviceConfigBlock block{};
    const bool found = m_link.GetAck(cmd, copy) != 0;
    const bool taken = found && ExtractConfigBlock(copy.Data(), copy.Length(), block);
    if (whole != nullptr) *whole = taken;
    return block;
}

} // namespace q1
