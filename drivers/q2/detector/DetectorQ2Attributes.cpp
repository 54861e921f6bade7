// CDetectorQ2::InitAttributes: the attributes bound to the detector's own
// records and members, and the defaults set before "config.ini" is read.
#include <atomic>
#include <string>
#include <vector>

#include "catalogue/FpdAttrManager.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2Ids.h"
#include "drivers/q2/detector/Q2RecordFields.h"
#include "drivers/q2/detector/RomFieldBinding.h"
#include "framework/attributes/Attr.h"
#include "platform/log/Log.h"

namespace {

constexpr int32_t kRemotePort = 27888;
constexpr int32_t kFtpPort = 21000;
constexpr const char* kDefaultSubset = "Default";

/// Value functions of an enumeration attribute kept in one byte.
void ByteGetter(void* value, int32_t* out)
{
    if (value != nullptr) *out = std::atomic_ref<uint8_t>(*static_cast<uint8_t*>(value)).load(std::memory_order_relaxed);
}

void ByteSetter(void* value, int32_t in)
{
    if (value != nullptr)
        std::atomic_ref<uint8_t>(*static_cast<uint8_t*>(value)).store(static_cast<uint8_t>(in), std::memory_order_relaxed);
}

/// Points an attribute at one byte of `bytes`; false when it has no int or
/// enumeration attribute.
bool BindByte(CAttr* attr, uint8_t* byte)
{
    if (attr == nullptr) return false;
    const EAttrDataType type = attr->DataType.Get();
    if (type != AttrData_Int && type != AttrData_Enum) return false;
    attr->BindValue(byte);
    attr->SetIntGetter(&ByteGetter);
    attr->SetIntSetter(&ByteSetter);
    return true;
}

void Append(std::vector<std::string>& to, std::vector<std::string> from)
{
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

} // namespace

int32_t CDetectorQ2::InitAttributes()
{
    try {
        CFpdAttrManager* attrs = AttrManager.Get();
        if (attrs == nullptr) return 0;

        // 1. Bindings.
        std::vector<std::string> failed =
            BindRomRecords(*attrs, {m_userRom, m_userRomW, m_factoryRom, m_factoryRomW});
        Append(failed, BindRecordFields(*attrs, WifiConfigFields(), m_wifiConfig));
        Append(failed, BindRecordFields(*attrs, WifiConfigFields(), m_wifiConfigW, "_W"));
        Append(failed, BindRecordFields(*attrs, NetworkSettingsFields(), m_netSettings));
        Append(failed, BindRecordFields(*attrs, NetworkSettingsFields(), m_netSettingsW, "_W"));
        Append(failed, BindRecordFields(*attrs, LinkStatusFields(), m_linkStatus));
        Append(failed, BindRecordFields(*attrs, BatteryInfoFields(), m_batteryInfo));
        if (!BindByte(attrs->Find(q2id::kAttrRdResultOutExpState), &m_readResults[q2id::kReadResultOutExpState]))
            failed.emplace_back("Attr_RdResult_OutExpState");
        if (!BindByte(attrs->Find(q2id::kAttrRdResultAutoSleepState), &m_readResults[q2id::kReadResultAutoSleepState]))
            failed.emplace_back("Attr_RdResult_AutoSleepState");
        const struct {
            const char* key;
            BoundField field;
        } members[] = {
            {"Cfg_ResetTimeout", &m_resetTimeout},
            {"Cfg_SubjoinDelayTime", &m_subjoinDelayMs},
            {"Attr_FWUpdateProgress", &m_progress},
            {"Attr_ImageTransProgress", &m_imageTransProgress},
            {"Attr_Prod_TotalPacketNumber", &m_totalPacketNumber},
            {"Attr_CurrentSubset", &m_currentSubset},
            {"Attr_CurrentCorrectOption", &m_correctOption},
        };
        for (const auto& member : members)
            if (!BindAttrToField(*attrs, member.key, member.field)) failed.emplace_back(member.key);
        if (CLog* log = Log.Get())
            for (const std::string& key : failed) log->alarm("CDetectorQ2::InitAttributes: %s cannot be bound", key.c_str());
        m_dataBytesPerPacket = attrs->Find(kAttrProdDataBytesPerPacket);

        // 2. The command names that the command link logs are the constant
        // table of Q2Command.h; nothing to fill.

        // 3. Defaults that a line of "config.ini" replaces. The members bound
        // to configuration items keep their initial values without a line.
        WriteAttrInt(q2id::kCfgRemotePort, kRemotePort);
        WriteAttrInt(q2id::kCfgFtpDownloadHostPort, kFtpPort);
        WriteAttrInt(q2id::kCfgFtpUploadHostPort, kFtpPort);
        WriteAttrInt(q2id::kAttrConnStateCmdCh, 0);
        WriteAttrInt(q2id::kAttrConnStateImgCh, 0);
        WriteAttrInt(kAttrConnState, 0);

        // 4. The calibration subset.
        if (CAttr* subset = attrs->Find(q2id::kAttrCurrentSubset)) {
            const CAttr* configured = attrs->Find(q2id::kCfgDefaultSubset);
            const std::string text = configured != nullptr ? configured->GetString() : std::string();
            subset->SetString(text.empty() ? kDefaultSubset : text);
        }

        // 5. No transaction, state unknown.
        WriteAttrInt(q2id::kAttrCurrentTransaction, q2id::kTransactionNull);
        SetDetectorState(kDetectorStateUnknown);

        // 6. Image sizes of the product attributes as they are now.
        SetImageSizes();

        // 7. The panel's counters until it reports them.
        WriteAttrInt(q2id::kAttrFdLifeTime, 0);
        WriteAttrInt(q2id::kAttrFdPowerOnCount, 0);
        WriteAttrInt(q2id::kAttrFdPowerOffCount, 0);
        WriteAttrInt(q2id::kAttrHallSensorValue, 0);
    } catch (...) {
        Caught("InitAttributes");
    }
    return 0;
}

void CDetectorQ2::SetImageSizes()
{
    const int32_t width = ReadAttrInt(q2id::kAttrProdFullWidth);
    const int32_t height = ReadAttrInt(q2id::kAttrProdFullHeight);
    const int32_t divisor = m_previewDivisor.load(std::memory_order_relaxed);
    WriteAttrInt(kAttrWidth, width);
    WriteAttrInt(kAttrHeight, height);
    WriteAttrInt(q2id::kAttrPrevImgWidth, width / divisor);
    WriteAttrInt(q2id::kAttrPrevImgHeight, height / divisor);
}
