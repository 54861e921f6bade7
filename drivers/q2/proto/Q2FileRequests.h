// Q2 requests that announce file transfers: firmware and correction-file
// upgrades, downloads to the panel and reads from it through the host's FTP
// server. Text fields are the narrow form of the parameter's text, cut at the
// field width without a terminating zero, the rest of the field zero; an
// address that is not four dotted numbers goes out as four zero bytes.
// Stack objects of the sending thread.
#pragma once

#include <cstdint>

#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Request.h"
#include "drivers/q2/proto/Q2RequestParams.h"

namespace q2 {

/// Widths of the text fields.
inline constexpr size_t kQ2PathField = 256;
inline constexpr size_t kQ2UserField = 32;
inline constexpr size_t kQ2PasswordField = 32;
inline constexpr size_t kQ2FileNameField = 32;

/// 0xE7: file type, sub, via-server; with via-server 1 also local path (256),
/// user (32), password (32), host address (4), port (BE16): 3 or 329 bytes;
/// Flag2.
class CQ2Request_ReadFileFromFPD : public CQ2Request {
public:
    explicit CQ2Request_ReadFileFromFPD(const ReadFileParam& param);
};

/// Announces an upgrade.
class CQ2EnterUpgrade : public CQ2Request {
public:
    /// 0xE0: type, size (BE32): 5 bytes.
    explicit CQ2EnterUpgrade(const FirmwareImageInfo& image);
    /// 0xE2: kind, name (32-byte text), map index, size (BE32): 38 bytes.
    CQ2EnterUpgrade(uint8_t kind, const CorrectionFileInfo& file);
};

/// Whether file type 162 is a correction-file download: for Brisa's panels
/// it is, for the Corvo panels it is not.
enum class Q2DownloadTypes : uint8_t {
    kWithType162,
    kWithoutType162,
};

/// 0xE1 for file type 161, 0xE3 for file types 1, 2, 4, 5 (and 162 with
/// kWithType162): FF FF FF, local path (256), user (32), password (32), host
/// address (4), port (BE16): 329 bytes; Flag2. Any other file type: command
/// byte 0 and no payload.
class CQ2DownloadFile : public CQ2Request {
public:
    CQ2DownloadFile(uint32_t fileType, const FtpServerParam& server,
                    Q2DownloadTypes types = Q2DownloadTypes::kWithType162);
};

} // namespace q2
