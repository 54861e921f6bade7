// corvo::CDetectorQ2's connection sinks: the client's device answer, the
// command and image channel reports of the connection plug-in, and the
// adoption of a user configuration read from the panel (AfterRead, the
// shared read's steps over this detector's UserReadHost) and of a factory
// configuration's answer (AdoptFactoryAnswer). The sinks run on the
// client's and the plug-in's threads and talk to the machine only through
// posts, attributes and the shared atomics; the adoptions run on the
// machine's thread.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/corvo/flows/connect/CorvoConnectFlow.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/proto/CorvoConfigCodec.h"
#include "drivers/corvo/proto/CorvoRequests.h"
#include "drivers/q2/common/Q2AddressChecks.h"
#include "drivers/q2/common/Q2RomReadBack.h"
#include "drivers/q2/common/Q2UserReadBack.h"
#include "drivers/q2/proto/Q2Response.h"
#include "fpd/FpdDeviceInfo.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/Attr.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"

namespace corvo {

namespace corvosinks {

// Measured against deviceAnswerTick, which OnDeviceFound stamps only when it starts a reconnect.
// The comparison is inclusive: an answer 3000 ms after that stamp is still dropped, one at 3001 ms
// gets through.
constexpr uint32_t kReconnectDebounceMs = 3000;

/// The text of a fixed-size field, up to its first zero or its end.
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    // The explicit length matters when all N characters are in use: the field then has no
    // terminator, and building the string from the pointer alone would read on past the array.
    return std::string(field, strnlen(field, N));
}

/// The factory block of a read answer handed to the detector's records.
class FactoryBlockHost final : public q2::IQ2RomHost {
public:
    // Keeps only a reference, so the detector must outlive the host. AdoptFactoryAnswer builds one
    // on its stack for a single call.
    explicit FactoryBlockHost(CDetectorQ2& detector) : d(detector) {}

    void TakeFactoryBlock(std::span<const uint8_t> block) override
    {
        const FreesyncSubFlowRule rule =
            d.Build().keepsFreesyncSubFlow3 ? FreesyncSubFlowRule::kTwoAndThree : FreesyncSubFlowRule::kTwoOnly;
        // Held over the raw block, the decoded record and its write copy, so a reader under the
        // same lock never sees a new block beside an old record.
        CAutoLock lock(d.AttrLock());
        CorvoPanelRecords& records = d.Records();
        // The length comes from the span, so the block must fit factoryConfigBlock. The decode
        // below reads the whole array rather than the span, and a shorter block would be decoded
        // together with older bytes.
        std::copy(block.begin(), block.end(), records.factoryConfigBlock.begin());
        DecodeDeviceConfig(records.factoryConfigBlock, records.factoryRom, rule);
        records.factoryRomWrite = records.factoryRom;
    }
    CLog* RomLog() override { return d.Log.Get(); }

private:
    CDetectorQ2& d;
};

} // namespace corvosinks

using namespace corvosinks;
using namespace corvostate;

FoundDevice ReadFoundDevice(const FpdDeviceInfo& device)
{
    FoundDevice found;
    found.serial = FieldText(device.serialNumber);
    found.address = FieldText(device.remoteIp);
    found.addressValid = q2::IsValidDottedQuad(found.address);
    // A single non-zero byte makes this false. OnDeviceFound takes a blank configuration as a
    // reason to reconnect even while the attributes still report a connection.
    found.blankConfig =
        std::all_of(std::begin(device.config), std::end(device.config), [](uint8_t b) { return b == 0; });
    return found;
}

