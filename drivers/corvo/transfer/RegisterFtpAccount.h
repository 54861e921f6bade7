// RegisterFtpAccount: tells the local file-transfer service that `account`
// opens `folder` with `password`, one FtpServerCommand over one connection
// of its own. Another task may call it (an upload of stored images
// registers serial + "-UP" on the upload folder with a password of
// MakeTransferPassword). Blocks the calling thread for at least 500 ms.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvo {

/// A pause of `ms` on the process tick; false when the caller must stop
/// (its machine is stopping), which ends the registration at once.
using FtpPause = std::function<bool(uint32_t ms)>;

inline constexpr int kFtpRegistered = 0;
inline constexpr int kFtpNotConnected = -1;
inline constexpr int kFtpNotSent = -2;
/// A text longer than its field: nothing connected, nothing sent.
inline constexpr int kFtpTextTooLong = -3;
inline constexpr uint32_t kFtpRetryPauseMs = 500;
inline constexpr uint32_t kFtpCloseAfterMs = 500;

/// Connects (a second try kFtpRetryPauseMs after a failed first), sends the
/// frame, pauses kFtpCloseAfterMs and closes: kFtpRegistered, or one of the
/// codes above. The password is never logged.
int RegisterFtpAccount(std::string_view account, std::string_view password, std::string_view folder,
                       const FtpPause& pause);

/// A password for one transfer: 16 characters of [A-Za-z0-9] drawn from
/// the kernel's random source; empty when the source fails.
std::string MakeTransferPassword();

} // namespace corvo
