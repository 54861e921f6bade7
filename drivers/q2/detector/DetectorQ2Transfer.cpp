// CDetectorQ2's side of file transfer: the update file with its host, the
// transfer context with the hand-offs of the panel's step frames and
// packets (receive thread), and the transfer trees. The tasks themselves are
// the transfer flow's (flows/transfer).
#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Services.h"
#include "drivers/q2/flows/transfer/FileTransferContext.h"
#include "drivers/q2/common/transfer/Q2TransferTrees.h"
#include "drivers/q2/flows/transfer/Q2UpdateFile.h"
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
    void UpdateResetAnswers() override { m_detector.Link().ResetAckState(); }
    void UpdateResetProgress() override { m_detector.ResetProgress(); }
    void UpdateAddProgress(int32_t n) override { m_detector.AddProgress(n); }
    bool UpdateSend(CQ2Request& request) override { return m_detector.Link().SendCmd(request); }
    CLog* UpdateLog() override { return m_detector.Log.Get(); }
    Q2TransferTrees UpdateTrees() override { return m_detector.TransferTrees(); }
    IFpdCalibration* UpdateCalibration() override { return m_detector.Calibration(); }

private:
    CDetectorQ2& m_detector;
};

} // namespace

std::unique_ptr<IQ2UpdateFileHost> MakeUpdateFileHost(CDetectorQ2& detector)
{
    return std::make_unique<DetectorUpdateFileHost>(detector);
}

FileTransferPort MakeTransferPort(CDetectorQ2& detector)
{
    CDetectorQ2* d = &detector;
    FileTransferPort port;
    port.send = [d](const uint8_t* data, uint16_t length) -> int32_t {
        IFpdConnection* connection = d->Connection();
        return connection != nullptr ? connection->SendImageChannel(data, length) : -1;
    };
    port.channelState = [d] { return d->ReadAttrInt(ids::Attr_ConnState_ImgCh); };
    port.trees = [d] { return d->TransferTrees(); };
    port.log = [d] { return d->Log.Get(); };
    return port;
}

Q2TransferTrees CDetectorQ2::TransferTrees()
{
    return BuildTransferTrees(ReadAttrText(ids::Attr_WorkDir), ReadAttrText(ids::Attr_UROM_SerialNo));
}

} // namespace q2
