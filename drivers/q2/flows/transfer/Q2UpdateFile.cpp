/*
 * Stages a file for the panel and sends the requests that start its transfer. The two start
 * methods check the source, write the staged file below the work directory, record it in m_staged
 * and then announce it. SendDownload comes later and relies on what they left in m_fileName, while
 * m_fileType must have been set through SetFileType beforehand, as no method here derives it from
 * the file. RequestUpload handles the other direction and stages nothing.
 */
#include "drivers/q2/flows/transfer/Q2UpdateFile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2FileRequests.h"
#include "drivers/q2/proto/Q2Request.h"
#include "drivers/q2/common/transfer/Q2TransferTrees.h"
#include "drivers/q2/common/transfer/Q2UpdateFileFormats.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "framework/files/FpdFileBase.h"
#include "framework/util/FileSystem.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {
// These values go into m_command to tell which step is in progress; they are not passed to the
// request objects.
constexpr int32_t kCmdEnterFirmware = 224;
constexpr int32_t kCmdDownloadFirmware = 225;
constexpr int32_t kCmdEnterCorrection = 226;
constexpr int32_t kCmdDownloadCorrection = 227;
constexpr uint8_t kFirmwareImageType = 240;
} // namespace

// The getters capture this, so both properties follow the members' current values, but only while
// the object stays where it is.
CQ2UpdateFile::CQ2UpdateFile(IQ2UpdateFileHost& owner) : m_owner(owner)
{
    Command.BindGetter([this] { return m_command; });
    FileType.BindGetter([this] { return m_fileType; });
}

// The attributes are read on each call, so a changed host address or port takes effect with the
// next command that is built.
FtpServerParam CQ2UpdateFile::Server(const char* suffix, const std::string& localPath) const
{
    const std::string serial = m_owner.UpdateAttrText(ids::Attr_UROM_SerialNo);
    FtpServerParam server;
    server.localPath = localPath;
    server.user = serial + suffix;
    server.password = serial;
    server.hostIp = m_owner.UpdateAttrText(ids::Cfg_HostIP);
    server.port = static_cast<uint16_t>(m_owner.UpdateAttrInt(ids::Cfg_FTP_Download_HostPort));
    return server;
}

int32_t CQ2UpdateFile::StartFirmwareUpdate(const std::string& path, FirmwareImageInfo& info)
{
    m_owner.UpdateResetAnswers();
    m_owner.UpdateResetProgress();
    // Forgetting comes before the first check, so a refused pack leaves an empty list and a
    // cleanup after the failure cannot touch files of an earlier transfer.
    m_staged.Forget();
    std::vector<uint8_t> image;
    std::string description;
    const int32_t extracted = ExtractFirmwareImage(path, image, description);
    CLog* log = m_owner.UpdateLog();
    if (extracted != fpd::kOk) {
        if (log != nullptr) {
            const std::string why = DataFileRefusal(path, extracted);
            log->warn("CDetectorQ2::firmware pack %s refused (%d): %s", path.c_str(), extracted,
                      why.empty() ? "does not exist" : why.c_str());
        }
        return extracted;
    }
    // The announced size is that of the extracted image, not of the pack at path.
    info.size = static_cast<uint32_t>(image.size());
    if (log != nullptr) log->always("CDetectorQ2::Target Frimware: \r\n%s", description.c_str());

    const Q2TransferTrees trees = m_owner.UpdateTrees();
    const std::string name = FirmwareImageName(path) + ".img";
    const std::string target = trees.update + "/" + name;
    // An image that cannot be written is not announced. The update folder
    // is made on the way, never through a link below the work directory.
    std::string why;
    if (!WriteFileWhole(target, image, &why, trees.root)) {
        if (log != nullptr) log->warn("CDetectorQ2::write firmware image failed: %s", why.c_str());
        return fpd::kOpenFileFailed;
    }
    // Recorded before sending, so the image can still be removed if the announcement does not go
    // out.
    m_staged.Add(trees.root, target);
    m_fileName = name;
    m_command = kCmdEnterFirmware;
    info.type = kFirmwareImageType;
    CQ2EnterUpgrade request(info);
    return m_owner.UpdateSend(request) ? fpd::kOk : fpd::kTaskTimeout;
}

