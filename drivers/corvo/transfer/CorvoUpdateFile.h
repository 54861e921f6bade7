// corvo::CQ2UpdateFile: prepares each file transfer between the host and a
// Corvo panel and sends the request that starts it. The panel performs the
// transfer itself through the local file-transfer service: a download is
// staged under WORKDIR/update and fetched with the account SERIAL-DN, an
// upload lands under WORKDIR/upload through SERIAL-UP. Each transfer
// registers its account with a password of its own (MakeTransferPassword),
// kept here until the transfer ends and never logged. Brisa keeps its own
// (q2::CQ2UpdateFile, drivers/q2/flows/transfer/): its panels are sent the
// host's server with the serial number as password, and register nothing.
//
// Ownership: the transfer flow's (one per detector object, made on first
// use); it reaches the driver through its host (ICorvoTransferHost), which
// outlives it. Threads: the detector's state machine's only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/corvo/transfer/CorvoTransferHost.h"
#include "drivers/q2/proto/Q2Request.h"
#include "drivers/q2/proto/Q2RequestParams.h"
#include "drivers/q2/common/transfer/Q2TransferFiles.h"
#include "drivers/q2/common/transfer/Q2TransferTrees.h"

namespace corvo {

class CQ2UpdateFile {
public:
    explicit CQ2UpdateFile(ICorvoTransferHost& host) : m_host(host) {}
    ~CQ2UpdateFile() { EndTransfer(); }
    CQ2UpdateFile(const CQ2UpdateFile&) = delete;
    CQ2UpdateFile& operator=(const CQ2UpdateFile&) = delete;

    /// Stages the template at `path` as the panel's correction file of the
    /// current file type and sends the announcement (226) with the
    /// template's size in `record`. False, nothing sent, when the template is
    /// missing, the serial is not a plain name, a text does not fit its
    /// field, or the conversion fails (the remembered path is then cleared).
    bool UploadTemplate(const std::string& path, q2::CorrectionFileInfo& record);
    /// Stages block 5's image of the pack at `path` as UPDATE/NAME.img and
    /// sends the announcement (224) with its size in `record`. False,
    /// nothing registered or sent, for a pack that is refused.
    bool UpgradeFirmware(const std::string& path, q2::FirmwareImageInfo& record);
    /// Asks the panel to fetch what was staged (225 firmware, else 227); 0.
    int32_t RequestDownload();
    /// Asks the panel to send a file of the current type (231) with `sub`;
    /// whether the request went out. The file the panel is to write is
    /// removed first, so that a report without a new file finds none.
    bool ReadFileFromFpd(uint8_t sub);
    /// The upload of the panel's stored images `first` to `last`: the upload
    /// tree made, SERIAL-UP registered on it with a fresh password, and the
    /// request (234 [2, ...]) built for the caller to send. Null, nothing
    /// made, registered or sent, when the serial is not a plain name, no
    /// password can be drawn or a text does not fit its field.
    std::unique_ptr<q2::CQ2Request> OfflineImagesRequest(uint16_t first, uint16_t last);
    /// The transfer is over: its password is forgotten.
    void EndTransfer();

    /// Where the panel's file of `fileType` lands: the upload tree, the
    /// serial, then the name of the gain, defect, lag and ARM log types;
    /// empty for any other type or a serial that is not a plain name.
    std::string UploadPath(int32_t fileType);

    /// The files the running transfer wrote under the work directory: what
    /// UploadTemplate or UpgradeFirmware staged, or the file ReadFileFromFpd
    /// asked the panel to write (an older one there is removed first). Each
    /// of the three forgets the earlier transfer's; the task removes them
    /// when it fails and forgets them when it succeeds.
    q2::Q2TransferFiles& Written() { return m_written; }

    int32_t FileType() const { return m_fileType; }
    void SetFileType(int32_t type) { m_fileType = type; }
    void SetDeviceType(int32_t type) { m_deviceType = type; }
    /// The request the running transfer waits for: 224, 225, 226 or 227.
    uint8_t PendingCommand() const { return m_pending; }
    /// The code that ends a task whose transfer the last UploadTemplate,
    /// UpgradeFirmware, ReadFileFromFpd or OfflineImagesRequest refused to
    /// start: the file's own code (12 missing, also for a type the panel
    /// keeps no correction file of; 11 not readable or not
    /// writable, 16 or the template codes for a refused content), otherwise
    /// 22.
    int32_t StartFailure() const { return m_startFailure; }

private:
    /// The trees and a fresh password for a transfer; false, logged, when
    /// the serial is not a plain name or no password can be drawn.
    bool BeginTransfer(q2::Q2TransferTrees& trees, const char* what);
    /// The texts of a registration and of the request fit their fields;
    /// false, logged, when one does not.
    bool TextsFit(const std::string& account, const std::string& folder, const std::string& path, const char* what);
    /// Registers the account; false, logged with the reason, when the
    /// service did not take it (the callers go on: the panel's login fails).
    bool RegisterAccount(const std::string& account, const std::string& folder, const char* what);
    q2::FtpServerParam Server(const std::string& account, const std::string& path);
    void Fail(const char* what, const char* why);

    ICorvoTransferHost& m_host;
    int32_t m_fileType = 0;
    int32_t m_deviceType = 255;
    uint8_t m_pending = 0;
    int32_t m_startFailure = 22; // task timeout
    std::string m_downloadPath;
    /// The serial the transfer's accounts were registered with.
    std::string m_serial;
    std::string m_password;
    q2::Q2TransferFiles m_written;
};

} // namespace corvo
