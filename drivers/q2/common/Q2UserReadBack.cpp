#include "drivers/q2/common/Q2UserReadBack.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2ConnectMismatch.h"
#include "drivers/q2/common/Q2RomReadBack.h"
#include "drivers/q2/proto/Q2Response.h"
#include "fpd/FpdResult.h"

namespace q2 {

namespace user_read {

/// One line at the rule's failure level (debug or warn).
void LogFailure(CLog* log, LogLevel level, const char* text)
{
    if (log == nullptr) return;
    if (level == LogLevel::Warn) {
        log->warn("%s", text);
    } else {
        log->debug("%s", text);
    }
}

/// The serial number checked where it must match: 0 or 23.
int32_t CheckSerial(IQ2UserReadHost& host, CLog* log, const std::string& panelSerial, LogLevel level)
{
    if (host.ReadInt(ids::Cfg_AllowMismatchSN) != 0 && !host.Reconnecting()) return fpd::kOk;
    const std::string configured = host.ReadText(ids::Cfg_SN);
    if (configured.empty() || configured == panelSerial) return fpd::kOk;
    LogFailure(log, level, "CDetectorQ2::Compare ProductSN failed, error product SN");
    LogConnectMismatch(log, Q2ConnectItem::kSerialNumber, configured, panelSerial);
    return fpd::kProductMismatch;
}

/// The product's information, its sizes and, where due, the composer and
/// the calibration plug-in: 0, 20 or 27.
int32_t InitProduct(IQ2UserReadHost& host, CLog* log, const Q2DeviceConfigRecordBase& record, LogLevel level)
{
    if (!host.InitProductInfo(record.ProductNo)) {
        LogFailure(log, level, "CDetectorQ2::InitProductInfo failed, error product number");
        return fpd::kPacketCheckFailed; // an unknown product number reads as a block that fails its check
    }
    if (!host.InitActualSizeAttr(record.ProductNo, record.BinningMode, record.ZoomMode)) {
        LogFailure(log, level, "CDetectorQ2::InitActualSizeAttr failed, Zoom mode may be incorrect");
        return fpd::kInvalidParamValue;
    }
    host.TakeImageSizes();
    if (!host.ComposerDue()) return fpd::kOk;
    if (!host.InitImgComposer()) {
        LogFailure(log, level, "CDetectorQ2::InitImgComposer failed, error product number or binning zoom set");
        return fpd::kInvalidParamValue;
    }
    if (!host.InitCalibrationObj()) {
        LogFailure(log, level, "CDetectorQ2::InitCalibrationObj failed, error product number or binning zoom set");
        return fpd::kInvalidParamValue;
    }
    return fpd::kOk;
}

} // namespace user_read

int32_t AfterRead(IQ2UserReadHost& host, const CQ2Response& response, const Q2UserReadRule& rule)
{
    CLog* log = host.ReadLog();
    // An answer too short for a block changes nothing.
    const std::span<const uint8_t> bytes = Q2ConfigBlockOf(response);
    if (bytes.empty()) {
        if (rule.logShortBlock && log != nullptr) log->warn("CDetectorQ2::AfterRead: configuration block too short");
        return fpd::kInvalidParamValue;
    }
    host.TakeBlock(bytes);

    // The block's product must be the configured one.
    const int32_t configuredProduct = host.ReadInt(ids::Cfg_ProductNo);
    const int32_t blockProduct = bytes[0] | (bytes[1] << 8);
    if (configuredProduct != 0 && configuredProduct != blockProduct) {
        if (log != nullptr) log->warn("CDetectorQ2::Compare ProductNo failed, error product number");
        LogConnectMismatch(log, Q2ConnectItem::kProductNumber, std::to_string(configuredProduct),
                           std::to_string(blockProduct));
        return fpd::kProductMismatch;
    }

    const Q2DeviceConfigRecordBase& record = host.DecodeBlock();
    // The serial number must be the configured one, unless a mismatch is
    // allowed and no reconnect is pending.
    if (const int32_t result = user_read::CheckSerial(host, log, record.SerialNo, rule.failureLevel); result != 0)
        return result;
    if (const int32_t result = host.CheckRecord(); result != 0) return result;
    host.AdoptRecord();
    if (const int32_t result = user_read::InitProduct(host, log, record, rule.failureLevel); result != 0)
        return result;
    if (const int32_t result = host.AdoptModes(configuredProduct); result != 0) return result;

    if (log != nullptr) log->debug("CDetectorQ2::AfterRead: return config data");
    return fpd::kOk;
}

} // namespace q2