// Works in two stages. An answer that passes the product, state and serial checks refreshes the
// address and sets deviceFound; only then is it decided whether the same answer also starts a
// reconnect, so many accepted answers end after the first stage.
void CDetectorQ2::OnDeviceFound(const FpdDeviceInfo* device)
{
    if (IsBeingDestroyed() || MainFsm() == nullptr || device == nullptr) return;
    const int32_t state = MachineState();
    const bool connectDone = m_shared.connectDone.load(std::memory_order_relaxed);
    // Answers are ignored while a disconnect is pending, while the machine is already connecting,
    // resetting or fetching left-over frames, and in kDisconnected as long as connectDone is not
    // set.
    if (device->productNo != ReadAttrInt(ids::Cfg_ProductNo) ||
        m_shared.disconnectPending.load(std::memory_order_relaxed) ||
        (state == static_cast<int32_t>(kDisconnected) && !connectDone) ||
        IsOneOf(static_cast<uint32_t>(state), {kConnecting, kCheckingLeftOverImages, kInitialisingDevice,
                                               kResetWaitingStart, kResetReadingConfig, kFetchingLeftOverFrames,
                                               kWritingWifiSettings}))
        return;
    const FoundDevice found = ReadFoundDevice(*device);
    const std::string& serial = found.serial;
    const std::string configured = ReadAttrText(ids::Cfg_SN);
    // An empty Cfg_SN accepts any serial. With Cfg_SN "A1", a device answering "B2" passes only if
    // Cfg_AllowMismatchSN is 1.
    if (!(serial == configured || configured.empty() || ReadAttrInt(ids::Cfg_AllowMismatchSN) == 1)) return;
    // A malformed address leaves the configured Cfg_RemoteIP as it was, but the device still
    // counts as found.
    if (found.addressValid)
        if (CAttr* attr = Attribute.GetAt(ids::Cfg_RemoteIP)) attr->SetString(found.address);
    m_shared.deviceFound.store(true, std::memory_order_relaxed);

    const int32_t connState = ReadAttrInt(ids::Attr_ConnState);
    bool reconnect = connState == ids::Enm_ConnState_NotConnected || connState == ids::Enm_ConnState_Unknown || State.Get() == ids::Enm_State_Unknown;
    if (!reconnect) {
        // Second route to a reconnect, for a panel that still looks connected. It is stricter than
        // the serial check above: the serial must equal Cfg_SN, so an empty Cfg_SN or an allowed
        // mismatch is not enough here.
        reconnect = serial == configured && found.blankConfig &&
                    IsOneOf(static_cast<uint32_t>(state), {kReady, kGainGeneration, kDefectGeneration});
    }
    // Answers dropped here do not renew the tick, so a steady stream of them cannot keep pushing
    // the reconnect back.
    if (!reconnect || !connectDone ||
        platform::TicksSince(m_shared.deviceAnswerTick.load(std::memory_order_relaxed)) <= kReconnectDebounceMs)
        return;
    const auto mode = m_modes.Current();
    // In offset template mode the offset command is failed whatever Attr_CurrentTask holds; in
    // other modes the current task is failed, with 0 meaning there is none.
    if (mode != nullptr && mode->GetMode() == corvomode::kOffsetTemplate) {
        FailTask(ids::Cmd_OffsetGeneration, fpd::kImageChannelBreak);
        if (CLog* log = Log.Get())
            log->info("CDetectorQ2::Generate offset template task canceled due to connection break!");
    } else if (const int32_t task = ReadAttrInt(ids::Attr_CurrentTask); task != 0) {
        FailTask(task, fpd::kImageChannelBreak);
    }
    if (IFpdConnection* connection = Connection()) connection->AbortAcquire();
    // While this is set, UserReadHost::ComposerDue answers false for the configuration read.
    m_shared.reconnecting.store(true, std::memory_order_relaxed);
    Post(corvomsg::kMsgDeviceAnswerAdopted);
    m_shared.deviceAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    // OnConnectionState sets this flag after announcing the connect task itself. Taking it with
    // exchange uses it up, so one reconnect does not fire the started event twice.
    if (!m_shared.connectPendingReady.exchange(false, std::memory_order_relaxed)) {
        WriteAttrInt(ids::Attr_CurrentTask, ids::Cmd_Connect);
        FireEvent(ids::Evt_TaskStartedByDetector, ids::Cmd_Connect);
    }
    const int32_t detectorState = State.Get();
    if (detectorState != ids::Enm_State_Unknown) {
        if (state == static_cast<int32_t>(kDisconnected)) {
            SetDetectorState(ids::Enm_State_Unknown);
        } else {
            // Busy is never saved. A second reconnect arriving while the detector is already Busy
            // therefore keeps the state stored earlier instead of replacing it with Busy.
            if (detectorState != ids::Enm_State_Busy)
                m_shared.savedDetectorState.store(detectorState, std::memory_order_relaxed);
            SetDetectorState(ids::Enm_State_Busy);
        }
    }
}

