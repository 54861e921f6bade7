// CFpdImageList<N>: an image buffer of at most N image copies behind
// IFpdImageBuf. The detector object's output list holds 10; a driver that
// keeps fewer images makes a smaller one.
//
// Any thread: the list's lock is the buffer's only lock. Count, IsFull and
// IsEmpty read without it.
#pragma once

#include <cstdint>

#include "framework/images/IFpdImageBuf.h"
#include "framework/images/SafeList.h"

template <uint32_t N>
class CFpdImageList : public IFpdImageBuf {
public:
    uint32_t Count() override { return m_list.Count(); }
    uint32_t Capacity() override { return N; }
    bool IsFull() override { return m_list.Count() >= N; }
    bool IsEmpty() override { return m_list.Count() == 0; }
    bool Pop() override { return m_list.Pop(); }
    bool Push(const CFpdImageT<unsigned short>& image) override { return m_list.Push(image); }
    bool PushTaken(CFpdImageT<unsigned short>& image) override { return m_list.PushSwap(image); }
    bool Push(const CFpdImageT<unsigned short>* image) override
    {
        return image != nullptr && m_list.Push(*image);
    }
    void Clear() override { m_list.Clear(); }
    CFpdImageT<unsigned short>* Front() override { return m_list.Front(); }
    const CFpdImageT<unsigned short>* Front() const override { return m_list.Front(); }
    int32_t Reserved() override { return 1; }
    /// Readies memory for the first `count` images of a stream of width x
    /// height (see CSafeList): each spare's pixels are made and touched once
    /// (zeroed), the one pass over them before they are first filled.
    void Reserve(uint16_t width, uint16_t height, uint32_t count)
    {
        m_list.Reserve(count, [width, height](CFpdImageT<unsigned short>& image) {
            image.Assign(width, height, nullptr, 0);
        });
    }

private:
    // Front of a const buffer still takes the list's lock.
    mutable CSafeList<CFpdImageT<unsigned short>, N> m_list;
};
