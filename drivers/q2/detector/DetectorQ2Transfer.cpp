// CDetectorQ2's side of file transfer: the update file with its host, the
// transfer context with the hand-offs of the panel's step frames and
// packets (receive thread), and the transfer trees. The tasks themselves are
// the transfer flow's (flows/transfer).
#include <algorithm>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/transfer/FileTransferContext.h"
#include "drivers/q2/transfer/Q2TransferTrees.h"
#include "drivers/q2/transfer/Q2UpdateFile.h"
#include "fpd/IFpdConnection.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

/// The detector as the update file's host.
class DetectorUpdateFileHost final : public IQ2UpdateFileHost {
public:
    explicit DetectorUpdateFileHost(CDetectorQ2& detector) : m_detector(detector) {}
    std::string UpdateAttrText(int32_t attrId) override { return m_detector.ReadAttrText(attrId); }
    int32_t UpdateAttrInt(int32_t attrId) override { return m_detector.ReadAttrInt(attrId); }
    void UpdateResetAnswers() override { m_detector.ResetAckState(); }
    void UpdateResetProgress() override { m_detector.ResetProgress(); }
    void UpdateAddProgress(int32_t n) override { m_detector.AddProgress(n); }
    bool UpdateSend(CQ2Request& request) override { return m_detector.SendCmd(request); }
    CLog* UpdateLog() override { return m_detector.Log.Get(); }
    Q2TransferTrees UpdateTrees() override { return m_detector.TransferTrees(); }
    IFpdCalibration* UpdateCalibration() override { return m_detector.CalibrationPlugin(); }

private:
    CDetectorQ2& m_detector;
};

} // namespace

void CDetectorQ2::InitFileTransfer()
{
    m_updateFileHost = std::make_unique<DetectorUpdateFileHost>(*this);
    m_updateFile = std::make_unique<CQ2UpdateFile>(*m_updateFileHost);
    FileTransferPort port;
    port.send = [this](const uint8_t* data, uint16_t length) -> int32_t {
        IFpdConnection* connection = Connection();
        return connection != nullptr ? connection->SendImageChannel(data, length) : -1;
    };
    port.channelState = [this] { return ReadAttrInt(ids::Attr_ConnState_ImgCh); };
    port.trees = [this] { return TransferTrees(); };
    port.taskPath = [this] { return m_shared.transferPath; };
    port.log = [this] { return Log.Get(); };
    m_transferContext = std::make_unique<FileTransferContext>(std::move(port));
}

Q2TransferTrees CDetectorQ2::TransferTrees()
{
    return BuildTransferTrees(ReadAttrText(ids::Attr_WorkDir), ReadAttrText(ids::Attr_UROM_SerialNo));
}

// --- Hand-offs (receive thread) --------------------------------------------------

int32_t CDetectorQ2::OnTransferFilePacket(std::span<const uint8_t> packet)
{
    return m_transferContext->OnFilePacket(packet);
}

int32_t CDetectorQ2::OnTransferStepFrame(std::span<const uint8_t, 512> record)
{
    return m_transferContext->OnStepFrame(record,
                                          static_cast<uint32_t>(std::max(ReadAttrInt(ids::Cfg_FtransTimeoutPreM), 0)));
}

CDetectorQ2::TransferInfo CDetectorQ2::InBandTransferInfo()
{
    const FileTransferContext::Info info = m_transferContext->GetInfo();
    return {info.fileSize, info.msPerMiB, info.fileType};
}

void CDetectorQ2::ResetInBandTransfer() { m_transferContext->Reset(); }

} // namespace q2
