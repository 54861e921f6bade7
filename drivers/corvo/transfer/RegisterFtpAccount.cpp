/*
 * Makes a transfer's random password and delivers the account, password and folder to the local
 * service as one frame over a short-lived connection. The frame is built before connecting, so
 * texts that do not fit cost neither a connection nor a pause. Waiting goes through the caller's
 * pause function, which can also call off the second attempt.
 */
#include "drivers/corvo/transfer/RegisterFtpAccount.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "drivers/corvo/transfer/FtpServerClient.h"
#include "drivers/corvo/transfer/FtpServerCommand.h"

namespace corvo {

namespace {

constexpr size_t kPasswordLength = 16;
constexpr std::string_view kPasswordAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
/// Bytes at or above this are drawn again, so that every character is as
/// likely as the others (248 = 4 x 62).
constexpr unsigned kUnbiasedLimit = 256 - 256 % kPasswordAlphabet.size();

} // namespace

int RegisterFtpAccount(std::string_view account, std::string_view password, std::string_view folder,
                       const FtpPause& pause)
{
    FtpServerFrame frame{};
    if (!BuildFtpServerCommand(account, password, folder, frame)) return kFtpTextTooLong;
    FtpServerClient client;
    if (!client.Connect()) {
        // Without a pause function the second attempt follows at once; a pause that returns false
        // skips it and reports not connected.
        if ((pause && !pause(kFtpRetryPauseMs)) || !client.Connect()) {
            client.Close();
            return kFtpNotConnected;
        }
    }
    size_t sent = 0;
    int result = kFtpRegistered;
    if (!client.Send(frame.data(), frame.size(), sent))
        result = kFtpNotSent;
    else if (pause)
        static_cast<void>(pause(kFtpCloseAfterMs));
    // The frame held the password: it leaves no copy behind.
    frame.fill(0);
    client.Close();
    return result;
}

std::string MakeTransferPassword()
{
    std::string password;
    std::array<uint8_t, 64> pool{};
    while (password.size() < kPasswordLength) {
        const ssize_t n = ::getrandom(pool.data(), pool.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        // A failed draw drops the characters gathered so far, so a short password is never
        // returned.
        if (n <= 0) return {};
        // Byte 65 gives 65 % 62 = 3, the letter D; byte 250 is skipped. If too few bytes pass, the
        // outer loop draws another pool.
        for (ssize_t i = 0; i < n && password.size() < kPasswordLength; ++i)
            if (pool[static_cast<size_t>(i)] < kUnbiasedLimit)
                password += kPasswordAlphabet[pool[static_cast<size_t>(i)] % kPasswordAlphabet.size()];
    }
    pool.fill(0);
    return password;
}

} // namespace corvo
