// corvo::CDetectorQ2's checks before a configuration or Wi-Fi write: the
// settings of the written user and factory configuration that the panel does
// not take together, and the access point's channel against the built-in
// channel table. The gate runs them on the client's thread, under the command
// lock; they read the write twins through their attributes.
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/proto/CorvoProductFamilies.h"
#include "drivers/corvo/proto/CorvoWifiTables.h"
#include "fpd/FpdResult.h"
#include "framework/util/OneOf.h"
#include "platform/log/Log.h"

namespace corvo {

namespace corvoconfigchecks {

/// The settings of one write copy that the checks compare.
struct CheckedSettings {
    int32_t selfClear;
    int32_t selfCap;
    int32_t prepCap;
    int32_t trigger;
    int32_t expWindow;
    int32_t product;
};

/// Products up to this one have no exposure-window rule.
constexpr int32_t kLastProductWithoutWindowRule = 50;

/// The capture and exposure-window rules both checks share; the texts begin
/// with `prefix`. 0, or 20 after the warning of the rule broken.
int32_t CheckCaptureRules(const CheckedSettings& s, const char* prefix, CLog* log)
{
    auto refuse = [&](const char* text) {
        if (log != nullptr) log->warn("%s: %s", prefix, text);
        return fpd::kInvalidParamValue;
    };
    if (s.selfClear > 0 && s.selfCap > 0) return refuse("Can not enable both SelfClear and SelfCap.");
    if (s.prepCap == ids::Enm_PrepCapMode_Acq2 &&
        !(s.selfCap == 1 && s.selfClear == 0 && s.trigger == ids::Enm_TriggerMode_Prep))
        return refuse("PreCapMode_Acq2 need [SelfCap Enabled]/[SelfClear Disabled]/[TriggerMode_Prep]/"
                      "[OutModeCapTrig_Prep].");
    if (s.product <= kLastProductWithoutWindowRule) return fpd::kOk;
    if (InFamily(CorvoFamily::kFiveExposureWindows, s.product)) {
        const bool windowed = s.trigger == ids::Enm_TriggerMode_Inner ||
                              (s.trigger == ids::Enm_TriggerMode_Prep && s.prepCap == ids::Enm_PrepCapMode_Acq2);
        if (windowed && !IsOneOf(s.expWindow, {700, 1200, 2200, 3200, 4200}))
            return refuse("Exposure Window must among {700,1200,2200,3200,4200} in this mode.");
    } else if (InFamily(CorvoFamily::kWholeSecondWindows, s.product) && s.trigger == ids::Enm_TriggerMode_Inner &&
               !IsOneOf(s.expWindow, {1000, 2000, 3000, 4000, 5000})) {
        return refuse("Exposure Window must among {1000,2000,3000,4000,5000} in this mode.");
    }
    return fpd::kOk;
}

} // namespace corvoconfigchecks

using namespace corvoconfigchecks;

int32_t CDetectorQ2::CheckUserConfig()
{
    CLog* log = Log.Get();
    const CheckedSettings s{ReadAttrInt(ids::Attr_UROM_SelfClearEnable_W), ReadAttrInt(ids::Attr_UROM_SelfCapEnable_W),
                            ReadAttrInt(ids::Attr_UROM_PrepCapMode_W),     ReadAttrInt(ids::Attr_UROM_TriggerMode_W),
                            ReadAttrInt(ids::Attr_UROM_ExpWindowTime_W),   ReadAttrInt(ids::Attr_UROM_ProductNo)};
    if (InFamily(CorvoFamily::kAcq2PrepCapExpected, ReadAttrInt(ids::Cfg_ProductNo)) &&
        s.prepCap != ids::Enm_PrepCapMode_Acq2) {
        if (log != nullptr)
            log->warn("Detector Config Conflict: Pelorum's parameter [Attr_UROM_PrepCapMode_W] should be "
                      "PreCapMode_Acq2.");
        return fpd::kInvalidParamValue;
    }
    return CheckCaptureRules(s, "Detector Config Conflict", log);
}

int32_t CDetectorQ2::CheckFactoryConfig()
{
    // Without a destination address the copy was never filled by a read.
    {
        CAutoLock lock(AttrLock());
        if (m_records.factoryRomWrite.DestIP.empty()) return fpd::kInvalidParamValue;
    }
    const CheckedSettings s{ReadAttrInt(ids::Attr_FROM_SelfClearEnable_W), ReadAttrInt(ids::Attr_FROM_SelfCapEnable_W),
                            ReadAttrInt(ids::Attr_FROM_PrepCapMode_W),     ReadAttrInt(ids::Attr_FROM_TriggerMode_W),
                            ReadAttrInt(ids::Attr_FROM_ExpWindowTime_W),   ReadAttrInt(ids::Attr_FROM_ProductNo)};
    return CheckCaptureRules(s, "Detector Factory Config Conflict", Log.Get());
}

bool CDetectorQ2::CheckWifiChannel()
{
    q2::WifiConfigRecord settings;
    {
        CAutoLock lock(AttrLock());
        settings = m_records.wifiSettingsWrite;
    }
    if (settings.apModeEnable == 0) return true;
    const q2::WifiChannelRow* row =
        q2::FindWifiChannelRow(CorvoWifiChannelTable(), settings.countryIndex, settings.band, settings.width);
    return row != nullptr && q2::RowHasChannel(*row, settings.channel);
}

} // namespace corvo
