// Reads a fuzz input field by field: bytes, little-endian 16-bit words and
// runs of bytes, giving zeros (or fewer bytes) once the input is used up.
// One input, one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

class FuzzReader {
public:
    FuzzReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_pos < m_size; }
    uint8_t U8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t U16()
    {
        const uint16_t low = U8();
        return static_cast<uint16_t>(low | (U8() << 8));
    }
    /// Up to `n` bytes, fewer at the end of the input.
    std::span<const uint8_t> Bytes(size_t n)
    {
        const size_t take = std::min(n, m_size - m_pos);
        std::span<const uint8_t> out(m_data + m_pos, take);
        m_pos += take;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};
