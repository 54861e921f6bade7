// CDetectorQ1's records and blocks: ApplyDetectorConfig (a user block read
// from the panel becomes the driver's product, image size, composer and
// calibration set-up), the parked configuration answers, and the record
// operations of the connect flow. Runs on the machine's thread; the block
// and records are read and written under the attribute lock.
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/flows/Q1Flows.h"
#include "drivers/q1/proto/Q1ConfigAnswer.h"
#include "drivers/q1/proto/Q1Requests.h"
#include "framework/attributes/Attr.h"
#include "platform/log/Log.h"

namespace q1 {

/// In a namespace of its own: a unity batch joins this source with others.
namespace q1_config_records {

/// Where the factory block stores its serial number, last character first.
constexpr size_t kSerialOffset = 243;

} // namespace q1_config_records

bool CDetectorQ1::ApplyDetectorConfig(const DeviceConfigBlock& block)
{
    int32_t productNo = 0;
    {
        CAutoLock lock(AttrLock());
        m_userBlock = block;
        DecodeDeviceConfig(m_userBlock, m_records[kUser]);
        DecodeDeviceConfig(m_userBlock, m_records[kUserWrite]);
        m_configValid.store(true);
        productNo = m_records[kUser].ProductNo;
    }
    CLog* log = Log.Get();
    if (!InitProductInfo(productNo)) {
        if (log != nullptr) log->warn("CDetectorQ1::InitProductInfoAttr failed, error product number");
        return false;
    }
    if (!InitActualSizeAttr(productNo, ReadAttrInt(ids::Attr_UROM_BinningMode), ReadAttrInt(ids::Attr_UROM_ZoomMode))) {
        if (log != nullptr) log->warn("CDetectorQ1::InitActualSizeAttr failed, Zoom mode may be incorrect");
        return false;
    }
    m_dataBytesPerPacket.store(ReadAttrInt(ids::Attr_Prod_DataBytesPerPacket), std::memory_order_relaxed);
    if (!InitImgComposer()) {
        if (log != nullptr)
            log->warn("CDetectorQ1::InitImgComposer failed, reading-driver mode or image size info may be incorrect");
        return false;
    }
    Flows().ImageChannel().ReadyFrameImages();
    if (!InitCalibrationObj()) {
        if (log != nullptr) log->warn("CDetectorQ1::InitCalibrationObj failed, image size info may be incorrect");
        return false;
    }
    const std::string panelSerial = ReadAttrText(ids::Attr_UROM_SerialNo);
    if (panelSerial != ReadAttrText(ids::Cfg_SN))
        if (CAttr* sn = Attribute.GetAt(ids::Cfg_SN)) sn->SetString(panelSerial);
    return true;
}

void CDetectorQ1::TakeUserRead(const char* logText, const char* eventText)
{
    // A block the driver cannot take is a warning; the task succeeds.
    if (!ApplyDetectorConfig(ParkedConfigBlock(kQ1CmdReadConfig))) {
        if (CLog* log = Log.Get()) log->warn("%s", logText);
        FireEvent(ids::Evt_GeneralWarn, 0, 0, eventText);
    }
}

void CDetectorQ1::SendReadConfig()
{
    Responses().Clear();
    CQ1RequestT<kQ1CmdReadConfig> read;
    SendCmd(read);
}

bool CDetectorQ1::AdoptFactoryAnswer(const uint8_t* frame, uint32_t length)
{
    DeviceConfigBlock block{};
    if (!ExtractConfigBlock(frame, length, block)) return false;
    CAutoLock lock(AttrLock());
    m_factoryBlock = block;
    DecodeDeviceConfig(m_factoryBlock, m_records[kFactory]);
    return true;
}

DeviceConfigBlock CDetectorQ1::ParkedConfigBlock(uint8_t cmd, bool* whole)
{
    CDataBlock copy;
    DeviceConfigBlock block{};
    const bool found = m_link.GetAck(cmd, copy) != 0;
    const bool taken = found && ExtractConfigBlock(copy.Data(), copy.Length(), block);
    if (whole != nullptr) *whole = taken;
    return block;
}

void CDetectorQ1::ForgetConfig() { m_configValid.store(false); }

bool CDetectorQ1::RedirectUserWrite(const std::string& hostIp, int32_t hostPort, DeviceConfigBlock& block)
{
    CAutoLock lock(AttrLock());
    if (!(m_configValid.load() &&
          (m_records[kUser].DestIP != hostIp || m_records[kUser].DestPort != hostPort)))
        return false;
    m_records[kUserWrite].DestIP = hostIp;
    m_records[kUserWrite].DestPort = hostPort;
    EncodeDeviceConfig(m_records[kUserWrite], m_userBlock);
    block = m_userBlock;
    return true;
}

DeviceConfigBlock CDetectorQ1::EncodeUserWrite()
{
    CAutoLock lock(AttrLock());
    EncodeDeviceConfig(m_records[kUserWrite], m_userBlock);
    return m_userBlock;
}

void CDetectorQ1::FactoryWriteInputs(std::string& storedSerial, DeviceConfigRecord& record, DeviceConfigBlock& block)
{
    CAutoLock lock(AttrLock());
    storedSerial.clear();
    if (!m_records[kFactory].SerialNo.empty()) {
        for (size_t i = 0; i < kQ1SerialField; ++i)
            storedSerial.push_back(
                static_cast<char>(m_factoryBlock[q1_config_records::kSerialOffset + kQ1SerialField - 1 - i]));
    }
    record = m_records[kFactoryWrite];
    block = m_factoryBlock;
}

void CDetectorQ1::SetFactoryBlock(const DeviceConfigBlock& block)
{
    CAutoLock lock(AttrLock());
    m_factoryBlock = block;
}

} // namespace q1