// The source is checked before anything is written, and the staged file exists before the
// announcement is sent. Each early return therefore leaves nothing announced. m_fileType drives
// the size check, the file's name on the panel and the conversion, so it has to be set before this
// call.
int32_t CQ2UpdateFile::StartCorrectionFileUpdate(const std::string& path, CorrectionFileInfo& info, bool copyAsIs)
{
    m_owner.UpdateResetAnswers();
    m_owner.UpdateResetProgress();
    m_staged.Forget();
    std::string refusal;
    int32_t checked = CheckCorrectionSource(path, refusal);
    if (checked == fpd::kOk)
        checked = CheckTemplateSize(path, m_fileType, m_owner.UpdateAttrInt(ids::Attr_Width),
                                    m_owner.UpdateAttrInt(ids::Attr_Height), refusal);
    if (checked != fpd::kOk) {
        if (CLog* log = m_owner.UpdateLog()) log->warn("CDetectorQ2::correction file refused (%d): %s", checked, refusal.c_str());
        return checked;
    }
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    info.size = error ? 0 : static_cast<uint32_t>(size);
    const std::string panelName = CorrectionFileName(m_fileType);
    if (m_fileType == ids::Enm_File_Gain || m_fileType == ids::Enm_File_Defect) {
        CFpdFileBase plain;
        // The name is replaced by the file's time stamp only if the file loads; otherwise
        // info.name stays as the caller set it and the update goes on.
        if (plain.Load(path) == fpd::kOk) info.name = plain.GetTimeStamp().Format();
    }
    const Q2TransferTrees trees = m_owner.UpdateTrees();
    if (!trees.ok) return fpd::kInvalidFileFormat;
    // The folders are made by the writer, never through a link below the
    // work directory.
    const std::string target = UpdateCorrectionsDir(trees) + "/" + panelName;

    IFpdCalibration* calibration = m_owner.UpdateCalibration();
    const DefectMapExport exportDefectMap = CalibrationDefectExport(calibration);
    if (copyAsIs) {
        std::string source = path;
        // Even in copy-as-is mode a defect file passes through the calibration's export first, and
        // a failure there ends the update before anything is staged.
        if (m_fileType == ids::Enm_File_Defect) {
            const int32_t exported = exportDefectMap(source);
            if (exported != fpd::kOk) return exported;
        }
        std::string why;
        if (!CopyFileOverwriteBelow(trees.root, source, target, &why)) {
            if (CLog* log = m_owner.UpdateLog()) log->warn("CDetectorQ2::correction file not staged: %s", why.c_str());
            return fpd::kOpenFileFailed;
        }
    } else {
        std::string why;
        const int32_t converted = ConvertTemplate(path, target, m_fileType, exportDefectMap, &why, trees.root);
        if (converted != fpd::kOk) {
            if (CLog* log = m_owner.UpdateLog())
                log->warn("CDetectorQ2::correction file %s not staged as %s, error %d %s", path.c_str(), target.c_str(),
                          converted, why.c_str());
            return converted;
        }
    }
    m_staged.Add(trees.root, target);
    // Keeps the part of the path below the update folder, leading slash included: with the folder
    // /w/UPDATE, the target /w/UPDATE/sub/a.bin becomes /sub/a.bin. This needs the corrections
    // folder to lie inside trees.update. A firmware image sits directly in that folder, so its
    // m_fileName is the bare name.
    m_fileName = target.substr(trees.update.size());
    // A second reset, because copying or converting takes time: an answer noted since the first
    // one must not be taken for the reply to the announcement sent next.
    m_owner.UpdateResetAnswers();
    m_command = kCmdEnterCorrection;
    CQ2EnterUpgrade request(static_cast<uint8_t>(m_fileType), info);
    return m_owner.UpdateSend(request) ? fpd::kOk : fpd::kTaskTimeout;
}

// Needs a successful start call first, since m_fileName names the file the panel is to fetch. The
// file type alone decides between the firmware and the correction command.
int32_t CQ2UpdateFile::SendDownload()
{
    const FtpServerParam server = Server("-DN", m_fileName);
    m_command = m_fileType == ids::Enm_File_Firmware ? kCmdDownloadFirmware : kCmdDownloadCorrection;
    CQ2DownloadFile request(static_cast<uint32_t>(m_fileType), server);
    m_owner.UpdateSend(request);
    m_owner.UpdateAddProgress(0);
    return fpd::kOk;
}

bool CQ2UpdateFile::RequestUpload(uint8_t sub, const std::string& path)
{
    // Made ahead of the file, never through a link below the work directory;
    // a refusal here refuses the file itself when it arrives, and the task
    // ends then.
    const Q2TransferTrees trees = m_owner.UpdateTrees();
    std::string why;
    // A refused folder is only logged, and the request is sent all the same.
    if (!CreateDirectoriesBelow(trees.root, trees.upload, why))
        if (CLog* log = m_owner.UpdateLog()) log->warn("CDetectorQ2::upload folder refused: %s", why.c_str());
    ReadFileParam param;
    param.fileType = static_cast<uint8_t>(m_fileType);
    param.sub = sub;
    param.viaServer = 1;
    // Here path is the file the panel is to write on the host's server, under the upload account.
    // m_command is not changed, so it still shows the last download step.
    param.server = Server("-UP", path);
    CQ2Request_ReadFileFromFPD request(param);
    return m_owner.UpdateSend(request);
}

} // namespace q2