// A connected report ends after updating the channel attribute; the reconnect itself is driven by
// OnConnectionState. A break goes on to cancel a running template generation, reset the connection
// attributes and post the broken connection to the machine.
void CDetectorQ2::OnCommandChannelState(bool connected, int32_t /*reserved*/)
{
    if (IsBeingDestroyed()) return;
    CLog* log = Log.Get();
    if (log != nullptr) log->debug("CDetectorQ2::Command Channel %s...", connected ? "Connected" : "Break");
    const int32_t state = MachineState();
    bool deferred = false;
    // A break during reception leaves a mark. A connected report that arrives while the machine is
    // still in kReceivingImage finds the mark and raises acqRecovered; without the mark it raises
    // nothing.
    if (state == static_cast<int32_t>(kReceivingImage)) {
        if (!connected) {
            if (log != nullptr) log->info("CDetectorQ2::Acquiring state occur connection break!...");
            m_shared.commandChannelBreakDeferred.store(true, std::memory_order_relaxed);
            deferred = true;
        } else if (m_shared.commandChannelBreakDeferred.load(std::memory_order_relaxed)) {
            if (log != nullptr) log->info("CDetectorQ2::Acquiring state recover connection...");
            m_shared.acqRecovered.store(true, std::memory_order_relaxed);
        }
    }
    // Only breaks are filtered. In a state outside this list, such as kFetchingLeftOverFrames, the
    // break is logged and dropped before Attr_ConnState_CmdCh is written, so the attribute keeps
    // its old value.
    if (!deferred && !connected &&
        !IsOneOf(static_cast<uint32_t>(state),
                 {kReady, kDisconnected, kConnecting, kCheckingLeftOverImages, kInitialisingDevice, kReceivingImage,
                  kAcquisitionFailed, kOffsetStarting, kOffsetCapture, kGainGeneration, kDefectGeneration,
                  kResetWaitingStart, kDownloadAcknowledged, kSleeping, kUploadingHistorical,
                  kPanelBuildingPreOffset, kEnablingOutExp})) {
        if (log != nullptr) log->info("CDetectorQ2::Command channel changing. %d", state);
        return;
    }
    WriteAttrInt(ids::Attr_ConnState_CmdCh, connected ? 1 : 0);
    if (connected) return;
    // OnConnectionState reads this on the next reconnect and then sends the orphan image check.
    // The lag and defect branches below clear it again.
    if (state != static_cast<int32_t>(kResetWaitingStart) && state != static_cast<int32_t>(kResetReadingConfig))
        m_shared.orphanCheckPending.store(true, std::memory_order_relaxed);
    // The order counts: index 2 is used below for the defect case, and the whole array goes to
    // CancelGenerationOnBreak.
    static const char* const kTexts[3] = {
        "CDetectorQ2::Generate offset template task canceled due to connection break!...",
        "CDetectorQ2::Gain calibration task canceled due to connection break!...",
        "CDetectorQ2::Defect calibration task canceled due to connection break!...",
    };
    const auto mode = m_modes.Current();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    bool cancelled = true;
    // Lag and defect templates run as transactions and are ended here. Other kinds go to the
    // connect flow, whose answer decides whether the plain mode is installed; for these two it
    // always is.
    if (kind == corvomode::kLagTemplate) {
        FireEvent(ids::Evt_TransactionAborted, 1, fpd::kImageChannelBreak);
        if (log != nullptr) log->info("CDetectorQ2::Lag calibration task canceled due to connection break!...");
        m_shared.orphanCheckPending.store(false, std::memory_order_relaxed);
        WriteAttrInt(ids::Attr_CurrentTransaction, 0);
    } else if (kind == corvomode::kDefectTemplateToo) {
        FireEvent(ids::Evt_TransactionAborted, 2, fpd::kImageChannelBreak);
        if (log != nullptr) log->info("%s", kTexts[2]);
        m_shared.orphanCheckPending.store(false, std::memory_order_relaxed);
        WriteAttrInt(ids::Attr_CurrentTransaction, 0);
    } else {
        cancelled = Flows().Connect().CancelGenerationOnBreak(kTexts);
    }
    if (cancelled) InstallPlainMode();
    // A connect task announced before this break no longer counts, so the next reconnect in
    // OnDeviceFound has to announce its own.
    m_shared.connectPendingReady.store(false, std::memory_order_relaxed);
    SetDetectorState(ids::Enm_State_Unknown);
    WriteAttrInt(ids::Attr_ConnState, 0);
    Post(corvomsg::kMsgConnectionBroken);
}

