// CQ2UpdateFile: Brisa's update-file object. It prepares the file for the
// panel under the update tree (a firmware image out of its pack, or a
// correction file copied or converted from a template), remembers the
// command of the step in progress and sends the commands that announce a
// transfer and name the host's server. It reaches the detector through
// IQ2UpdateFileHost, which its tests fake. Created and destroyed with the
// detector, after the host; used only on Q2_FSM's thread.
// Corvo keeps its own (corvo::CQ2UpdateFile): its panels log in to the local
// file-transfer service with an account and password registered for each
// transfer, where Brisa's are sent the host's server with the serial number
// as password.
#pragma once

#include <cstdint>
#include <string>

#include "drivers/q2/proto/Q2RequestParams.h"
#include "drivers/q2/common/transfer/Q2TransferFiles.h"
#include "drivers/q2/common/transfer/Q2TransferTrees.h"
#include "framework/attributes/PropertyT.h"

class CLog;
class IFpdCalibration;

namespace q2 {

class CQ2Request;

/// What the update file asks of its driver. On the driver's state machine's
/// thread.
class IQ2UpdateFileHost {
public:
    virtual ~IQ2UpdateFileHost() = default;
    /// An attribute's value (the panel's serial number, the host's FTP
    /// address and port).
    virtual std::string UpdateAttrText(int32_t attrId) = 0;
    virtual int32_t UpdateAttrInt(int32_t attrId) = 0;
    /// The answers and the steps start afresh before an announcement.
    virtual void UpdateResetAnswers() = 0;
    /// The transfer's progress: from 0, and one more step.
    virtual void UpdateResetProgress() = 0;
    virtual void UpdateAddProgress(int32_t n) = 0;
    /// Sends a request on the command channel; whether it went out.
    virtual bool UpdateSend(CQ2Request& request) = 0;
    /// The driver's log (null when none), its transfer trees and its
    /// calibration plug-in (null before it is loaded).
    virtual CLog* UpdateLog() = 0;
    virtual Q2TransferTrees UpdateTrees() = 0;
    virtual IFpdCalibration* UpdateCalibration() = 0;
};

class CQ2UpdateFile {
public:
    explicit CQ2UpdateFile(IQ2UpdateFileHost& owner);

    /// Extracts the pack's image to UPDATE/NAME.img and sends the firmware
    /// announcement (224); 0 when sent, 22 when not, or the pack's error
    /// (12, 16, load errors) or 11 when the image cannot be written, with
    /// nothing sent.
    int32_t StartFirmwareUpdate(const std::string& path, FirmwareImageInfo& info);
    /// Prepares the correction file (copy as is, or ConvertTemplate) and
    /// sends its announcement (226); 0 when sent.
    int32_t StartCorrectionFileUpdate(const std::string& path, CorrectionFileInfo& info, bool copyAsIs);
    /// Sends the download command (225 for firmware, else 227); always 0.
    int32_t SendDownload();
    /// Asks the panel to send a file (0xE7); whether it was sent.
    bool RequestUpload(uint8_t sub, const std::string& path);

    /// The files the running transfer wrote under the work directory: what
    /// the last StartFirmwareUpdate or StartCorrectionFileUpdate staged (each
    /// start forgets the earlier ones), or the file an upload received (its
    /// task adds it). The task removes them when it fails, and forgets them
    /// when it succeeds.
    Q2TransferFiles& Staged() { return m_staged; }

    int32_t GetCommand() const { return m_command; }
    void SetFileType(int32_t type) { m_fileType = type; }
    void SetDeviceType(int32_t type) { m_deviceType = type; }

    /// The host's FTP server as the panel's commands name it: the account
    /// is the panel's serial number followed by `suffix` ("-DN" or "-UP").
    FtpServerParam Server(const char* suffix, const std::string& localPath) const;

    CPropertyT<int32_t> Command;
    CPropertyT<int32_t> FileType;

private:

    int32_t m_command = 0;
    IQ2UpdateFileHost& m_owner;
    int32_t m_fileType = 0;
    int32_t m_deviceType = 255;
    std::string m_fileName;
    Q2TransferFiles m_staged;
};

} // namespace q2
