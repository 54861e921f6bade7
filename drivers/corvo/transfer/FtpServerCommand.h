// FtpServerCommand: the 1024-byte frame that tells the local file-transfer
// service which folder an account opens and with which password. Little-
// endian length 1024 at 0, command 5 at 2, the account (64 bytes) at 3, the
// password (64) at 67, the folder (512) at 131, zeros, the end mark AA 55 at
// 1022. Texts are NUL-terminated inside their fields. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvo {

inline constexpr size_t kFtpServerCommandSize = 1024;
inline constexpr uint8_t kFtpRegisterAccount = 5;
inline constexpr size_t kFtpCommandOffset = 2;
inline constexpr size_t kFtpAccountOffset = 3;
inline constexpr size_t kFtpAccountField = 64;
inline constexpr size_t kFtpPasswordOffset = 67;
inline constexpr size_t kFtpPasswordField = 64;
inline constexpr size_t kFtpFolderOffset = 131;
inline constexpr size_t kFtpFolderField = 512;
inline constexpr size_t kFtpEndMarkOffset = 1022;
static_assert(kFtpFolderOffset + kFtpFolderField <= kFtpEndMarkOffset);

using FtpServerFrame = std::array<uint8_t, kFtpServerCommandSize>;

/// Whether the three texts fit their fields with their NUL (63, 63 and 511
/// bytes) and hold no zero byte that would cut them.
bool FtpTextsFit(std::string_view account, std::string_view password, std::string_view folder);

/// The registration frame of `account`; false, `frame` untouched, when the
/// texts do not fit (FtpTextsFit).
bool BuildFtpServerCommand(std::string_view account, std::string_view password, std::string_view folder,
                           FtpServerFrame& frame);

} // namespace corvo