// Publishes the image channel state, then acts on changes only: a break fails the background task
// and tells the machine, while a return from not connected to OK starts a reconnect.
void CDetectorQ2::OnConnectionState(int32_t reported, int32_t /*reserved*/)
{
    if (IsBeingDestroyed()) return;
    CLog* log = Log.Get();
    if (m_build.handlesImageBreakWhileReceiving && log != nullptr)
        log->debug("CDetectorQ2::Image Channel %s...", reported == FpdConnState_OK ? "Connected" : "Break");
    const int32_t state = MachineState();
    // Only FpdConnState_NotConnected is filtered by state; FpdConnState_HardwareBreak is handled
    // in every state. During kReceivingImage the report passes only on builds with
    // handlesImageBreakWhileReceiving.
    if (reported == FpdConnState_NotConnected &&
        !IsOneOf(static_cast<uint32_t>(state),
                 {kReady, kDisconnected, kConnecting, kCheckingLeftOverImages, kInitialisingDevice, kOffsetStarting,
                  kOffsetCapture, kGainGeneration, kDefectGeneration, kResetWaitingStart, kDownloadAcknowledged,
                  kSleeping, kUploadingHistorical, kPanelBuildingPreOffset, kEnablingOutExp}) &&
        !(m_build.handlesImageBreakWhileReceiving && state == static_cast<int32_t>(kReceivingImage))) {
        if (log != nullptr) log->info("DetectorQ2::Image channel changing. %d", state);
        return;
    }
    // Must be read before the write below, because the duplicate and reconnect tests compare
    // against it.
    const int32_t previous = ReadAttrInt(ids::Attr_ConnState_ImgCh);
    WriteAttrInt(ids::Attr_ConnState_ImgCh, reported);
    // The condition groups as (command channel up or reported below LowRate). With the command
    // channel down, a reported LowRate is published as NotConnected; with it up, LowRate is
    // published as it is.
    WriteAttrInt(ids::Attr_ConnState,
                 ReadAttrInt(ids::Attr_ConnState_CmdCh) != 0 || reported < FpdConnState_LowRate ? reported : FpdConnState_NotConnected);
    if (reported == previous) return;
    if (reported == FpdConnState_HardwareBreak || reported == FpdConnState_NotConnected) {
        const int32_t task = ReadAttrInt(ids::Attr_CurrentTask);
        // The task is failed only when a background command is also running; otherwise it is left
        // untouched here.
        if (m_shared.backgroundCommand.load(std::memory_order_relaxed) != 0 && task != 0)
            FailTask(task, fpd::kImageChannelBreak);
        m_shared.connectPendingReady.store(false, std::memory_order_relaxed);
        if (log != nullptr) log->alarm("CDetectorQ2::Device is break!");
        SetDetectorState(ids::Enm_State_Unknown);
        WriteAttrInt(ids::Attr_ConnState, 0);
        Post(corvomsg::kMsgConnectionBroken);
        return;
    }
    // Other changes to OK, for example from LowRate or HardwareBreak, have updated the attributes
    // above and need nothing more.
    if (reported != FpdConnState_OK || previous != FpdConnState_NotConnected) return;
    if (log != nullptr) log->info("CDetectorQ2::Device reconnect, state:%d", state);
    // A connect is already under way in these two states, so no second one is announced.
    if (state == static_cast<int32_t>(kConnecting) || state == static_cast<int32_t>(kInitialisingDevice)) return;
    ResetAckState();
    // The exchange makes the release happen once per request. This path returns without announcing
    // a connect task or setting connectPendingReady.
    if (m_shared.releaseBeforeReconnect.exchange(false, std::memory_order_relaxed)) {
        if (log != nullptr) log->debug("CDetectorQ2::Release Control before re-connect");
        Post(corvomsg::kMsgConnectionBroken);
        q2::CQ2RequestT<q2::Q2CMD_CONTROL_RELEASE> release;
        SendCmd(release);
        if (IFpdConnection* connection = Connection()) connection->AbortAcquire();
        return;
    }
    if (state == static_cast<int32_t>(kDisconnected)) return;
    WriteAttrInt(ids::Attr_CurrentTask, ids::Cmd_Connect);
    FireEvent(ids::Evt_TaskStartedByDetector, ids::Cmd_Connect);
    if (m_shared.orphanCheckPending.load(std::memory_order_relaxed)) {
        CQ2Request_OrphanImageCheck check;
        SendCmd(check);
    }
    // Tells OnDeviceFound that the connect task and its started event are already out.
    m_shared.connectPendingReady.store(true, std::memory_order_relaxed);
}

