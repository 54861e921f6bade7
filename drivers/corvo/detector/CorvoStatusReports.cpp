// corvo::CDetectorQ2's status reports: the shock-sensor log written to
// "ShockLog.txt" in the work directory, the device read-outs (Wi-Fi link
// status and settings, power status, run time), and the panel's stored-image
// and hardware template lists as XML texts for the client.
//
// The panel's bytes are hostile: every count is capped by what the payload
// holds, and a read-out too short for its item changes nothing (one log
// line). The machine's thread (GetAck decodes the parked answer, the
// template-list task its record); the records bound to attributes are
// replaced under the attribute lock, the power fields stored atomically (the
// heartbeat writes them on the receive thread).
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/proto/CorvoWifiCodec.h"
#include "drivers/q2/codecs/reports/ImageListReport.h"
#include "drivers/q2/codecs/reports/TemplateListReport.h"
#include "drivers/q2/codecs/status/PanelStatusRecords.h"
#include "drivers/q2/codecs/wifi/WifiRecordCodec.h"
#include "framework/util/ByteOrder.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

/// The run time's payload: a little-endian word at bytes 8 to 11.
constexpr size_t kLivingTimeOffset = 8;
constexpr size_t kLivingTimePayload = 12;
constexpr const char* kShockLogFile = "ShockLog.txt";

constexpr uint8_t kListImages = 1;
constexpr uint8_t kListTransferConfirm = 2;
constexpr uint8_t kListTransferStop = 3;
constexpr size_t kTransferRangeEnd = 13;

std::span<const uint8_t> Bytes(const uint8_t* payload, int32_t length)
{
    if (payload == nullptr || length <= 0) return {};
    return {payload, static_cast<size_t>(length)};
}

} // namespace

bool CDetectorQ2::DecodeShockLog(const uint8_t* payload, int32_t length)
{
    q2::ShockLog shockLog;
    if (!q2::DecodeShockLog(Bytes(payload, length), q2::ShockLogLayout::Plain, shockLog)) return true;
    CLog* log = Log.Get();
    if (log != nullptr) log->info("CDetectorQ2::Read out user shock sensor log total:%d", shockLog.announced);
    if (log != nullptr && static_cast<size_t>(shockLog.announced) > shockLog.entries.size())
        log->info("CDetectorQ2::Shock log announces %d items, the answer holds %d.", shockLog.announced,
                  static_cast<int32_t>(shockLog.entries.size()));
    const std::string text = q2::FormatPlainShockLog(shockLog, q2::LocalTimeNow(), q2::ShockLineStyle::PlainHeight);
    // A file that cannot be written is named in the log with why; the task
    // then fails, as the file is what it delivers.
    std::string why;
    if (q2::WriteUtf16LeFile(ReadAttrText(ids::Attr_WorkDir) + kShockLogFile, text, true, &why) ==
        q2::TextFileWrite::Written)
        return true;
    if (log != nullptr) log->warn("CDetectorQ2::Shock log not written: %s", why.c_str());
    return false;
}

void CDetectorQ2::DecodeDeviceInfo(const uint8_t* payload, int32_t length)
{
    const std::span<const uint8_t> p = Bytes(payload, length);
    if (p.size() < q2::kStatusItemRecordOffset) return;
    const uint8_t key = p[1];
    CLog* log = Log.Get();
    const auto holds = [&](size_t need) {
        if (p.size() >= need) return true;
        if (log != nullptr)
            log->info("CDetectorQ2::Device information 0x%x of %d bytes is shorter than its %d bytes, ignored.", key,
                      static_cast<int32_t>(p.size()), static_cast<int32_t>(need));
        return false;
    };
    switch (key) {
    case q2::kStatusItemWifiStatus: {
        // A shorter item leaves the rest of the record zero.
        std::array<uint8_t, q2::kWifiStatusRecordSize> record{};
        const std::span<const uint8_t> item = p.subspan(q2::kStatusItemRecordOffset);
        std::copy_n(item.begin(), std::min(item.size(), record.size()), record.begin());
        {
            CAutoLock lock(AttrLock());
            q2::WifiLinkStatus link = m_records.linkStatus;
            if (q2::DecodeWifiLinkStatus(record.data(), record.size(), link))
                q2::StoreLinkFields(m_records.linkStatus, link);
        }
        if (log != nullptr) log->info("CDetectorQ2::Get detector wifi working status.");
        break;
    }
    case q2::kStatusItemWifiConfig: {
        if (!holds(q2::kStatusItemRecordOffset + q2::kWifiSettingsBlockSize)) return;
        q2::WifiSettingsBlock block{};
        std::copy_n(p.begin() + q2::kStatusItemRecordOffset, block.size(), block.begin());
        WifiSettingsRecord settings;
        DecodeWifiSettings(block, settings);
        {
            CAutoLock lock(AttrLock());
            m_records.wifiSettings = settings;
            m_records.wifiSettingsWrite = settings;
        }
        if (log != nullptr) log->info("CDetectorQ2::Get detector wifi work mode configuration.");
        break;
    }
    case q2::kStatusItemPower: {
        q2::PowerStatusRecord power;
        if (!holds(q2::kStatusItemRecordOffset + q2::kPowerStatusRecordSize) || !q2::DecodePowerStatus(p.subspan(q2::kStatusItemRecordOffset), power))
            return;
        {
            CAutoLock lock(AttrLock());
            q2::StorePowerStatus(m_records.linkStatus, power);
        }
        if (log != nullptr) log->info("CDetectorQ2::Get detector power working status.");
        break;
    }
    case q2::kStatusItemLivingTime: {
        if (!holds(kLivingTimePayload)) return;
        const uint32_t seconds = ReadLe32(p.data() + kLivingTimeOffset);
        FireEvent(ids::Evt_LivingTime, static_cast<int32_t>(seconds));
        if (log != nullptr) log->info("CDetectorQ2::FPD already run %d seconds.", static_cast<int32_t>(seconds));
        break;
    }
    default:
        break;
    }
}

void CDetectorQ2::BuildHistoricalImageListXml(const uint8_t* payload, int32_t length)
{
    const std::span<const uint8_t> p = Bytes(payload, length);
    if (p.empty()) return;
    CLog* log = Log.Get();
    switch (p[0]) {
    case kListImages: {
        const std::vector<uint8_t> report = q2::BuildShortImageListReport(p.data(), p.size());
        FireEvent(ids::Evt_HwHistoricalImageList, 0, 0, nullptr, &report);
        break;
    }
    case kListTransferConfirm:
        if (log != nullptr && p.size() >= kTransferRangeEnd)
            log->info("CDetectorQ2::Get outline storage image file transfer confirm from %d to %d.",
                      ReadLe16(p.data() + 9), ReadLe16(p.data() + 11));
        break;
    case kListTransferStop:
        if (log != nullptr) log->info("CDetectorQ2::Outline storage image file transfer stop confirm.");
        break;
    default:
        break;
    }
}

void CDetectorQ2::BuildHWCalibrationFileListXml(const uint8_t* record, int32_t length)
{
    const std::span<const uint8_t> r = Bytes(record, length);
    int32_t type = 0;
    const std::vector<uint8_t> report = q2::BuildHwCalibrationFileList(r.data(), r.size(), type, false);
    FireEvent(ids::Evt_HwCaliTemplateList, type, 0, nullptr, &report);
}

} // namespace corvo
