// FtpServerClient: a TCP client of the local file-transfer service at
// 127.0.0.1:20999. Connect and Send block at most kFtpServerBoundMs each,
// so that a listener that does not take the connection or the bytes cannot
// hold the calling thread. One socket; the destructor closes it. Used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvo {

inline constexpr uint16_t kFtpServerPort = 20999;
inline constexpr int kFtpServerBoundMs = 2000;

class FtpServerClient {
public:
    FtpServerClient() = default;
    ~FtpServerClient();
    FtpServerClient(const FtpServerClient&) = delete;
    FtpServerClient& operator=(const FtpServerClient&) = delete;

    /// Connects to 127.0.0.1:20999; false (socket closed) on an error or
    /// when the connection is not made within the bound.
    bool Connect();
    /// Sends the `length` bytes; false when not connected, or (socket shut
    /// down and closed) on an error or when they are not all taken within
    /// the bound. `sent` is what went out.
    bool Send(const uint8_t* bytes, size_t length, size_t& sent);
    /// Shuts the socket down both ways and closes it; errors are ignored.
    void Close();
    bool Connected() const { return m_connected; }

private:
    int m_socket = -1;
    bool m_connected = false;
};

} // namespace corvo
