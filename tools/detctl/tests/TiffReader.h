// Reads back what the tests need of a little-endian TIFF file: the header,
// the entries of the first directory and the texts and strip they point at.
// Everything is bounds-checked against the bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TiffEntry {
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0; ///< a SHORT in its low half, a LONG, or an offset
};

class TiffReader {
public:
    explicit TiffReader(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes))
    {
        if (m_bytes.size() < 8 || m_bytes[0] != 'I' || m_bytes[1] != 'I' || U16(2) != 42) return;
        const uint32_t ifd = U32(4);
        if (ifd + 2 > m_bytes.size()) return;
        const uint16_t count = U16(ifd);
        if (ifd + 2 + 12u * count + 4 > m_bytes.size()) return;
        for (uint16_t i = 0; i < count; ++i) {
            const uint32_t at = ifd + 2 + 12u * i;
            const uint16_t type = U16(at + 2);
            m_tags.push_back(U16(at));
            m_entries[U16(at)] = TiffEntry{type, U32(at + 4), type == 3 ? U16(at + 8) : U32(at + 8)};
        }
        m_valid = true;
    }

    bool Valid() const { return m_valid; }
    /// The tags in file order.
    const std::vector<uint16_t>& Tags() const { return m_tags; }
    bool Has(uint16_t tag) const { return m_entries.count(tag) != 0; }
    uint32_t Value(uint16_t tag) const { return Has(tag) ? m_entries.at(tag).value : 0; }
    const TiffEntry* Entry(uint16_t tag) const { return Has(tag) ? &m_entries.at(tag) : nullptr; }

    /// An ASCII entry's text without its zero; "" when out of bounds.
    std::string Text(uint16_t tag) const
    {
        const TiffEntry* e = Entry(tag);
        if (e == nullptr || e->type != 2 || e->count == 0) return "";
        if (e->count <= 4) {
            std::string text;
            for (uint32_t i = 0; i + 1 < e->count; ++i) text += static_cast<char>((e->value >> (8 * i)) & 0xFF);
            return text;
        }
        const uint64_t at = e->value;
        if (at + e->count > m_bytes.size()) return "";
        return std::string(m_bytes.begin() + at, m_bytes.begin() + at + e->count - 1);
    }

    /// The strip's pixels; empty when the strip runs past the file.
    std::vector<uint16_t> Pixels() const
    {
        const uint64_t at = Value(273);
        const uint64_t length = Value(279);
        if (at + length > m_bytes.size()) return {};
        std::vector<uint16_t> pixels(length / 2);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = U16(static_cast<uint32_t>(at + 2 * i));
        return pixels;
    }

    size_t Size() const { return m_bytes.size(); }

private:
    uint16_t U16(uint32_t at) const { return static_cast<uint16_t>(m_bytes[at] | m_bytes[at + 1] << 8); }
    uint32_t U32(uint32_t at) const { return U16(at) | static_cast<uint32_t>(U16(at + 2)) << 16; }

    std::vector<uint8_t> m_bytes;
    std::vector<uint16_t> m_tags;
    std::map<uint16_t, TiffEntry> m_entries;
    bool m_valid = false;
};
