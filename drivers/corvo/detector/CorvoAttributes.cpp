// corvo::CDetectorQ2::InitAttributes: the attributes bound to the detector's
// records and members, and the start values set before "config.ini" is read.
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/records/CorvoRomFields.h"
#include "drivers/q2/codecs/wifi/WifiRecordFields.h"
#include "drivers/q2/common/Q2ByteBinding.h"
#include "framework/attributes/Attr.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

constexpr int32_t kRemotePort = 27888;
constexpr int32_t kFtpPort = 21000;
/// The Wi-Fi settings' country letters have no attribute here.
constexpr std::string_view kCountryByLetterKey = "Attr_Wifi_AP_CountryCode_ByLetter";

void Append(std::vector<std::string>& to, std::vector<std::string> from)
{
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

/// The Wi-Fi settings fields shown by attributes 4001-4031 (and their _W
/// twins): every field of the shared table but the country letters.
std::vector<RecordField<q2::WifiConfigRecord>> CorvoWifiFields()
{
    std::vector<RecordField<q2::WifiConfigRecord>> fields;
    for (const RecordField<q2::WifiConfigRecord>& field : q2::WifiConfigFields())
        if (field.key != kCountryByLetterKey) fields.push_back(field);
    return fields;
}

} // namespace

int32_t CDetectorQ2::InitAttributes()
{
    try {
        BindAttributes();
        SetStartValues();
    } catch (...) {
        Caught("InitAttributes");
    }
    return 0;
}

void CDetectorQ2::BindAttributes()
{
    CFpdAttrManager* attrs = AttrManager.Get();
    if (attrs == nullptr) return;
    // 1-4. The four copies of the configuration record.
    std::vector<std::string> failed = BindCorvoRomRecords(
        *attrs, {m_records.userRom, m_records.userRomWrite, m_records.factoryRom, m_records.factoryRomWrite});
    // 5. The wireless settings, as read and as the client edits them.
    const std::vector<RecordField<q2::WifiConfigRecord>> wifi = CorvoWifiFields();
    Append(failed, BindRecordFields<q2::WifiConfigRecord>(*attrs, wifi, m_records.wifiSettings));
    Append(failed, BindRecordFields<q2::WifiConfigRecord>(*attrs, wifi, m_records.wifiSettingsWrite, "_W"));
    // 6. The run-time members.
    Append(failed, BindRecordFields(*attrs, q2::LinkStatusFields(), m_records.linkStatus));
    Append(failed, q2::BindReadoutBytes(*attrs, m_records.statusReadout.data()));
    const NamedField members[] = {
        {"Cfg_ResetTimeout", &m_shared.resetTimeoutSec},
        {"Attr_FWUpdateProgress", &m_fwUpdateProgress},
        {"Attr_Prod_TotalPacketNumber", &m_totalPacketNumber},
        {"Attr_ImageTransProgress", &m_imageTransProgress},
        {"Attr_CurrentSubset", &m_currentSubset},
        {"Attr_CurrentCorrectOption", &m_currentCorrectOption},
    };
    Append(failed, BindNamedFields(*attrs, members));
    if (CLog* log = Log.Get())
        for (const std::string& key : failed) log->alarm("CDetectorQ2::InitAttributes: %s cannot be bound", key.c_str());
    m_dataBytesPerPacket = attrs->Find(ids::Attr_Prod_DataBytesPerPacket);
}

void CDetectorQ2::SetStartValues()
{
    // 8. Start values; "config.ini" is read afterwards, so its lines win.
    WriteAttrInt(ids::Cfg_RemotePort, kRemotePort);
    WriteAttrInt(ids::Cfg_FTP_Download_HostPort, kFtpPort);
    WriteAttrInt(ids::Cfg_FTP_Upload_HostPort, kFtpPort);
    WriteAttrInt(ids::Attr_ConnState_CmdCh, 0);
    WriteAttrInt(ids::Attr_ConnState_ImgCh, 0);
    WriteAttrInt(ids::Attr_ConnState, 0);
    WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
    // 9. The state is unknown until a panel answers.
    SetDetectorState(ids::Enm_State_Unknown);
    // 10. The sizes of the product attributes as they are now.
    SetImageSizes();
}

void CDetectorQ2::SetImageSizes()
{
    const int32_t width = ReadAttrInt(ids::Attr_Prod_FullWidth);
    const int32_t height = ReadAttrInt(ids::Attr_Prod_FullHeight);
    WriteAttrInt(ids::Attr_Width, width);
    WriteAttrInt(ids::Attr_Height, height);
    WriteAttrInt(ids::Attr_PrevImg_Width, width / kStartPreviewScale);
    WriteAttrInt(ids::Attr_PrevImg_Height, height / kStartPreviewScale);
}

} // namespace corvo
