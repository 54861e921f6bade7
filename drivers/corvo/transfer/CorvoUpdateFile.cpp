#include "drivers/corvo/transfer/CorvoUpdateFile.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/transfer/FtpServerCommand.h"
#include "drivers/corvo/transfer/RegisterFtpAccount.h"
#include "drivers/q2/proto/Q2FileRequests.h"
#include "drivers/q2/proto/Q2FileTypes.h"
#include "drivers/q2/proto/Q2FlowRequests.h"
#include "drivers/q2/common/transfer/Q2UpdateFileFormats.h"
#include "fpd/FpdResult.h"
#include "framework/files/FpdFileBase.h"
#include "framework/util/FileSystem.h"
#include "framework/util/ReplacingFile.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

constexpr uint8_t kEnterFirmware = 224;
constexpr uint8_t kDownloadFirmware = 225;
constexpr uint8_t kEnterCorrection = 226;
constexpr uint8_t kDownloadCorrection = 227;
/// The request's path field keeps 255 bytes and a terminating zero.
constexpr size_t kRequestPathText = q2::kQ2PathField - 1;

/// Wipes a secret's bytes before its storage goes.
void Forget(std::string& secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

} // namespace

void CQ2UpdateFile::Fail(const char* what, const char* why)
{
    if (CLog* log = m_host.TransferLog()) log->warn("CQ2UpdateFile::%s refused: %s", what, why);
}

bool CQ2UpdateFile::BeginTransfer(q2::Q2TransferTrees& trees, const char* what)
{
    EndTransfer();
    const std::string serial = m_host.ReadAttrText(ids::Attr_UROM_SerialNo);
    if (!q2::IsPlainFileName(serial)) {
        Fail(what, "the panel's serial number is not a plain name");
        return false;
    }
    trees = q2::BuildTransferTrees(m_host.ReadAttrText(ids::Attr_WorkDir), serial);
    if (!trees.ok) {
        Fail(what, "the panel's serial number is not a plain name");
        return false;
    }
    m_password = MakeTransferPassword();
    if (m_password.empty()) {
        Fail(what, "no random password");
        return false;
    }
    m_serial = serial;
    return true;
}

bool CQ2UpdateFile::TextsFit(const std::string& account, const std::string& folder, const std::string& path,
                             const char* what)
{
    if (FtpTextsFit(account, m_password, folder) && account.size() <= q2::kQ2UserField &&
        path.size() <= kRequestPathText)
        return true;
    Fail(what, "a path or account is longer than its field");
    EndTransfer();
    return false;
}

bool CQ2UpdateFile::RegisterAccount(const std::string& account, const std::string& folder, const char* what)
{
    const int result =
        RegisterFtpAccount(account, m_password, folder, [this](uint32_t ms) { return m_host.PauseOnMachine(ms); });
    if (result == kFtpRegistered) return true;
    if (CLog* log = m_host.TransferLog())
        log->warn("CQ2UpdateFile::%s: the account was not registered: %s", what,
                  result == kFtpNotConnected ? "the local file-transfer service cannot be reached"
                  : result == kFtpNotSent    ? "the registration could not be sent to the local file-transfer service"
                                             : "the registration does not fit its frame");
    return false;
}

q2::FtpServerParam CQ2UpdateFile::Server(const std::string& account, const std::string& path)
{
    q2::FtpServerParam server;
    server.localPath = path;
    server.user = account;
    server.password = m_password;
    server.hostIp = m_host.ReadAttrText(ids::Cfg_HostIP);
    server.port = static_cast<uint16_t>(m_host.ReadAttrInt(ids::Cfg_FTP_Download_HostPort));
    return server;
}

void CQ2UpdateFile::EndTransfer() { Forget(m_password); }

