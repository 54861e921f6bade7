// corvo::CDetectorQ2's connection sinks: the client's device answer, the
// command and image channel reports of the connection plug-in, and the
// adoption of a user configuration read from the panel (AfterRead) and of a
// factory configuration's answer (AdoptFactoryAnswer). The sinks run on the
// client's and the plug-in's threads and talk to the machine only through
// posts, attributes and the shared atomics; the adoptions run on the
// machine's thread.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/detector/CorvoModeKinds.h"
#include "drivers/corvo/flows/connect/CorvoConnectFlow.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/proto/CorvoConfigCodec.h"
#include "drivers/corvo/proto/CorvoRequests.h"
#include "drivers/q2/common/Q2AddressChecks.h"
#include "drivers/q2/common/Q2ConnectMismatch.h"
#include "drivers/q2/common/Q2RomReadBack.h"
#include "drivers/q2/proto/Q2Response.h"
#include "fpd/FpdDeviceInfo.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdConnection.h"
#include "framework/attributes/Attr.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"

namespace corvo {

namespace corvosinks {

constexpr uint32_t kReconnectDebounceMs = 3000;

/// The text of a fixed-size field, up to its first zero or its end.
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

/// The factory block of a read answer handed to the detector's records.
class FactoryBlockHost final : public q2::IQ2RomHost {
public:
    explicit FactoryBlockHost(CDetectorQ2& detector) : d(detector) {}