// The host lives only for this call and carries the block, the decoded record and the old trigger
// mode from step to step. reapply is used only in ClearSoftwareOption.
int32_t CDetectorQ2::AfterRead(const uint8_t* frame, uint32_t length, bool reapply)
{
    // Only a whole block is adopted: a shorter answer would leave the last
    // block's bytes in the tail.
    UserReadHost host(*this, reapply);
    return q2::AfterRead(host, q2::CQ2Response(frame, length),
                         {.logShortBlock = false, .failureLevel = LogLevel::Warn});
}

void CDetectorQ2::UserReadHost::TakeBlock(std::span<const uint8_t> block)
{
    // Goes into the host's own buffer; the detector's records stay unchanged until DecodeBlock.
    std::copy(block.begin(), block.end(), m_block.begin());
}

// Decodes into the host without the lock, then publishes raw block and record together under it.
// The returned reference is valid only as long as the host.
const q2::Q2DeviceConfigRecordBase& CDetectorQ2::UserReadHost::DecodeBlock()
{
    DecodeDeviceConfig(m_block, m_decoded,
                       m_detector.m_build.keepsFreesyncSubFlow3 ? FreesyncSubFlowRule::kTwoAndThree
                                                                : FreesyncSubFlowRule::kTwoOnly);
    CAutoLock lock(m_detector.AttrLock());
    CorvoPanelRecords& records = m_detector.m_records;
    // Must be taken before userRom is overwritten: AdoptModes compares it with the new value to
    // detect a trigger change.
    m_oldTrigger = records.userRom.TriggerMode;
    records.userConfigBlock = m_block;
    records.userRom = m_decoded;
    return m_decoded;
}

int32_t CDetectorQ2::UserReadHost::CheckRecord() { return fpd::kOk; }

void CDetectorQ2::UserReadHost::AdoptRecord()
{
    {
        // The user record also becomes the factory record and both write copies, while the raw
        // factoryConfigBlock is left alone. The inner scope releases the lock before the serial
        // attribute is set.
        CAutoLock lock(m_detector.AttrLock());
        CorvoPanelRecords& records = m_detector.m_records;
        records.userRomWrite = m_decoded;
        records.factoryRom = m_decoded;
        records.factoryRomWrite = m_decoded;
    }
    if (CAttr* attr = m_detector.Attribute.GetAt(ids::Cfg_SN)) attr->SetString(m_decoded.SerialNo);
}

// Copies the size attributes into the shared atomics, so the attributes must already hold the new
// values when this step runs.
void CDetectorQ2::UserReadHost::TakeImageSizes()
{
    m_detector.m_shared.imageWidth.store(m_detector.ReadAttrInt(ids::Attr_Width), std::memory_order_relaxed);
    m_detector.m_shared.imageHeight.store(m_detector.ReadAttrInt(ids::Attr_Height), std::memory_order_relaxed);
}

