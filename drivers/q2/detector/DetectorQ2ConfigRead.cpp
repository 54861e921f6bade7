// What CDetectorQ2 does with a configuration block the panel sent: the user
// configuration (AfterRead, the shared read's steps over this detector's
// UserReadHost) and the factory configuration (AfterReadRom and the decoding
// of its answer), the image geometry and the calibration plug-in's one-time
// initialisation that follow from it, and the log report of the acquisition
// settings.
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
#include "drivers/q2/common/Q2RomReadBack.h"
#include "drivers/q2/common/Q2UserReadBack.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/services/Q2ConnectIds.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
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
    UserReadHost host(*this, keepCorrection, hwOffsetOnly);
    return q2::AfterRead(host, response, {.logShortBlock = true, .failureLevel = LogLevel::Debug});
}

void CDetectorQ2::UserReadHost::TakeBlock(std::span<const uint8_t> block)
{
    std::memcpy(m_detector.m_records.configBlock.data(), block.data(), kDeviceConfigBlockSize);
}

const Q2DeviceConfigRecordBase& CDetectorQ2::UserReadHost::DecodeBlock()
{
    // The trigger and exposure modes the block replaces are kept for the
    // mode checks.
    m_oldTrigger = m_detector.ReadAttrInt(ids::Attr_UROM_TriggerMode);
    m_oldExpMode = m_detector.ReadAttrInt(ids::Attr_UROM_ExpMode);
    CAutoLock lock(m_detector.AttrLock());
    Q2PanelRecords& records = m_detector.m_records;
    DecodeDeviceConfig(records.configBlock, records.userRom);
    m_decoded = records.userRom;
    return m_decoded;
}

int32_t CDetectorQ2::UserReadHost::CheckRecord()
{
    // Continuous exposure only on the products that have it.
    if (m_decoded.ExpMode == ids::Enm_ExpMode_Continous &&
        !InFamily(Q2Family::kContinuousExposure, m_decoded.ProductNo)) {
        if (CLog* log = m_detector.Log.Get())
            log->debug("CDetectorQ2::ExpMode Continous and ProductType is support NDT mode");
        return fpd::kInvalidParamValue;
    }
    return fpd::kOk;
}

void CDetectorQ2::UserReadHost::AdoptRecord()
{
    // The block becomes the factory record, the ROM snapshot and the write
    // copies (of these only the offset type for a hardware offset change).
    m_detector.WriteAttrText(ids::Cfg_SN, m_decoded.SerialNo);
    CAutoLock lock(m_detector.AttrLock());
    Q2PanelRecords& records = m_detector.m_records;
    records.factoryRom = m_decoded;
    records.romSnapshot = m_decoded;
    if (m_hwOffsetOnly) {
        records.userRomW.HWOffsetType = m_decoded.HWOffsetType;
        records.factoryRomW.HWOffsetType = m_decoded.HWOffsetType;
    } else {
        records.userRomW = m_decoded;
        records.factoryRomW = m_decoded;
    }
}

void CDetectorQ2::UserReadHost::TakeImageSizes()
{
    // The preview's sizes follow the full image's.
    const int32_t divisor = std::max(1, m_detector.m_shared.previewDivisor.load(std::memory_order_relaxed));
    m_detector.WriteAttrInt(ids::Attr_PrevImg_Width, m_detector.ReadAttrInt(ids::Attr_Prod_FullWidth) / divisor);
    m_detector.WriteAttrInt(ids::Attr_PrevImg_Height, m_detector.ReadAttrInt(ids::Attr_Prod_FullHeight) / divisor);
}

bool CDetectorQ2::UserReadHost::ComposerDue()
{
    // On the first connect and each after a disconnect.
    return m_detector.m_shared.disconnectExpected.load(std::memory_order_relaxed);
}

bool CDetectorQ2::UserReadHost::InitImgComposer() { return m_detector.m_flows->ImageChannel().InitImgComposer(); }

int32_t CDetectorQ2::UserReadHost::AdoptModes(int32_t configuredProduct)
{
    const bool triggerChanged = m_decoded.TriggerMode != m_oldTrigger;
    const bool expModeChanged = m_decoded.ExpMode != m_oldExpMode;
    // Continuous-mode products keep their templates per exposure mode.
    if (InFamily(Q2Family::kTemplatesPerExposureMode, configuredProduct) && expModeChanged)
        SwitchExposureSubset();

    // A template generation that the new settings spoil is stopped.
    CLog* log = m_detector.Log.Get();
    const std::shared_ptr<AcquireImgMode> mode = m_detector.m_modes.Current();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    if (kind == kModeOffsetTemplate) {
        if (triggerChanged) {
            if (log != nullptr) log->debug("Trigger Mode changed during calibration process, abort create offset");
            m_detector.m_shared.calibAbortPending.store(true);
        }
    } else if (IsOneOf(kind, {kModeGainTemplate, kModeDefectTemplate, kModeGridTemplate})) {
        if (triggerChanged)
            m_detector.AbortCalibrationRun("Trigger Mode changed during calibration process, abort calibration");
    } else if (IsOneOf(kind, {kModeDynamicOffset, kModeDynamicGain, kModeDynamicDefect})) {
        if (expModeChanged)
            m_detector.AbortCalibrationRun("Exp Mode changed during calibration process, abort calibration");
    } else {
        m_detector.InstallModeForTrigger(m_decoded.TriggerMode);
        if (m_detector.ReadAttrInt(ids::Attr_CurrentCorrectOption) > 0 && triggerChanged && !m_keepCorrection) {
            if (log != nullptr) log->debug("CDetectorQ2::Correction options clear after read");
            m_detector.SetCorrectOption(0);
        }
    }
    return fpd::kOk;
}

void CDetectorQ2::UserReadHost::SwitchExposureSubset()
{
    // The correction option off, and the calibration subset of the new
    // exposure mode.
    CLog* log = m_detector.Log.Get();
    if (log != nullptr) log->warn("Exp Mode changed, turn off correct option");
    IFpdCalibration* calibration = m_detector.Calibration();
    if (calibration != nullptr) {
        calibration->AbortCalibration();
        calibration->FinishGenerationProcess();
    }
    const int32_t cleared = m_detector.SetCorrectOption(0);
    if (cleared > 1 && log != nullptr) log->debug("CDetectorQ2::Clear correction option failed,error:%d!", cleared);
    std::string subset = m_detector.ReadAttrText(ids::Attr_CurrentSubset);
    if (m_decoded.ExpMode == ids::Enm_ExpMode_Continous) {
        subset += "\\Dynamic";
        if (log != nullptr) log->debug("Switch to dynamic subset");
    } else if (log != nullptr) {
        log->debug("Switch to normal subset");
    }
    if (calibration != nullptr) calibration->SetCaliSubset(subset.c_str());
    m_detector.m_modes.Install(m_detector.MakeMode<NormalAcquire>());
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
