/*
 * Lays out the registration frame in a fixed buffer, checking all texts before the first byte is
 * written so that a refusal leaves the caller's frame as it was.
 */
#include "drivers/corvo/transfer/FtpServerCommand.h"

#include <algorithm>

namespace corvo {

namespace {

bool Fits(std::string_view text, size_t field)
{
    return text.size() < field && text.find('\0') == std::string_view::npos;
}

void Put(FtpServerFrame& frame, size_t offset, std::string_view text)
{
    // Nothing is bounded here: the caller must have passed the text through FtpTextsFit, or it
    // would run into the next field.
    std::copy(text.begin(), text.end(), frame.begin() + static_cast<std::ptrdiff_t>(offset));
}

} // namespace

bool FtpTextsFit(std::string_view account, std::string_view password, std::string_view folder)
{
    return Fits(account, kFtpAccountField) && Fits(password, kFtpPasswordField) && Fits(folder, kFtpFolderField);
}

bool BuildFtpServerCommand(std::string_view account, std::string_view password, std::string_view folder,
                           FtpServerFrame& frame)
{
    if (!FtpTextsFit(account, password, folder)) return false;
    // The zeros supply each text's terminator and clear whatever a reused frame held.
    frame.fill(0);
    frame[0] = static_cast<uint8_t>(kFtpServerCommandSize & 0xFF);
    // 1024 is 0x0400, so the frame starts with 00 04.
    frame[1] = static_cast<uint8_t>(kFtpServerCommandSize >> 8);
    frame[kFtpCommandOffset] = kFtpRegisterAccount;
    Put(frame, kFtpAccountOffset, account);
    Put(frame, kFtpPasswordOffset, password);
    Put(frame, kFtpFolderOffset, folder);
    frame[kFtpEndMarkOffset] = 0xAA;
    frame[kFtpEndMarkOffset + 1] = 0x55;
    return true;
}

} // namespace corvo
