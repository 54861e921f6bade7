// A small netlink client for the probe of the running system: building
// request messages with attributes, one request/answer exchange on a socket
// (answers of a dump included), and walking the attributes of an answer.
// The kernel's answers are bounded by the lengths they carry; a malformed
// answer ends the walk.
//
// A Socket belongs to one thread. Every receive waits at most one second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct nlmsghdr;

namespace platform::netlink {

/// A request message under construction: header, fixed part, attributes.
class Message {
public:
    Message(uint16_t type, uint16_t flags);
    /// Appends the fixed part of the family (ndmsg, genlmsghdr ...).
    void AppendFixed(const void* data, size_t size);
    void PutAttr(uint16_t type, const void* data, size_t size);
    void PutU32(uint16_t type, uint32_t value) { PutAttr(type, &value, sizeof value); }
    void PutString(uint16_t type, const std::string& text) { PutAttr(type, text.c_str(), text.size() + 1); }
    std::vector<uint8_t>& Bytes();

private:
    std::vector<uint8_t> m_bytes;
};

/// Called for each attribute: type (nesting and byte-order flags removed),
/// payload and its length.
using AttrVisitor = std::function<void(uint16_t type, const uint8_t* payload, size_t length)>;
/// Walks the attributes in `data`; stops at the first malformed one.
void ForEachAttr(const uint8_t* data, size_t length, const AttrVisitor& visit);

using MessageVisitor = std::function<void(const uint8_t* payload, size_t length)>;
/// Walks one received datagram of `total` bytes: the payload (after the
/// netlink header) of each answer to `sequence` goes to `onMessage`; messages
/// of other sequence numbers are skipped. True when the exchange ended in
/// this datagram, with `result` 0 (end of a dump, or an acknowledgement) or
/// the errno value (an error answer, EPROTO for a malformed message); false
/// when more datagrams are to come.
bool ReadDatagram(const uint8_t* data, size_t total, uint32_t sequence, const MessageVisitor& onMessage, int& result);

class Socket {
public:
    explicit Socket(int protocol);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    /// 0 when the socket is open, else the errno value of opening it.
    int OpenError() const { return m_openError; }

    /// Sends `request` and hands every answer message (not the final
    /// acknowledgement or end of dump) to `onMessage` with its payload (after
    /// the netlink header). Returns 0, or the errno value the kernel or the
    /// socket reported.
    int Transact(Message& request, const MessageVisitor& onMessage);

private:
    int m_fd = -1;
    int m_openError = 0;
    uint32_t m_sequence = 0;
};

} // namespace platform::netlink