    void TakeFactoryBlock(std::span<const uint8_t> block) override
    {
        const FreesyncSubFlowRule rule =
            d.Build().keepsFreesyncSubFlow3 ? FreesyncSubFlowRule::kTwoAndThree : FreesyncSubFlowRule::kTwoOnly;
        CAutoLock lock(d.AttrLock());
        CorvoPanelRecords& records = d.Records();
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
    found.blankConfig =
        std::all_of(std::begin(device.config), std::end(device.config), [](uint8_t b) { return b == 0; });
    return found;
}

void CDetectorQ2::OnDeviceFound(const FpdDeviceInfo* device)
{
    if (IsBeingDestroyed() || MainFsm() == nullptr || device == nullptr) return;
    const int32_t state = MachineState();
    const bool connectDone = m_shared.connectDone.load(std::memory_order_relaxed);
    if (device->productNo != ReadAttrInt(ids::Cfg_ProductNo) ||
        m_shared.currentCommand.load(std::memory_order_relaxed) == ids::Cmd_Disconnect ||
        (state == static_cast<int32_t>(kDisconnected) && !connectDone) ||
        IsOneOf(static_cast<uint32_t>(state), {kConnecting, kCheckingLeftOverImages, kInitialisingDevice,
                                               kResetWaitingStart, kResetReadingConfig, kFetchingLeftOverFrames,
                                               kWritingWifiSettings}))
        return;
    const FoundDevice found = ReadFoundDevice(*device);
    const std::string& serial = found.serial;
    const std::string configured = ReadAttrText(ids::Cfg_SN);
    if (!(serial == configured || configured.empty() || ReadAttrInt(ids::Cfg_AllowMismatchSN) == 1)) return;
    if (found.addressValid)
        if (CAttr* attr = Attribute.GetAt(ids::Cfg_RemoteIP)) attr->SetString(found.address);
    m_shared.deviceFound.store(true, std::memory_order_relaxed);

    const int32_t connState = ReadAttrInt(ids::Attr_ConnState);
    bool reconnect = connState == ids::Enm_ConnState_NotConnected || connState == ids::Enm_ConnState_Unknown || State.Get() == ids::Enm_State_Unknown;
    if (!reconnect) {
        reconnect = serial == configured && found.blankConfig &&
                    IsOneOf(static_cast<uint32_t>(state), {kReady, kGainGeneration, kDefectGeneration});
    }
    if (!reconnect || !connectDone ||
        platform::TicksSince(m_shared.deviceAnswerTick.load(std::memory_order_relaxed)) <= kReconnectDebounceMs)
        return;
    const auto mode = m_modes.Current();
    if (mode != nullptr && mode->GetMode() == corvomode::kOffsetTemplate) {
        FailTask(ids::Cmd_OffsetGeneration, fpd::kImageChannelBreak);
        if (CLog* log = Log.Get())
            log->info("CDetectorQ2::Generate offset template task canceled due to connection break!");
    } else if (const int32_t task = ReadAttrInt(ids::Attr_CurrentTask); task != 0) {
        FailTask(task, fpd::kImageChannelBreak);
    }
    if (IFpdConnection* connection = Connection()) connection->AbortAcquire();
    m_shared.reconnecting.store(true, std::memory_order_relaxed);
    Post(corvomsg::kMsgDeviceAnswerAdopted);
    m_shared.deviceAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    if (!m_shared.connectPendingReady.exchange(false, std::memory_order_relaxed)) {
        WriteAttrInt(ids::Attr_CurrentTask, ids::Cmd_Connect);
        FireEvent(ids::Evt_TaskStartedByDetector, ids::Cmd_Connect);
    }
    const int32_t detectorState = State.Get();
    if (detectorState != ids::Enm_State_Unknown) {
        if (state == static_cast<int32_t>(kDisconnected)) {
            SetDetectorState(ids::Enm_State_Unknown);
        } else {
            if (detectorState != ids::Enm_State_Busy)
                m_shared.savedDetectorState.store(detectorState, std::memory_order_relaxed);
            SetDetectorState(ids::Enm_State_Busy);
        }
    }
}

void CDetectorQ2::OnCommandChannelState(bool connected, int32_t /*reserved*/)
{
    if (IsBeingDestroyed()) return;
    CLog* log = Log.Get();
    if (log != nullptr) log->debug("CDetectorQ2::Command Channel %s...", connected ? "Connected" : "Break");
    const int32_t state = MachineState();
    bool deferred = false;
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
    if (state != static_cast<int32_t>(kResetWaitingStart) && state != static_cast<int32_t>(kResetReadingConfig))
        m_shared.orphanCheckPending.store(true, std::memory_order_relaxed);
    static const char* const kTexts[3] = {
        "CDetectorQ2::Generate offset template task canceled due to connection break!...",
        "CDetectorQ2::Gain calibration task canceled due to connection break!...",
        "CDetectorQ2::Defect calibration task canceled due to connection break!...",
    };
    const auto mode = m_modes.Current();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    bool cancelled = true;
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
    m_shared.connectPendingReady.store(false, std::memory_order_relaxed);
    SetDetectorState(ids::Enm_State_Unknown);
    WriteAttrInt(ids::Attr_ConnState, 0);
    Post(corvomsg::kMsgConnectionBroken);
}

void CDetectorQ2::OnConnectionState(int32_t reported, int32_t /*reserved*/)
{
    if (IsBeingDestroyed()) return;
    CLog* log = Log.Get();
    if (m_build.handlesImageBreakWhileReceiving && log != nullptr)
        log->debug("CDetectorQ2::Image Channel %s...", reported == FpdConnState_OK ? "Connected" : "Break");
    const int32_t state = MachineState();
    if (reported == FpdConnState_NotConnected &&
        !IsOneOf(static_cast<uint32_t>(state),
                 {kReady, kDisconnected, kConnecting, kCheckingLeftOverImages, kInitialisingDevice, kOffsetStarting,
                  kOffsetCapture, kGainGeneration, kDefectGeneration, kResetWaitingStart, kDownloadAcknowledged,
                  kSleeping, kUploadingHistorical, kPanelBuildingPreOffset, kEnablingOutExp}) &&
        !(m_build.handlesImageBreakWhileReceiving && state == static_cast<int32_t>(kReceivingImage))) {
        if (log != nullptr) log->info("DetectorQ2::Image channel changing. %d", state);
        return;
    }
    const int32_t previous = ReadAttrInt(ids::Attr_ConnState_ImgCh);
    WriteAttrInt(ids::Attr_ConnState_ImgCh, reported);
    WriteAttrInt(ids::Attr_ConnState,
                 ReadAttrInt(ids::Attr_ConnState_CmdCh) != 0 || reported < FpdConnState_LowRate ? reported : FpdConnState_NotConnected);
    if (reported == previous) return;
    if (reported == FpdConnState_HardwareBreak || reported == FpdConnState_NotConnected) {
        const int32_t task = ReadAttrInt(ids::Attr_CurrentTask);
        if (m_shared.backgroundCommand.load(std::memory_order_relaxed) != 0 && task != 0)
            FailTask(task, fpd::kImageChannelBreak);
        m_shared.connectPendingReady.store(false, std::memory_order_relaxed);
        if (log != nullptr) log->alarm("CDetectorQ2::Device is break!");
        SetDetectorState(ids::Enm_State_Unknown);
        WriteAttrInt(ids::Attr_ConnState, 0);
        Post(corvomsg::kMsgConnectionBroken);
        return;
    }
    if (reported != FpdConnState_OK || previous != FpdConnState_NotConnected) return;
    if (log != nullptr) log->info("CDetectorQ2::Device reconnect, state:%d", state);
    if (state == static_cast<int32_t>(kConnecting) || state == static_cast<int32_t>(kInitialisingDevice)) return;
    ResetAckState();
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
    m_shared.connectPendingReady.store(true, std::memory_order_relaxed);
}

int32_t CDetectorQ2::AfterRead(const uint8_t* frame, uint32_t length, bool reapply)
{
    // Unlike Brisa's: composer built unless reconnecting, a trigger change clears and may reapply the software option.
    CLog* log = Log.Get();
    const q2::CQ2Response response(frame, length);
    // Only a whole block is adopted: a shorter answer would leave the last
    // block's bytes in the tail.
    const uint8_t* payload = response.Byte12();
    if (payload == nullptr || response.PayloadLength() < q2::kDeviceConfigBlockSize ||
        length < 12u + q2::kDeviceConfigBlockSize)
        return fpd::kInvalidParamValue;
    q2::DeviceConfigBlock block{};
    std::memcpy(block.data(), payload, block.size());
    const int32_t blockProduct = block[0] | (block[1] << 8);
    const int32_t productNo = ReadAttrInt(ids::Cfg_ProductNo);
    if (productNo != 0 && productNo != blockProduct) {
        if (log != nullptr) log->warn("CDetectorQ2::Compare ProductNo failed, error product number");
        q2::LogConnectMismatch(log, q2::Q2ConnectItem::kProductNumber, std::to_string(productNo),
                               std::to_string(blockProduct));
        return fpd::kProductMismatch;
    }
    DeviceConfigRecord record;
    DecodeDeviceConfig(block, record,
                       m_build.keepsFreesyncSubFlow3 ? FreesyncSubFlowRule::kTwoAndThree : FreesyncSubFlowRule::kTwoOnly);
    int32_t oldTrigger = 0;
    {
        CAutoLock lock(AttrLock());
        oldTrigger = m_records.userRom.TriggerMode;
        m_records.userConfigBlock = block;
        m_records.userRom = record;
    }
    const std::string configuredSn = ReadAttrText(ids::Cfg_SN);
    if ((ReadAttrInt(ids::Cfg_AllowMismatchSN) == 0 || m_shared.reconnecting.load(std::memory_order_relaxed)) &&
        !configuredSn.empty() && record.SerialNo != configuredSn) {
        if (log != nullptr) log->warn("CDetectorQ2::Compare ProductSN failed, error product SN");
        q2::LogConnectMismatch(log, q2::Q2ConnectItem::kSerialNumber, configuredSn, record.SerialNo);
        return fpd::kProductMismatch;
    }
    {
        CAutoLock lock(AttrLock());
        m_records.userRomWrite = record;
        m_records.factoryRom = record;
        m_records.factoryRomWrite = record;
    }
    if (CAttr* attr = Attribute.GetAt(ids::Cfg_SN)) attr->SetString(record.SerialNo);
    if (!InitProductInfo(record.ProductNo)) {
        if (log != nullptr) log->warn("CDetectorQ2::InitProductInfo failed, error product number");
        return fpd::kPacketCheckFailed; // an unknown product number reads as a block that fails its check
    }
    if (!InitActualSizeAttr(record.ProductNo, record.BinningMode, record.ZoomMode)) {
        if (log != nullptr) log->warn("CDetectorQ2::InitActualSizeAttr failed, Zoom mode may be incorrect");
        return fpd::kInvalidParamValue;
    }
    m_shared.imageWidth.store(ReadAttrInt(ids::Attr_Width), std::memory_order_relaxed);
    m_shared.imageHeight.store(ReadAttrInt(ids::Attr_Height), std::memory_order_relaxed);
    if (!m_shared.reconnecting.load(std::memory_order_relaxed)) {
        InitPrevImgComposer();
        if (!InitImgComposer()) {
            if (log != nullptr)
                log->warn("CDetectorQ2::InitImgComposer failed, error product number or binning zoom set");
            return fpd::kInvalidParamValue;
        }
        if (!InitCalibrationObj()) {
            if (log != nullptr)
                log->warn("CDetectorQ2::InitCalibrationObj failed, error product number or binning zoom set");
            return fpd::kInvalidParamValue;
        }
    }
    const auto mode = m_modes.Current();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    const bool triggerChanged = oldTrigger != record.TriggerMode;
    if (kind == corvomode::kOffsetTemplate && triggerChanged) {
        if (log != nullptr) log->warn("Trigger Mode changed during calibration process, abort create offset");
        m_shared.abortPending.store(true, std::memory_order_relaxed);
    } else if (kind >= corvomode::kGainTemplate && kind <= corvomode::kLagTemplate && triggerChanged) {
        if (log != nullptr) log->warn("Trigger Mode changed during calibration process, abort calibration");
        m_shared.abortPending.store(false, std::memory_order_relaxed);
        if (IFpdCalibration* calibration = CalibrationPlugin()) calibration->FinishGenerationProcess();
        Post(corvomsg::kMsgAbortCalibration);
    } else if (kind < corvomode::kOffsetTemplate || kind > corvomode::kLagTemplate) {
        InstallPlainMode();
        const int32_t option = ReadAttrInt(ids::Attr_CurrentCorrectOption);
        const int16_t software = static_cast<int16_t>(static_cast<uint32_t>(option) >> 16);
        if (software > 0 && triggerChanged) {
            SetCorrectOption(0);
            PauseOnMachine(100);
            if (reapply) {
                if (SetCorrectOption(static_cast<int32_t>(static_cast<uint32_t>(option) & 0xFFFF0000u)) != 0) {
                    WriteAttrInt(ids::Attr_CurrentCorrectOption, 0);
                    SetCorrectOption(0);
                    if (log != nullptr) log->warn("CDetectorQ2::switch corrction template failed");
                    return 14;
                }
                if (log != nullptr) log->debug("CDetectorQ2::Reload CorrectionOption:0x%x", option);
            }
        }
    }
    if (log != nullptr) log->debug("CDetectorQ2::AfterRead: return config data");
    return 0;
}

void CDetectorQ2::AdoptFactoryAnswer(const q2::CQ2Response& answer)
{
    FactoryBlockHost host(*this);
    q2::AfterReadRom(host, answer);
}

} // namespace corvo