bool CQ2UpdateFile::UploadTemplate(const std::string& path, q2::CorrectionFileInfo& record)
{
    m_written.Forget();
    m_host.ResetAckState();
    m_host.WriteAttrInt(ids::Attr_FWUpdateProgress, 0);
    m_startFailure = fpd::kTaskTimeout;
    std::string refusal;
    int32_t checked = q2::CheckCorrectionSource(path, refusal);
    if (checked == fpd::kOk)
        checked = q2::CheckTemplateSize(path, m_fileType, m_host.ReadAttrInt(ids::Attr_Width),
                                        m_host.ReadAttrInt(ids::Attr_Height), refusal);
    if (checked != fpd::kOk) {
        Fail("UploadTemplate", refusal.c_str());
        m_startFailure = checked;
        return false;
    }
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    record.size = error ? 0 : static_cast<uint32_t>(size);
    q2::Q2TransferTrees trees;
    if (!BeginTransfer(trees, "UploadTemplate")) return false;
    const std::string name = q2::CorrectionFileName(m_fileType);
    if (name.empty()) {
        // The panel keeps no correction file of this type: as a file that
        // is not there.
        Fail("UploadTemplate", "no correction file of this type");
        m_startFailure = fpd::kFileNotExist;
        EndTransfer();
        return false;
    }
    const std::string directory = q2::UpdateCorrectionsDir(trees);
    const std::string staged = directory + "/" + name;
    const std::string account = m_serial + "-DN";
    if (!TextsFit(account, trees.update, staged, "UploadTemplate")) return false;
    // The folders are made, never through a link below the work directory;
    // a link on the way is refused and named, and nothing is staged.
    std::string refused;
    if (!CreateDirectoriesBelow(trees.root, directory, refused)) {
        refused = "the correction file cannot be staged: " + refused;
        Fail("UploadTemplate", refused.c_str());
        m_startFailure = fpd::kOpenFileFailed;
        EndTransfer();
        return false;
    }
    // A failed registration is logged; the panel's login then fails and the
    // transfer ends with its answer, as with any other refused login.
    RegisterAccount(account, trees.update, "UploadTemplate");
    std::string why;
    const int32_t converted = q2::ConvertTemplate(
        path, staged, m_fileType, q2::CalibrationDefectExport(m_host.CalibrationPlugin()), &why, trees.root);
    if (converted != fpd::kOk) {
        // The panel would fetch whatever was staged before (only a file of
        // the kit's own is removed; anything else stays as it was found).
        m_downloadPath.clear();
        if (WriteRefusalOf(staged).empty()) std::filesystem::remove(staged, error);
        if (CLog* log = m_host.TransferLog())
            log->warn("CQ2UpdateFile::UploadTemplate conversion of %s failed: %d %s", path.c_str(), converted,
                      why.c_str());
        m_startFailure = converted;
        EndTransfer();
        return false;
    }
    m_downloadPath = staged;
    m_written.Add(trees.root, staged);
    m_host.ResetAckState();
    m_pending = kEnterCorrection;
    q2::CQ2EnterUpgrade request(static_cast<uint8_t>(m_fileType), record);
    return m_host.SendCmd(request);
}

bool CQ2UpdateFile::UpgradeFirmware(const std::string& path, q2::FirmwareImageInfo& record)
{
    m_written.Forget();
    m_host.ResetAckState();
    m_host.WriteAttrInt(ids::Attr_FWUpdateProgress, 0);
    m_startFailure = fpd::kTaskTimeout;
    std::vector<uint8_t> image;
    std::string description;
    const int32_t extracted = q2::ExtractFirmwareImage(path, image, description);
    if (extracted != fpd::kOk) {
        if (CLog* log = m_host.TransferLog()) {
            const std::string why = DataFileRefusal(path, extracted);
            log->warn("CQ2UpdateFile::UpgradeFirmware pack %s refused (%d): %s", path.c_str(), extracted,
                      why.empty() ? "does not exist" : why.c_str());
        }
        m_startFailure = extracted;
        return false;
    }
    record.size = static_cast<uint32_t>(image.size());
    q2::Q2TransferTrees trees;
    if (!BeginTransfer(trees, "UpgradeFirmware")) return false;
    const std::string name = q2::FirmwareImageName(path) + ".img";
    const std::string account = m_serial + "-DN";
    if (!q2::IsPlainFileName(name)) {
        Fail("UpgradeFirmware", "the pack's name is not a plain name");
        EndTransfer();
        return false;
    }
    if (!TextsFit(account, trees.update, name, "UpgradeFirmware")) return false;
    // The folder is made, never through a link below the work directory; a
    // link there is refused and named, and nothing is staged.
    std::string refused;
    if (!CreateDirectoriesBelow(trees.root, trees.update, refused)) {
        refused = "the image cannot be written: " + refused;
        Fail("UpgradeFirmware", refused.c_str());
        m_startFailure = fpd::kOpenFileFailed;
        EndTransfer();
        return false;
    }
    // A failed registration is logged; the panel's login then fails and the
    // transfer ends with its answer, as with any other refused login.
    RegisterAccount(account, trees.update, "UpgradeFirmware");
    const std::string target = trees.update + "/" + name;
    std::string why;
    if (!q2::WriteFileWhole(target, image, &why, trees.root)) {
        why = "the image cannot be written: " + why;
        Fail("UpgradeFirmware", why.c_str());
        m_startFailure = fpd::kOpenFileFailed;
        EndTransfer();
        return false;
    }
    m_downloadPath = name;
    m_written.Add(trees.root, target);
    m_pending = kEnterFirmware;
    q2::CQ2EnterUpgrade request(record);
    return m_host.SendCmd(request);
}

