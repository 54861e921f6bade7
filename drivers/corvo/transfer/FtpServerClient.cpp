/*
 * Opens a non-blocking loopback TCP connection and pushes bytes through it, with poll doing the
 * waiting that the socket itself does not. Connect and Send each take one start time and measure
 * every wait from it, so repeated waits use up a single budget instead of renewing it. Send needs
 * an earlier successful Connect, and because a failed Send closes the socket, the next attempt
 * must connect again.
 */
#include "drivers/corvo/transfer/FtpServerClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace corvo {

namespace {

using Clock = std::chrono::steady_clock;

/// Milliseconds left of the bound that began at `start`, 0 once it is over.
int LeftOf(Clock::time_point start)
{
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // 1500 ms spent leaves 500; 2000 or more gives 0, never a negative number, which poll would
    // take as no time limit.
    return spent >= kFtpServerBoundMs ? 0 : static_cast<int>(kFtpServerBoundMs - spent);
}

/// Waits for `events` on `fd` within the bound; true when they came.
bool WaitFor(int fd, short events, Clock::time_point start)
{
    for (;;) {
        const int left = LeftOf(start);
        if (left == 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, left);
        // Errors and hang-ups also count as ready, so the caller must learn the outcome from
        // SO_ERROR or its next send.
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

} // namespace

FtpServerClient::~FtpServerClient() { Close(); }

bool FtpServerClient::Connect()
{
    Close();
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_socket < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kFtpServerPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const Clock::time_point start = Clock::now();
    bool connected = ::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!connected && (errno == EINPROGRESS || errno == EINTR) && WaitFor(m_socket, POLLOUT, start)) {
        // A socket turns writable when the connect fails as well, and SO_ERROR tells the two
        // apart.
        int error = 0;
        socklen_t size = sizeof error;
        connected = ::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    if (!connected) {
        ::close(m_socket);
        m_socket = -1;
        return false;
    }
    m_connected = true;
    return true;
}

bool FtpServerClient::Send(const uint8_t* bytes, size_t length, size_t& sent)
{
    sent = 0;
    if (!m_connected) return false;
    const Clock::time_point start = Clock::now();
    while (sent < length) {
        // The kernel may take only part of the bytes, so the loop resumes at `sent`. MSG_NOSIGNAL
        // makes a broken connection an error return instead of a SIGPIPE.
        const ssize_t n = ::send(m_socket, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(m_socket, POLLOUT, start)) continue;
        Close();
        return false;
    }
    return true;
}

void FtpServerClient::Close()
{
    if (m_socket >= 0) {
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
    }
    m_socket = -1;
    m_connected = false;
}

} // namespace corvo
