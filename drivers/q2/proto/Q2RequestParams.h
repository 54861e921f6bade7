// Argument records of the Q2 requests that carry more than a few numbers:
// file transfers and image uploads through the panel's FTP client, the
// upgrade announcements and the stitching flow. Texts are the kit's inner
// text (UTF-8); the requests narrow them and cut them at their field width.
// Plain values; owned by the task that fills them.
#pragma once

#include <cstdint>
#include <string>

namespace q2 {

/// The FTP server on the host that the panel reaches.
struct FtpServerParam {
    std::string localPath; ///< file relative to the host's update folder; empty for an upload
    std::string user;
    std::string password;
    std::string hostIp;    ///< dotted IPv4 text
    uint16_t port = 0;
};

/// What to read from the panel, and where to send it.
struct ReadFileParam {
    uint8_t fileType = 0;
    uint8_t sub = 0;
    uint8_t viaServer = 0;  ///< 1: through the server below
    FtpServerParam server;  ///< used only when viaServer is 1
};

/// Which stored images the panel uploads, and where to.
struct UploadImagesParam {
    uint16_t first = 0; ///< first image index
    uint16_t last = 0;  ///< last image index
    std::string user;
    std::string password;
    std::string hostIp;
    uint16_t port = 0;
};

/// The firmware image announced by the firmware upgrade request.
struct FirmwareImageInfo {
    uint8_t type = 0;
    uint32_t size = 0;
};

/// The correction file announced by the correction-file upgrade request.
struct CorrectionFileInfo {
    std::string name;
    uint8_t mapIndex = 0;
    uint32_t size = 0;
};

/// The stitching flow's parameters, in the order the client gives them.
struct StitchingParams {
    int32_t nTimeOut = 0;
    int32_t nMemoryAllocByCycles = 0;
    int32_t bPreviewEnable = 0;
    int32_t bStorage = 0;
    int32_t nOffsetMode = 0;
};

} // namespace q2