int32_t CQ2UpdateFile::RequestDownload()
{
    const q2::FtpServerParam server = Server(m_serial + "-DN", m_downloadPath);
    m_pending = m_fileType == ids::Enm_File_Firmware ? kDownloadFirmware : kDownloadCorrection;
    q2::CQ2DownloadFile request(static_cast<uint32_t>(m_fileType), server, q2::Q2DownloadTypes::kWithoutType162);
    m_host.SendCmd(request);
    m_host.WriteAttrInt(ids::Attr_FWUpdateProgress, 0);
    return 0;
}

std::string CQ2UpdateFile::UploadPath(int32_t fileType)
{
    switch (fileType) {
    case ids::Enm_File_Gain:
    case ids::Enm_File_Defect:
    case ids::Enm_File_Lag:
    case ids::Enm_File_ArmLog: break;
    default: return {};
    }
    const std::string serial = m_host.ReadAttrText(ids::Attr_UROM_SerialNo);
    if (!q2::IsPlainFileName(serial)) return {};
    return q2::UploadFilePath(q2::BuildTransferTrees(m_host.ReadAttrText(ids::Attr_WorkDir), serial), fileType, {});
}

bool CQ2UpdateFile::ReadFileFromFpd(uint8_t sub)
{
    m_written.Forget();
    m_startFailure = fpd::kTaskTimeout;
    q2::Q2TransferTrees trees;
    if (!BeginTransfer(trees, "ReadFileFromFpd")) return false;
    const std::string account = m_serial + "-UP";
    if (!TextsFit(account, trees.upload, {}, "ReadFileFromFpd")) return false;
    // The file-transfer service writes the file into the folder it lands in:
    // that folder is made (or found) from the work directory down without
    // following a link, and a link on the way fails the task before the
    // panel is asked (nothing written or removed through it).
    const std::string target = UploadPath(m_fileType);
    std::string refused;
    if (!CreateDirectoriesBelow(trees.root, target.empty() ? trees.upload : q2::ParentOf(target), refused)) {
        refused = "the upload folder cannot be used: " + refused;
        Fail("ReadFileFromFpd", refused.c_str());
        m_startFailure = fpd::kOpenFileFailed;
        EndTransfer();
        return false;
    }
    // A report of success without a new file must not find an old one.
    std::string ignored;
    if (!target.empty()) RemoveFileBelow(trees.root, target, ignored);
    m_written.Add(trees.root, target);
    q2::ReadFileParam param;
    param.fileType = static_cast<uint8_t>(m_fileType);
    param.sub = sub;
    param.viaServer = 1;
    param.server = Server(account, {});
    // A failed registration is logged; the panel's login then fails and the
    // transfer ends with its answer, as with any other refused login.
    RegisterAccount(account, trees.upload, "ReadFileFromFpd");
    q2::CQ2Request_ReadFileFromFPD request(param);
    return m_host.SendCmd(request);
}

std::unique_ptr<q2::CQ2Request> CQ2UpdateFile::OfflineImagesRequest(uint16_t first, uint16_t last)
{
    m_startFailure = fpd::kTaskTimeout;
    q2::Q2TransferTrees trees;
    if (!BeginTransfer(trees, "OfflineImagesRequest")) return nullptr;
    const std::string account = m_serial + "-UP";
    if (!TextsFit(account, trees.upload, std::string(), "OfflineImagesRequest")) return nullptr;
    // The images land in UPLOAD/SERIAL: made (or found) from the work
    // directory down without following a link, as for any other upload.
    std::string refused;
    if (!CreateDirectoriesBelow(trees.root, q2::ParentOf(q2::UploadFilePath(trees, q2::kQ2FilePanelNamed, "image")), refused)) {
        refused = "the upload folder cannot be used: " + refused;
        Fail("OfflineImagesRequest", refused.c_str());
        m_startFailure = fpd::kOpenFileFailed;
        EndTransfer();
        return nullptr;
    }
    // The images' upload goes on without the account: each image then fails
    // with the panel's login failure, reported image by image.
    RegisterAccount(account, trees.upload, "OfflineImagesRequest");
    q2::UploadImagesParam param;
    param.first = first;
    param.last = last;
    param.user = account;
    param.password = m_password;
    param.hostIp = m_host.ReadAttrText(ids::Cfg_HostIP);
    param.port = static_cast<uint16_t>(m_host.ReadAttrInt(ids::Cfg_FTP_Download_HostPort));
    auto request = std::make_unique<q2::CQ2Request_StartUploadOfflineImages>(param);
    Forget(param.password);
    return request;
}

} // namespace corvo
