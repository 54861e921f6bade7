// CDetectorQ2::InitAttributes: the attributes bound to the detector's own
// records and members, and the defaults set before "config.ini" is read.
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"
#include "drivers/q2/common/Q2ByteBinding.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2RecordFields.h"
#include "drivers/q2/records/RomFieldBinding.h"
#include "drivers/shared/util/Caught.h"
#include "framework/attributes/Attr.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

constexpr int32_t kRemotePort = 27888;
constexpr int32_t kFtpPort = 21000;
constexpr const char* kDefaultSubset = "Default";

void Append(std::vector<std::string>& to, std::vector<std::string> from)
{
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

} // namespace

int32_t CDetectorQ2::InitAttributes()
{
    try {
        // Why the country database of the library's load cannot serve, said
        // by the first detector of the process.
        CountryChannelDb::Process().ReportUnusableOnce(Log.Get());

        CFpdAttrManager* attrs = AttrManager.Get();
        if (attrs == nullptr) return 0;

        // 1. Bindings.
        std::vector<std::string> failed =
            BindRomRecords(*attrs, {m_records.userRom, m_records.userRomW, m_records.factoryRom, m_records.factoryRomW});
        Append(failed, BindRecordFields(*attrs, WifiConfigFields(), m_records.wifiConfig));
        Append(failed, BindRecordFields(*attrs, WifiConfigFields(), m_records.wifiConfigW, "_W"));
        Append(failed, BindRecordFields(*attrs, NetworkSettingsFields(), m_records.netSettings));
        Append(failed, BindRecordFields(*attrs, NetworkSettingsFields(), m_records.netSettingsW, "_W"));
        Append(failed, BindRecordFields(*attrs, LinkStatusFields(), m_records.linkStatus));
        Append(failed, BindRecordFields(*attrs, BatteryInfoFields(), m_records.batteryInfo));
        Append(failed, BindReadoutBytes(*attrs, m_records.readResults.data()));
        const NamedField members[] = {
            {"Cfg_ResetTimeout", &m_shared.resetTimeoutSec},
            {"Cfg_SubjoinDelayTime", &m_subjoinDelayMs},
            {"Attr_FWUpdateProgress", &m_progress},
            {"Attr_ImageTransProgress", &m_imageTransProgress},
            {"Attr_Prod_TotalPacketNumber", &m_totalPacketNumber},
            {"Attr_CurrentSubset", &m_currentSubset},
            {"Attr_CurrentCorrectOption", &m_correctOption},
        };
        Append(failed, BindNamedFields(*attrs, members));
        if (CLog* log = Log.Get())
            for (const std::string& key : failed) log->alarm("CDetectorQ2::InitAttributes: %s cannot be bound", key.c_str());
        m_dataBytesPerPacket = attrs->Find(ids::Attr_Prod_DataBytesPerPacket);

        // 2. The command names that the command link logs are the constant
        // table of Q2Command.h; nothing to fill.

        // 3. Defaults that a line of "config.ini" replaces. The members bound
        // to configuration items keep their initial values without a line.
        WriteAttrInt(ids::Cfg_RemotePort, kRemotePort);
        WriteAttrInt(ids::Cfg_FTP_Download_HostPort, kFtpPort);
        WriteAttrInt(ids::Cfg_FTP_Upload_HostPort, kFtpPort);
        WriteAttrInt(ids::Attr_ConnState_CmdCh, 0);
        WriteAttrInt(ids::Attr_ConnState_ImgCh, 0);
        WriteAttrInt(ids::Attr_ConnState, 0);

        // 4. The calibration subset.
        if (CAttr* subset = attrs->Find(ids::Attr_CurrentSubset)) {
            const CAttr* configured = attrs->Find(ids::Cfg_DefaultSubset);
            const std::string text = configured != nullptr ? configured->GetString() : std::string();
            subset->SetString(text.empty() ? kDefaultSubset : text);
        }

        // 5. No transaction, state unknown.
        WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
        SetDetectorState(ids::Enm_State_Unknown);

        // 6. Image sizes of the product attributes as they are now.
        SetImageSizes();

        // 7. The panel's counters until it reports them.
        WriteAttrInt(ids::Attr_FD_LifeTime, 0);
        WriteAttrInt(ids::Attr_FD_PowerOnCount, 0);
        WriteAttrInt(ids::Attr_FD_PowerOffCount, 0);
        WriteAttrInt(ids::Attr_HallSensorValue, 0);
    } catch (...) {
        drv::LogCaught(Log.Get(), "CDetectorQ2", "InitAttributes");
    }
    return 0;
}

void CDetectorQ2::SetImageSizes()
{
    const int32_t width = ReadAttrInt(ids::Attr_Prod_FullWidth);
    const int32_t height = ReadAttrInt(ids::Attr_Prod_FullHeight);
    const int32_t divisor = m_shared.previewDivisor.load(std::memory_order_relaxed);
    WriteAttrInt(ids::Attr_Width, width);
    WriteAttrInt(ids::Attr_Height, height);
    WriteAttrInt(ids::Attr_PrevImg_Width, width / divisor);
    WriteAttrInt(ids::Attr_PrevImg_Height, height / divisor);
}

} // namespace q2
