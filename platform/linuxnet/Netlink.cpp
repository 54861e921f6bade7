/*
 * Builds netlink requests in a byte vector, sends them to the kernel and reads datagrams until the
 * exchange ends. Transact gives each request a fresh sequence number, by which ReadDatagram tells
 * its answers from leftovers of an earlier exchange. A Message has to be filled in wire order, the
 * fixed part before the attributes, since each call appends at the end.
 */
#include "platform/linuxnet/Netlink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform::netlink {

Message::Message(uint16_t type, uint16_t flags) : m_bytes(NLMSG_HDRLEN, 0)
{
    auto* header = reinterpret_cast<nlmsghdr*>(m_bytes.data());
    header->nlmsg_type = type;
    header->nlmsg_flags = flags;
}

void Message::AppendFixed(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    m_bytes.resize(NLMSG_ALIGN(m_bytes.size()), 0);
}

void Message::PutAttr(uint16_t type, const void* data, size_t size)
{
    nlattr attr{};
    // The length covers header and value but not the padding: a 6-byte value gives 10, while the
    // message grows by 12. The field has 16 bits, so `size` may be at most 65531.
    attr.nla_len = static_cast<uint16_t>(NLA_HDRLEN + size);
    attr.nla_type = type;
    const auto* head = reinterpret_cast<const uint8_t*>(&attr);
    m_bytes.insert(m_bytes.end(), head, head + sizeof attr);
    m_bytes.resize(m_bytes.size() + NLA_HDRLEN - sizeof attr, 0);
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    m_bytes.resize(NLA_ALIGN(m_bytes.size()), 0);
}

std::vector<uint8_t>& Message::Bytes()
{
    // The total length is written here, so attributes added later need another call of Bytes
    // before sending.
    reinterpret_cast<nlmsghdr*>(m_bytes.data())->nlmsg_len = static_cast<uint32_t>(m_bytes.size());
    return m_bytes;
}

void ForEachAttr(const uint8_t* data, size_t length, const AttrVisitor& visit)
{
    size_t offset = 0;
    while (offset + NLA_HDRLEN <= length) {
        nlattr attr;
        std::memcpy(&attr, data + offset, sizeof attr);
        // A length below the header size must end the walk: with 0 the offset would never move on.
        if (attr.nla_len < NLA_HDRLEN || attr.nla_len > length - offset) return;
        visit(static_cast<uint16_t>(attr.nla_type & NLA_TYPE_MASK), data + offset + NLA_HDRLEN,
              attr.nla_len - NLA_HDRLEN);
        // The step may pass the end when the last attribute is unpadded; the loop condition then
        // ends the walk.
        offset += NLA_ALIGN(attr.nla_len);
    }
}

Socket::Socket(int protocol)
{
    m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (m_fd < 0) {
        m_openError = errno;
        return;
    }
    // After a second without data recv fails, and Transact returns that errno instead of blocking
    // for good.
    timeval timeout{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_nl local{};
    // The port id stays 0, which lets the kernel pick a unique one, so several sockets can be open
    // in one process.
    local.nl_family = AF_NETLINK;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        m_openError = errno;
        ::close(m_fd);
        m_fd = -1;
    }
}

Socket::~Socket()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool ReadDatagram(const uint8_t* data, size_t total, uint32_t sequence, const MessageVisitor& onMessage, int& result)
{
    size_t offset = 0;
    while (offset + NLMSG_HDRLEN <= total) {
        nlmsghdr message;
        std::memcpy(&message, data + offset, sizeof message);
        if (message.nlmsg_len < NLMSG_HDRLEN || message.nlmsg_len > total - offset) {
            result = EPROTO;
            return true;
        }
        const uint8_t* payload = data + offset + NLMSG_HDRLEN;
        const size_t length = message.nlmsg_len - NLMSG_HDRLEN;
        // The last message of a datagram need not be padded to the alignment.
        offset += std::min<size_t>(NLMSG_ALIGN(message.nlmsg_len), total - offset);
        // The offset is already past this message, so a late answer to a request that timed out is
        // skipped without ending the walk.
        if (message.nlmsg_seq != sequence) continue;
        if (message.nlmsg_type == NLMSG_DONE) {
            result = 0;
            return true;
        }
        if (message.nlmsg_type == NLMSG_ERROR) {
            // An acknowledgement is an error message with code 0. A code of -2 becomes 2 (ENOENT),
            // and a payload too short for a code stays EPROTO.
            int32_t error = EPROTO;
            if (length >= sizeof error) std::memcpy(&error, payload, sizeof error);
            // The kernel's negative errno; anything else is no errno at all.
            result = error == 0 ? 0 : (error < 0 && error > -4096 ? -error : EPROTO);
            return true;
        }
        onMessage(payload, length);
    }
    return false;
}

int Socket::Transact(Message& request, const MessageVisitor& onMessage)
{
    if (m_fd < 0) return m_openError != 0 ? m_openError : EBADF;
    std::vector<uint8_t>& bytes = request.Bytes();
    auto* header = reinterpret_cast<nlmsghdr*>(bytes.data());
    header->nlmsg_seq = ++m_sequence;
    // The acknowledgement marks the end of a request that is no dump; without it the loop would
    // run into the receive timeout after a successful answer.
    header->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return errno;

    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
        const ssize_t received = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (received < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        int result = 0;
        if (ReadDatagram(buffer.data(), static_cast<size_t>(received), m_sequence, onMessage, result)) return result;
    }
}

} // namespace platform::netlink
