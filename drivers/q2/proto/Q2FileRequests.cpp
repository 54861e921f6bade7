/*
 * Builds the requests that start a file transfer, choosing command and payload from the file type
 * or parameter record. Where an FTP server is involved, its path, user, password, address and port
 * follow in fixed-width fields, so every offset is constant whatever the text lengths. Wide texts
 * are narrowed before they are cut to the field width.
 */
#include "drivers/q2/proto/Q2FileRequests.h"

#include "catalogue/CatalogueIds.h"
#include "framework/util/OneOf.h"
#include "framework/util/TextConvert.h"

namespace q2 {

namespace {

bool IsCorrectionFileType(uint32_t type, Q2DownloadTypes types)
{
    return IsOneOf(static_cast<int32_t>(type),
                   {ids::Enm_File_Offset, ids::Enm_File_Gain, ids::Enm_File_Defect, ids::Enm_File_Lag}) ||
           (type == ids::Enm_File_CustomFile && types == Q2DownloadTypes::kWithType162);
}

} // namespace

CQ2Request_ReadFileFromFPD::CQ2Request_ReadFileFromFPD(const ReadFileParam& param)
{
    SetCmd(Q2CMD_READ_SPECIFIED_FILE);
    AppendU8(param.fileType);
    AppendU8(param.sub);
    AppendU8(param.viaServer);
    // Only the value 1 adds the server fields: 3 + 256 + 32 + 32 + 4 + 2 = 329 bytes. Any other
    // value still goes out in byte 2, and the payload ends there.
    if (param.viaServer == 1) {
        const FtpServerParam& server = param.server;
        AppendTextField(WideToNarrow(server.localPath), kQ2PathField);
        AppendTextField(WideToNarrow(server.user), kQ2UserField);
        AppendTextField(WideToNarrow(server.password), kQ2PasswordField);
        AppendIPv4(WideToNarrow(server.hostIp));
        AppendU16BE(server.port);
    }
    SetFlags(false, true);
}

CQ2EnterUpgrade::CQ2EnterUpgrade(const FirmwareImageInfo& image)
{
    SetCmd(Q2CMD_INIT_FIRMWARE_UPDATA);
    AppendU8(image.type);
    AppendU32BE(image.size);
}

CQ2EnterUpgrade::CQ2EnterUpgrade(uint8_t kind, const CorrectionFileInfo& file)
{
    SetCmd(Q2CMD_INIT_CORRECTIONFILE_UPDATE);
    AppendU8(kind);
    AppendTextField(WideToNarrow(file.name), kQ2FileNameField);
    AppendU8(file.mapIndex);
    AppendU32BE(file.size);
}

CQ2DownloadFile::CQ2DownloadFile(uint32_t fileType, const FtpServerParam& server, Q2DownloadTypes types)
{
    // Set before the type is examined, so the early return below also leaves with Flag2 set.
    SetFlags(false, true);
    if (fileType == ids::Enm_File_Firmware)
        SetCmd(Q2CMD_FIRMWAREUPDATA);
    else if (IsCorrectionFileType(fileType, types))
        SetCmd(Q2CMD_CORRECTIONFILE_UPDATE);
    else
        return; // goes out as it is: command byte 0, no payload
    // Three filler bytes stand where CQ2Request_ReadFileFromFPD has type, sub and via-server, so
    // the path starts at byte 3 in both.
    AppendFill(0xFF, 3);
    AppendTextField(WideToNarrow(server.localPath), kQ2PathField);
    AppendTextField(WideToNarrow(server.user), kQ2UserField);
    AppendTextField(WideToNarrow(server.password), kQ2PasswordField);
    AppendIPv4(WideToNarrow(server.hostIp));
    AppendU16BE(server.port);
}

} // namespace q2