bool CDetectorQ2::UserReadHost::ComposerDue()
{
    return !m_detector.m_shared.reconnecting.load(std::memory_order_relaxed);
}

bool CDetectorQ2::UserReadHost::InitImgComposer()
{
    // The result of this first call is not looked at; only the second decides success.
    m_detector.InitPrevImgComposer();
    return m_detector.InitImgComposer();
}

// A changed trigger mode aborts a template generation in progress, since its frames would span two
// modes. With an unchanged trigger the template mode stays installed, and outside template modes
// the plain mode is installed afresh.
int32_t CDetectorQ2::UserReadHost::AdoptModes(int32_t /*configuredProduct*/)
{
    CLog* log = m_detector.Log.Get();
    const auto mode = m_detector.m_modes.Current();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    const bool triggerChanged = m_oldTrigger != m_decoded.TriggerMode;
    if (kind == corvomode::kOffsetTemplate && triggerChanged) {
        if (log != nullptr) log->warn("Trigger Mode changed during calibration process, abort create offset");
        m_detector.m_shared.abortPending.store(true, std::memory_order_relaxed);
    } else if (kind >= corvomode::kGainTemplate && kind <= corvomode::kLagTemplate && triggerChanged) {
        if (log != nullptr) log->warn("Trigger Mode changed during calibration process, abort calibration");
        // Unlike the offset case, which only raises abortPending, this branch ends the plug-in's
        // generation and posts the abort itself, so the flag is cleared.
        m_detector.m_shared.abortPending.store(false, std::memory_order_relaxed);
        if (IFpdCalibration* calibration = m_detector.CalibrationPlugin()) calibration->FinishGenerationProcess();
        m_detector.Post(corvomsg::kMsgAbortCalibration);
    } else if (kind < corvomode::kOffsetTemplate || kind > corvomode::kLagTemplate) {
        m_detector.InstallPlainMode();
        const int32_t option = m_detector.ReadAttrInt(ids::Attr_CurrentCorrectOption);
        // The upper 16 bits, read as signed. 0x00020001 gives 2 and is cleared on a trigger
        // change; 0x00000001 gives 0 and 0x80000000 a negative value, and both are left as they
        // are.
        const int16_t software = static_cast<int16_t>(static_cast<uint32_t>(option) >> 16);
        if (software > 0 && triggerChanged) return ClearSoftwareOption(option);
    }
    return fpd::kOk;
}

// Switches correction off and, only when reapply was asked for, sets the software half again after
// a pause. Without reapply the option stays at 0.
int32_t CDetectorQ2::UserReadHost::ClearSoftwareOption(int32_t option)
{
    CLog* log = m_detector.Log.Get();
    m_detector.SetCorrectOption(0);
    m_detector.PauseOnMachine(100);
    if (!m_reapply) return fpd::kOk;
    // The lower half is masked off: 0x00020005 is reapplied as 0x00020000. If that fails, both the
    // attribute and the option go back to 0 and the caller gets a non-zero result.
    if (m_detector.SetCorrectOption(static_cast<int32_t>(static_cast<uint32_t>(option) & 0xFFFF0000u)) != 0) {
        m_detector.WriteAttrInt(ids::Attr_CurrentCorrectOption, 0);
        m_detector.SetCorrectOption(0);
        if (log != nullptr) log->warn("CDetectorQ2::switch corrction template failed");
        return 14;
    }
    if (log != nullptr) log->debug("CDetectorQ2::Reload CorrectionOption:0x%x", option);
    return fpd::kOk;
}

// The records are filled through FactoryBlockHost::TakeFactoryBlock, under the attribute lock. No
// modes or attributes are adopted by the host on this path, unlike AfterRead.
void CDetectorQ2::AdoptFactoryAnswer(const q2::CQ2Response& answer)
{
    FactoryBlockHost host(*this);
    q2::AfterReadRom(host, answer);
}

} // namespace corvo
