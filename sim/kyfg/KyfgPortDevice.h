// The device behind the stand-in's port calls: the command mailbox of a
// CoaXPress panel as the host sees it. Six big-endian 32-bit registers, a
// 1472-byte command window, and a queue of responses waiting to be read.
// It decodes every access itself and shares no code with FennlinkCXP.
//
// Not thread-safe: the stand-in library serialises every access under its
// own lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

class CKyfgPortDevice {
public:
    CKyfgPortDevice();

    /// A host write of `size` bytes at `address`. Register writes must be
    /// exactly 4 bytes at a register's address; window writes are kept
    /// within the window; anything else is ignored. True when the write
    /// started a command (it is then the last of Commands()).
    bool Write(uint64_t address, const uint8_t* bytes, uint32_t size);
    /// A host read of `size` bytes at `address` into `out` (every byte of it
    /// is written: bytes outside registers, window and the head response
    /// read as 0).
    void Read(uint64_t address, uint8_t* out, uint32_t size) const;

    /// True when `address` is one of the six registers.
    static bool IsRegister(uint64_t address);

    void QueueResponse(std::vector<uint8_t> bytes, uint32_t address);
    /// As QueueResponse, with RegRspLen reading `length` whatever the bytes.
    void QueueResponse(std::vector<uint8_t> bytes, uint32_t address, uint32_t length);
    void QueueAnswer(std::vector<uint8_t> bytes);
    size_t PendingResponses() const { return m_responses.size(); }
    const std::vector<std::vector<uint8_t>>& Commands() const { return m_commands; }
    void ClearCommands() { m_commands.clear(); }
    uint32_t Register(uint32_t address) const;

private:
    struct Response {
        uint32_t address;
        std::vector<uint8_t> bytes;
        uint32_t length; // what RegRspLen reads
    };

    void StartCommand();

    std::map<uint32_t, uint32_t> m_registers;
    std::array<uint8_t, 1472> m_window{};
    std::deque<Response> m_responses;
    std::deque<std::vector<uint8_t>> m_answers;
    std::vector<std::vector<uint8_t>> m_commands;
};
