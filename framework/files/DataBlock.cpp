/*
 * Keeps a heap buffer and its length in step: length 0 goes with a null pointer, any other length
 * with a buffer of that size. Both copy operations go through Assign.
 */
#include "framework/files/DataBlock.h"

#include <cstring>

CDataBlock::CDataBlock(uint32_t n)
{
    Resize(n);
}

CDataBlock::CDataBlock(const void* source, uint32_t n)
{
    if (n == 0)
        return;
    m_data = std::make_unique<uint8_t[]>(n);
    std::memcpy(m_data.get(), source, n);
    m_length = n;
}

CDataBlock::CDataBlock(const CDataBlock& other)
{
    Assign(other);
}

CDataBlock::CDataBlock(CDataBlock&& other) noexcept
    : m_data(std::move(other.m_data)), m_length(other.m_length)
{
    // Moving the pointer leaves the source null, but its length is a plain number and must be
    // cleared by hand.
    other.m_length = 0;
}

CDataBlock& CDataBlock::operator=(const CDataBlock& other)
{
    Assign(other);
    return *this;
}

CDataBlock& CDataBlock::operator=(CDataBlock&& other) noexcept
{
    if (this != &other) {
        m_data = std::move(other.m_data);
        m_length = other.m_length;
        other.m_length = 0;
    }
    return *this;
}

void CDataBlock::Assign(const CDataBlock& source)
{
    if (this == &source)
        return;
    if (source.m_length == 0) {
        m_data.reset();
        m_length = 0;
        return;
    }
    if (source.m_length != m_length) {
        // Allocate before freeing, so that a failed allocation leaves the block as it was.
        auto fresh = std::make_unique_for_overwrite<uint8_t[]>(source.m_length);
        m_data = std::move(fresh);
        m_length = source.m_length;
    }
    std::memcpy(m_data.get(), source.m_data.get(), m_length);
}

void CDataBlock::Resize(uint32_t n)
{
    if (n == m_length)
        return;
    // Freed before the new buffer is allocated, unlike in Assign: if the allocation throws, the
    // block is left empty, with its length already 0.
    m_data.reset();
    m_length = 0;
    if (n == 0)
        return;
    m_data = std::make_unique<uint8_t[]>(n); // value-initialised: zero bytes
    m_length = n;
}
