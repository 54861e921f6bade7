/*
 * Plays the panel's side of a command mailbox. The host fills the window, writes the length and
 * then writes 1 to the start register, which records the command and releases at most one prepared
 * answer into the response queue. Reads show only the head response, through the ready, address
 * and length registers and at its own address. Writing 0 to the ready register drops that head and
 * uncovers the next, so the host must read the bytes first.
 */
#include "sim/kyfg/KyfgPortDevice.h"

#include <algorithm>
#include <cstring>

#include "framework/util/ByteOrder.h"
#include "sim/kyfg/KyfgSimControl.h"

namespace {

using Ctl = IKyfgSimControl;

} // namespace

CKyfgPortDevice::CKyfgPortDevice()
{
    for (uint32_t reg = Ctl::kRegCmdStart; reg <= Ctl::kRegRspLen; reg += 4) m_registers[reg] = 0;
}

bool CKyfgPortDevice::IsRegister(uint64_t address)
{
    return address >= Ctl::kRegCmdStart && address <= Ctl::kRegRspLen && address % 4 == 0;
}

bool CKyfgPortDevice::Write(uint64_t address, const uint8_t* bytes, uint32_t size)
{
    if (bytes == nullptr || size == 0) return false;
    if (IsRegister(address)) {
        if (size != 4) return false;
        const uint32_t reg = static_cast<uint32_t>(address);
        // Registers travel big-endian: the bytes 00 00 00 01 read as 1.
        const uint32_t value = ReadBe32(bytes);
        m_registers[reg] = value;
        if (reg == Ctl::kRegCmdStart && value == 1) {
            StartCommand();
            // Cleared only after StartCommand has run, so a host that reads the register back sees
            // 0 once the command is taken.
            m_registers[reg] = 0; // processed
            return true;
        }
        // Only a 0 acknowledges a response. The empty check is needed because pop_front on an
        // empty deque is undefined.
        if (reg == Ctl::kRegRspReady && value == 0 && !m_responses.empty()) m_responses.pop_front();
        return false;
    }
    if (address >= Ctl::kCmdWindow && address < Ctl::kCmdWindow + Ctl::kWindowSize) {
        const size_t offset = static_cast<size_t>(address - Ctl::kCmdWindow);
        // A write across the window's end is cut: 4 bytes at offset 1470 of 1472 keep the first 2.
        // The subtraction relies on kWindowSize being no larger than m_window.
        const size_t n = std::min<size_t>(size, m_window.size() - offset);
        std::memcpy(m_window.data() + offset, bytes, n);
    }
    return false;
}

void CKyfgPortDevice::Read(uint64_t address, uint8_t* out, uint32_t size) const
{
    if (out == nullptr || size == 0) return;
    // Clearing first lets the shorter copies below leave the rest of `out` at 0.
    std::memset(out, 0, size);
    if (IsRegister(address)) {
        uint8_t value[4];
        WriteBe32(value, Register(static_cast<uint32_t>(address)));
        std::memcpy(out, value, std::min<uint32_t>(size, 4));
        return;
    }
    if (!m_responses.empty()) {
        const Response& head = m_responses.front();
        // The head response is looked up before the window and wins where both cover an address.
        // Testing the lower bound first keeps the unsigned subtraction from wrapping.
        if (address >= head.address && address - head.address < head.bytes.size()) {
            const size_t offset = static_cast<size_t>(address - head.address);
            std::memcpy(out, head.bytes.data() + offset, std::min<size_t>(size, head.bytes.size() - offset));
            return;
        }
    }
    if (address >= Ctl::kCmdWindow && address < Ctl::kCmdWindow + Ctl::kWindowSize) {
        const size_t offset = static_cast<size_t>(address - Ctl::kCmdWindow);
        std::memcpy(out, m_window.data() + offset, std::min<size_t>(size, m_window.size() - offset));
    }
}

uint32_t CKyfgPortDevice::Register(uint32_t address) const
{
    // These three values come from the queue, so whatever the host writes to those registers is
    // stored but never read back.
    if (address == Ctl::kRegRspReady) return m_responses.empty() ? 0 : 1;
    if (address == Ctl::kRegRspAddr) return m_responses.empty() ? 0 : m_responses.front().address;
    if (address == Ctl::kRegRspLen) return m_responses.empty() ? 0 : m_responses.front().length;
    const auto it = m_registers.find(address);
    return it == m_registers.end() ? 0 : it->second;
}

void CKyfgPortDevice::QueueResponse(std::vector<uint8_t> bytes, uint32_t address)
{
    // The length is taken before the move, after which `bytes` no longer has a dependable size.
    const auto length = static_cast<uint32_t>(bytes.size());
    QueueResponse(std::move(bytes), address, length);
}

void CKyfgPortDevice::QueueResponse(std::vector<uint8_t> bytes, uint32_t address, uint32_t length)
{
    m_responses.push_back(Response{address, std::move(bytes), length});
}

void CKyfgPortDevice::QueueAnswer(std::vector<uint8_t> bytes) { m_answers.push_back(std::move(bytes)); }

void CKyfgPortDevice::StartCommand()
{
    // A length register of 2000 records 1472 bytes, the whole window; 0 records an empty command.
    const size_t length = std::min<size_t>(Register(Ctl::kRegCmdLen), m_window.size());
    m_commands.emplace_back(m_window.begin(), m_window.begin() + static_cast<std::ptrdiff_t>(length));
    // Each command uses up one prepared answer, in the order queued; with none left the command is
    // recorded and no response appears.
    if (!m_answers.empty()) {
        QueueResponse(std::move(m_answers.front()), Ctl::kDefaultResponseAddress);
        m_answers.pop_front();
    }
}
