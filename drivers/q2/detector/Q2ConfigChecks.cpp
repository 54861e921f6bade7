// The conflict checks of a user-ROM and a factory-ROM write: the write
// copies' settings that the panel does not accept together. The command gate
// runs them on the client's thread, under the command lock, before anything
// is sent; they read the write twins through their attributes.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdProdManager.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/services/Q2ConnectIds.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "framework/util/OneOf.h"
#include "platform/log/Log.h"

namespace q2 {

using namespace q2conn;

namespace {

/// The settings of one write copy that the checks compare.
struct CheckedSettings {
    int32_t selfClear;
    int32_t selfCap;
    int32_t prepCap;
    int32_t trigger;
    int32_t inner;
    int32_t setDelay;
    int32_t expWindow;
};

/// The self-clear, self-capture and prepare-capture rules both checks share
/// (the texts differ by `prefix`); false after the warning of the rule broken.
bool PassesCaptureRules(const CheckedSettings& s, const char* prefix, CLog* log)
{
    if (s.selfClear > 0 && s.selfCap > 0) {
        if (log != nullptr) log->warn("%s: Can not enable both SelfClear and SelfCap.", prefix);
        return false;
    }
    if (s.prepCap == ids::Enm_PrepCapMode_Acq2 &&
        (s.selfCap != 1 || s.selfClear != 0 || s.trigger != ids::Enm_TriggerMode_Prep)) {
        if (log != nullptr)
            log->warn("%s: PreCapMode_Acq2 need [SelfCap Enabled]/[SelfClear Disabled]/[TriggerMode_Prep]/"
                      "[OutModeCapTrig_Prep].",
                      prefix);
        return false;
    }
    return true;
}

/// The delay rule of products 51 and 52: in the Acq2 prepare flow or the
/// inner trigger, the set delay (inner cycle) or the exposure window must be
/// one of the panel's steps.
bool PassesDelaySteps(const CheckedSettings& s, const char* format, CLog* log)
{
    if (!((s.trigger == ids::Enm_TriggerMode_Prep && s.prepCap == ids::Enm_PrepCapMode_Acq2) ||
          s.trigger == ids::Enm_TriggerMode_Inner))
        return true;
    const bool cycle = s.inner == ids::Enm_InnerSubFlow_CycleAcq;
    const int32_t value = cycle ? s.setDelay : s.expWindow;
    if (IsOneOf(value, {700, 1200, 2200, 3200, 4200})) return true;
    if (log != nullptr) log->warn(format, cycle ? "SetDelayTime" : "ExpWindowTime");
    return false;
}

} // namespace

std::string CDetectorQ2::ProductName(int32_t productNo)
{
    if (const CFpdProdManager* products = ProdManager.Get())
        if (const ProductDef* product = products->Find(productNo); product != nullptr && !product->model.empty())
            return product->model;
    return std::to_string(productNo);
}

int32_t CDetectorQ2::CheckUserConfig()
{
    CLog* log = Log.Get();
    const CheckedSettings s{ReadAttrInt(ids::Attr_UROM_SelfClearEnable_W), ReadAttrInt(ids::Attr_UROM_SelfCapEnable_W),
                            ReadAttrInt(ids::Attr_UROM_PrepCapMode_W),     ReadAttrInt(ids::Attr_UROM_TriggerMode_W),
                            ReadAttrInt(ids::Attr_UROM_InnerSubFlow_W),    ReadAttrInt(ids::Attr_UROM_SetDelayTime_W),
                            ReadAttrInt(ids::Attr_UROM_ExpWindowTime_W)};

    // A warning only.
    const int32_t configured = ReadAttrInt(ids::Cfg_ProductNo);
    if (InFamily(Q2Family::kAcq2PrepCapExpected, configured) && s.prepCap != ids::Enm_PrepCapMode_Acq2 &&
        log != nullptr)
        log->warn("Detector Config Warning: %s should set Attr_UROM_PrepCapMode_W to PreCapMode_Acq2.",
                  ProductName(configured).c_str());

    // The capture settings' rules.
    if (!PassesCaptureRules(s, "Detector Config Conflict", log)) return fpd::kInvalidParamValue;

    // By the panel's product.
    const int32_t product = ReadAttrInt(ids::Attr_UROM_ProductNo);
    bool prepRefused = false;
    if (InFamily(Q2Family::kThreeDelaySteps, product)) {
        if (!IsOneOf(s.setDelay, {700, 1200, 2200})) {
            if (log != nullptr) log->warn("Detector Config Conflict: SetDelayTime must among {700,1200,2200} in this mode.");
            return fpd::kInvalidParamValue;
        }
        prepRefused = true;
    } else if (InFamily(Q2Family::kNoPrepTrigger, product)) {
        prepRefused = true;
    } else if (InFamily(Q2Family::kFiveDelaySteps, product)) {
        if (!PassesDelaySteps(s, "Detector Config Conflict: %s must among {700,1200,2200,3200,4200} in this mode.", log))
            return fpd::kInvalidParamValue;
    } else if (!InFamily(Q2Family::kCycleAcqInUserConfig, product) && s.inner == ids::Enm_InnerSubFlow_CycleAcq) {
        if (log != nullptr) log->warn("Not support InnerSubFlow_CycleAcq.");
        return fpd::kInvalidParamValue;
    }
    if (prepRefused && s.trigger == ids::Enm_TriggerMode_Prep) {
        if (log != nullptr)
            log->warn("Detector Config Conflict: %s do not support Prep TriggerMode.", ProductName(product).c_str());
        return fpd::kInvalidParamValue;
    }

    // The product configuration code has 16 characters.
    if (ReadAttrText(ids::Attr_FROM_ProductConfigCode_W).size() != 16) {
        if (log != nullptr) log->warn("Detector Config Parameter error: ProductConfigCode length error.");
        return fpd::kInvalidParamValue;
    }
    return fpd::kOk;
}

int32_t CDetectorQ2::CheckFactoryConfig()
{
    CLog* log = Log.Get();
    // Without a destination address the copy was never filled by a read.
    if (ReadAttrText(ids::Attr_FROM_DestIP_W).empty()) return fpd::kInvalidParamValue;

    const CheckedSettings s{ReadAttrInt(ids::Attr_FROM_SelfClearEnable_W), ReadAttrInt(ids::Attr_FROM_SelfCapEnable_W),
                            ReadAttrInt(ids::Attr_FROM_PrepCapMode_W),     ReadAttrInt(ids::Attr_FROM_TriggerMode_W),
                            ReadAttrInt(ids::Attr_FROM_InnerSubFlow_W),    ReadAttrInt(ids::Attr_FROM_SetDelayTime_W),
                            ReadAttrInt(ids::Attr_FROM_ExpWindowTime_W)};
    // The capture settings' rules.
    if (!PassesCaptureRules(s, "Detector Factory Config Conflict", log)) return fpd::kInvalidParamValue;

    // By the factory ROM's product.
    const int32_t product = ReadAttrInt(ids::Attr_FROM_ProductNo);
    if (InFamily(Q2Family::kThreeDelaySteps, product)) {
        if (!IsOneOf(s.setDelay, {700, 1200, 2200})) {
            if (log != nullptr) log->warn("Detector Config Conflict: SetDelayTime must among {700,1200,2200} in this mode.");
            return fpd::kInvalidParamValue;
        }
    } else if (InFamily(Q2Family::kFiveDelaySteps, product)) {
        if (!PassesDelaySteps(s, "Detector Factory Config Conflict: %s must among {700,1200,2200,3200,4200} in this mode.",
                              log))
            return fpd::kInvalidParamValue;
    } else if (!InFamily(Q2Family::kCycleAcqInFactoryConfig, product) && s.inner == ids::Enm_InnerSubFlow_CycleAcq) {
        if (log != nullptr) log->warn("Not support InnerSubFlow_CycleAcq.");
        return fpd::kInvalidParamValue;
    }

    // The serial number's length, and the length flag that follows it.
    std::atomic_ref<int32_t> longSerial(m_records.factoryRomW.LongSerial);
    if (!InFamily(Q2Family::kSerialLengthUnchecked, product)) {
        const size_t length = ReadAttrText(ids::Attr_FROM_SerialNo_W).size();
        const bool valid = length == kLongSerialLength ||
                           (length == kShortSerialLength && longSerial.load(std::memory_order_relaxed) != 1);
        if (!valid) {
            if (log != nullptr) log->warn("Invalid SN!");
            return fpd::kInvalidParamValue;
        }
        longSerial.store(length == kLongSerialLength ? 1 : 0, std::memory_order_relaxed);
    }

    // Sub-product 10 carries a product configuration code, kept in upper case.
    if (ReadAttrInt(ids::Attr_FROM_SubProductNo_W) == kSubProductWithConfigCode) {
        std::string code = ReadAttrText(ids::Attr_FROM_ProductConfigCode_W);
        if (code.size() != 16) {
            if (log != nullptr) log->warn("Invalid Product Config Code!");
            return fpd::kInvalidParamValue;
        }
        std::transform(code.begin(), code.end(), code.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        WriteAttrText(ids::Attr_FROM_ProductConfigCode_W, code);
    }
    return fpd::kOk;
}

} // namespace q2
