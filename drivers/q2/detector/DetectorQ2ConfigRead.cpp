// What CDetectorQ2 does with a configuration block the panel sent: the user
// configuration (AfterRead) and the factory configuration (AfterReadRom and
// the decoding of its answer), the image geometry and the calibration
// plug-in's one-time initialisation that follow from it, and the log report
// of the acquisition settings.
//
// Threads: Q2_FSM's (the waiting action that matched the answer). The
// records are written under the attribute lock, so a client's GetAttr or
// SetAttr of a bound attribute never sees a half-decoded record.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdEnumManager.h"
#include "drivers/q2/common/Q2ConnectMismatch.h"
#include "drivers/q2/common/Q2RomReadBack.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2ConnectIds.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/detector/Q2ProductFamilies.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "drivers/q2/modes/NormalAcquire.h"
#include "fpd/IFpdCalibration.h"
#include "framework/util/Lock.h"
#include "framework/util/OneOf.h"
#include "platform/log/Log.h"

namespace q2 {

using namespace q2conn;

int32_t CDetectorQ2::AfterRead(const CQ2Response& response, bool keepCorrection, bool hwOffsetOnly)
{
    // Unlike Corvo's: checks continuous exposure, composer built after a disconnect, trigger change clears the option.
    CLog* log = Log.Get();
    // An answer too short for a block changes nothing.
    const std::span<const uint8_t> bytes = Q2ConfigBlockOf(response);
    if (bytes.empty()) {
        if (log != nullptr) log->warn("CDetectorQ2::AfterRead: configuration block too short");
        return fpd::kInvalidParamValue;
    }
    std::memcpy(m_records.configBlock.data(), bytes.data(), kDeviceConfigBlockSize);

    // The block's product must be the configured one.
    const int32_t configuredProduct = ReadAttrInt(ids::Cfg_ProductNo);
    const int32_t blockProduct = DeviceConfigProductNo(m_records.configBlock);
    if (configuredProduct != 0 && configuredProduct != blockProduct) {
        if (log != nullptr) log->warn("CDetectorQ2::Compare ProductNo failed, error product number");
        LogConnectMismatch(log, Q2ConnectItem::kProductNumber, std::to_string(configuredProduct),
                           std::to_string(blockProduct));
        return fpd::kProductMismatch;
    }

    // The block decoded as the user configuration; the trigger and exposure
    // modes it replaces are kept for the checks below.
    const int32_t oldTrigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
    const int32_t oldExpMode = ReadAttrInt(ids::Attr_UROM_ExpMode);
    DeviceConfigRecord decoded;
    {
        CAutoLock lock(AttrLock());
        DecodeDeviceConfig(m_records.configBlock, m_records.userRom);
        decoded = m_records.userRom;
    }

    // The serial number must be the configured one, unless a mismatch is
    // allowed and no reconnect is pending.
    if (ReadAttrInt(ids::Cfg_AllowMismatchSN) == 0 || m_shared.reconnecting.load(std::memory_order_relaxed)) {
        const std::string configuredSerial = ReadAttrText(ids::Cfg_SN);
        if (!configuredSerial.empty() && configuredSerial != decoded.SerialNo) {
            if (log != nullptr) log->debug("CDetectorQ2::Compare ProductSN failed, error product SN");
            LogConnectMismatch(log, Q2ConnectItem::kSerialNumber, configuredSerial, decoded.SerialNo);
            return fpd::kProductMismatch;
        }
    }

    // Continuous exposure only on the products that have it.
    if (decoded.ExpMode == ids::Enm_ExpMode_Continous && !InFamily(Q2Family::kContinuousExposure, decoded.ProductNo)) {
        if (log != nullptr) log->debug("CDetectorQ2::ExpMode Continous and ProductType is support NDT mode");
        return fpd::kInvalidParamValue;
    }

    // The block becomes the factory record, the ROM snapshot and the write
    // copies (of these only the offset type for a hardware offset change).
    WriteAttrText(ids::Cfg_SN, decoded.SerialNo);
    {
        CAutoLock lock(AttrLock());
        m_records.factoryRom = decoded;
        m_records.romSnapshot = decoded;
        if (hwOffsetOnly) {
            m_records.userRomW.HWOffsetType = decoded.HWOffsetType;
            m_records.factoryRomW.HWOffsetType = decoded.HWOffsetType;
        } else {
            m_records.userRomW = decoded;
            m_records.factoryRomW = decoded;
        }
    }

    // The product's information, then its image sizes by binning and zoom,
    // and the preview's.
    if (!InitProductInfo(decoded.ProductNo)) {
        if (log != nullptr) log->debug("CDetectorQ2::InitProductInfo failed, error product number");
        return fpd::kPacketCheckFailed;
    }
    if (!InitActualSizeAttr(decoded.ProductNo, decoded.BinningMode, decoded.ZoomMode)) {
        if (log != nullptr) log->debug("CDetectorQ2::InitActualSizeAttr failed, Zoom mode may be incorrect");
        return fpd::kInvalidParamValue;
    }
    const int32_t divisor = std::max(1, m_shared.previewDivisor.load(std::memory_order_relaxed));
    WriteAttrInt(ids::Attr_PrevImg_Width, ReadAttrInt(ids::Attr_Prod_FullWidth) / divisor);
    WriteAttrInt(ids::Attr_PrevImg_Height, ReadAttrInt(ids::Attr_Prod_FullHeight) / divisor);

    // The composer and the calibration plug-in, on the first connect and
    // each after a disconnect.
    if (m_shared.disconnectExpected.load(std::memory_order_relaxed)) {
        if (!m_flows->ImageChannel().InitImgComposer()) {
            if (log != nullptr)
                log->debug("CDetectorQ2::InitImgComposer failed, error product number or binning zoom set");
            return fpd::kInvalidParamValue;
        }
        if (!InitCalibrationObj()) {
            if (log != nullptr)
                log->debug("CDetectorQ2::InitCalibrationObj failed, error product number or binning zoom set");
            return fpd::kInvalidParamValue;
        }
    }

    const bool triggerChanged = decoded.TriggerMode != oldTrigger;
    const bool expModeChanged = decoded.ExpMode != oldExpMode;

    // Continuous-mode products keep their templates per exposure mode.
    if (InFamily(Q2Family::kTemplatesPerExposureMode, configuredProduct) && expModeChanged) {
        if (log != nullptr) log->warn("Exp Mode changed, turn off correct option");
        IFpdCalibration* calibration = Calibration();
        if (calibration != nullptr) {
            calibration->AbortCalibration();
            calibration->FinishGenerationProcess();
        }
        const int32_t cleared = SetCorrectOption(0);
        if (cleared > 1 && log != nullptr) log->debug("CDetectorQ2::Clear correction option failed,error:%d!", cleared);
        std::string subset = ReadAttrText(ids::Attr_CurrentSubset);
        if (decoded.ExpMode == ids::Enm_ExpMode_Continous) {
            subset += "\\Dynamic";
            if (log != nullptr) log->debug("Switch to dynamic subset");
        } else if (log != nullptr) {
            log->debug("Switch to normal subset");
        }
        if (calibration != nullptr) calibration->SetCaliSubset(subset.c_str());
        m_modes.Install(MakeMode<NormalAcquire>());
    }

    // A template generation that the new settings spoil is stopped.
    const std::shared_ptr<AcquireImgMode> mode = m_modes.Current();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    if (kind == kModeOffsetTemplate) {
        if (triggerChanged) {
            if (log != nullptr) log->debug("Trigger Mode changed during calibration process, abort create offset");
            m_shared.calibAbortPending.store(true);
        }
    } else if (IsOneOf(kind, {kModeGainTemplate, kModeDefectTemplate, kModeGridTemplate})) {
        if (triggerChanged) AbortCalibrationRun("Trigger Mode changed during calibration process, abort calibration");
    } else if (IsOneOf(kind, {kModeDynamicOffset, kModeDynamicGain, kModeDynamicDefect})) {
        if (expModeChanged) AbortCalibrationRun("Exp Mode changed during calibration process, abort calibration");
    } else {
        InstallModeForTrigger(decoded.TriggerMode);
        if (ReadAttrInt(ids::Attr_CurrentCorrectOption) > 0 && triggerChanged && !keepCorrection) {
            if (log != nullptr) log->debug("CDetectorQ2::Correction options clear after read");
            SetCorrectOption(0);
        }
    }

    if (log != nullptr) log->debug("CDetectorQ2::AfterRead: return config data");
    return fpd::kOk;
}

void CDetectorQ2::AbortCalibrationRun(const char* reason)
{
    if (CLog* log = Log.Get()) log->debug("%s", reason);
    m_shared.calibAbortPending.store(false);
    if (IFpdCalibration* calibration = Calibration()) calibration->AbortCalibration();
    Post(q2msg::kMsgAbortCalibration);
}

int32_t CDetectorQ2::DecodeFactoryConfigAnswer(const CQ2Response& answer)
{
    const std::span<const uint8_t> bytes = Q2ConfigBlockOf(answer);
    if (bytes.empty()) {
        if (CLog* log = Log.Get()) log->warn("CDetectorQ2::DecodeFactoryConfig: configuration block too short");
        return fpd::kInvalidParamValue;
    }
    DeviceConfigRecord record;
    {
        CAutoLock lock(AttrLock());
        std::memcpy(m_records.configBlock.data(), bytes.data(), kDeviceConfigBlockSize);
        DecodeDeviceConfig(m_records.configBlock, record);
    }
    WriteAttrText(ids::Attr_UROM_SerialNo, record.SerialNo);
    m_shared.factoryConfigRead.store(true);
    // The detector as the read-back's host: the block and its records under
    // the attribute lock.
    class RomHost final : public IQ2RomHost {
    public:
        explicit RomHost(CDetectorQ2& detector) : m_detector(detector) {}
        void TakeFactoryBlock(std::span<const uint8_t> block) override
        {
            CAutoLock lock(m_detector.AttrLock());
            Q2PanelRecords& records = m_detector.m_records;
            std::memcpy(records.romConfigBlock.data(), block.data(), kDeviceConfigBlockSize);
            DecodeDeviceConfig(records.romConfigBlock, records.factoryRom);
            records.factoryRomW = records.factoryRom;
        }
        CLog* RomLog() override { return m_detector.Log.Get(); }

    private:
        CDetectorQ2& m_detector;
    };
    RomHost host(*this);
    q2::AfterReadRom(host, answer);
    return fpd::kOk;
}

void CDetectorQ2::LogModeAndParameters(DeviceConfigRecord record)
{
    CLog* log = Log.Get();
    if (log == nullptr) return;
    auto item = [this](const char* enumName, int32_t value) {
        std::string name;
        if (const CFpdEnumManager* enums = static_cast<const CFpdEnumManager*>(EnumManager()))
            enums->GetItemName(enumName, value, &name);
        return name;
    };
    log->info("CDetectorQ2::Mode And Parameter Setting:");
    log->info("CDetectorQ2::Trigger Mode: %s | Inner SubFlow: %s | PrepCap Mode: %s",
              item("Enm_TriggerMode", record.TriggerMode).c_str(), item("Enm_InnerSubFlow", record.InnerSubFlow).c_str(),
              item("Enm_PrepCapMode", record.PrepCapMode).c_str());
    log->info("CDetectorQ2::Exposure Window Time: %d | Set Delay Time: %d | Acquire Delay Time: %d | Self ClearEnable: "
              "%d | Self CapEnable: %d",
              record.ExpWindowTime, record.SetDelayTime, record.AcquireDelayTime, record.SelfClearEnable,
              record.SelfCapEnable);
    log->info("CDetectorQ2::Hvg Prep On: %d | Hvg XRay Enable: %d | Hvg XRay On: %d", record.HvgPrepOn,
              record.HvgXRayEnable, record.HvgXRayOn);
}

DeviceConfigRecord CDetectorQ2::CopyRecord(const DeviceConfigRecord& record)
{
    CAutoLock lock(AttrLock());
    return record;
}

} // namespace q2
