// CQ2UpdateFile: the update-file object of a Q2 detector. It prepares the
// file for the panel under the update tree (a firmware image out of its pack,
// or a correction file copied or converted from a template), remembers the
// command of the step in progress and sends the commands that announce a
// transfer and name the host's server. Created and destroyed with its
// detector; used only on the Q2_FSM thread.
#pragma once

#include <cstdint>
#include <string>

#include "drivers/q2/proto/Q2RequestParams.h"
#include "framework/attributes/PropertyT.h"

namespace q2 {

class CDetectorQ2;

class CQ2UpdateFile {
public:
    explicit CQ2UpdateFile(CDetectorQ2& owner);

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

    int32_t GetCommand() const { return m_command; }
    int32_t GetFileType() const { return m_fileType; }
    void SetFileType(int32_t type) { m_fileType = type; }
    void SetDeviceType(int32_t type) { m_deviceType = type; }
    const std::string& FileName() const { return m_fileName; }

    /// The host's FTP server as the panel's commands name it: the account
    /// is the panel's serial number followed by `suffix` ("-DN" or "-UP").
    FtpServerParam Server(const char* suffix, const std::string& localPath) const;

    CPropertyT<int32_t> Command;
    CPropertyT<int32_t> FileType;

private:

    int32_t m_command = 0;
    CDetectorQ2& m_owner;
    int32_t m_fileType = 0;
    int32_t m_deviceType = 255;
    std::string m_fileName;
};

} // namespace q2
