// An owning byte buffer: the payload of one block of a data file, and the
// element of the response ring. Copying copies the bytes, so no two blocks
// ever share a buffer; moving hands the buffer over. Not thread-safe: one
// thread at a time, or under the lock of the container that holds it.
#pragma once

#include <cstdint>
#include <memory>

class CDataBlock {
public:
    /// An empty block: no bytes, length 0.
    CDataBlock() = default;
    /// n bytes set to zero, or an empty block when n is 0.
    explicit CDataBlock(uint32_t n);
    /// A copy of n bytes of `source`, or an empty block when n is 0.
    CDataBlock(const void* source, uint32_t n);
    CDataBlock(const CDataBlock& other);
    CDataBlock(CDataBlock&& other) noexcept;
    CDataBlock& operator=(const CDataBlock& other);
    CDataBlock& operator=(CDataBlock&& other) noexcept;
    ~CDataBlock() = default;

    /// Makes this block a copy of `source`. An empty source empties the block;
    /// a source of the same length is copied into the existing buffer;
    /// otherwise the buffer is replaced by one of the source's length.
    void Assign(const CDataBlock& source);
    /// Nothing when the length is already n (the bytes stay). Otherwise the
    /// bytes are freed and the block gets n zero bytes (empty for n = 0).
    void Resize(uint32_t n);

    /// The bytes, null when the block is empty. Owned by the block.
    uint8_t* Data() { return m_data.get(); }
    const uint8_t* Data() const { return m_data.get(); }
    uint32_t Length() const { return m_length; }
    bool Empty() const { return m_length == 0; }

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_length = 0;
};
