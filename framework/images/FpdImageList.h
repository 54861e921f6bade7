// CFpdImageList<N>: an image buffer of at most N image copies behind
// IFpdImageBuf. The detector object's output list holds 10; a driver that
// keeps fewer images makes a smaller one.
//
// Pixel memory of popped images is kept for later pushes, for up to N images
// (as many as the list may hold): a consumer that falls behind for a while
// and catches up again leaves every image the burst needed for the next
// burst, whose pushes then refill memory already faulted in instead of
// making (and touching page by page) frame-sized memory anew. The list's own
// elements then carry no pixels while they wait for reuse. A push takes the
// kept memory of its image's size popped last (the likeliest still in the
// caches); PushTaken hands that memory back to its caller to refill, Push
// copies the image into it.
//
// Any thread. Count, IsFull and IsEmpty read without a lock; the kept memory
// has its own lock, which Pop and Clear also hold so that the front image is
// not cleared under a Pop. The memory is copied into and handed over outside
// every lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "framework/images/IFpdImageBuf.h"
#include "framework/images/SafeList.h"

template <uint32_t N>
class CFpdImageList : public IFpdImageBuf {
public:
    using Image = CFpdImageT<unsigned short>;

    uint32_t Count() override { return m_list.Count(); }
    uint32_t Capacity() override { return N; }
    bool IsFull() override { return m_list.Count() >= N; }
    bool IsEmpty() override { return m_list.Count() == 0; }

    bool Pop() override
    {
        std::lock_guard<std::mutex> lock(m_keptMutex);
        Image* front = m_list.Front();
        if (front == nullptr) return false;
        // Its memory stays here; the list's element goes (or waits) empty.
        if (front->Pixels() != nullptr) {
            const int32_t slot = FindSlot(kEmpty, 0, 0);
            if (slot >= 0) {
                m_slots[slot].image.Swap(*front);
                m_slots[slot].state = kKept;
                m_slots[slot].age = ++m_age;
            }
        }
        return m_list.Pop();
    }

    bool Push(const Image& image) override
    {
        if (IsFull()) return false;
        const int32_t slot = Lend(image.Width(), image.Height());
        if (slot < 0) return m_list.Push(image);
        // The slot is this producer's alone until it is given back.
        Image& kept = m_slots[slot].image;
        kept = image;
        const bool pushed = m_list.PushSwap(kept);
        GiveBack(slot);
        return pushed;
    }

    bool PushTaken(Image& image) override
    {
        if (IsFull()) return false;
        const uint16_t width = image.Width();
        const uint16_t height = image.Height();
        if (!m_list.PushSwap(image)) return false;
        // What came back is an element without pixels (or a new one): the
        // caller gets kept memory of the size it pushed instead.
        if (image.Pixels() == nullptr) {
            const int32_t slot = Lend(width, height);
            if (slot >= 0) {
                image.Swap(m_slots[slot].image);
                GiveBack(slot);
            }
        }
        return true;
    }

    bool Push(const Image* image) override { return image != nullptr && Push(*image); }

    /// Destroys every image and the kept memory (outside the lock); memory
    /// lent to a push under way stays with it.
    void Clear() override
    {
        std::array<Image, N> gone;
        std::lock_guard<std::mutex> lock(m_keptMutex);
        for (uint32_t i = 0; i < N; ++i)
            if (m_slots[i].state == kKept) {
                gone[i].Swap(m_slots[i].image);
                m_slots[i].state = kEmpty;
            }
        m_list.Clear();
    }

    Image* Front() override { return m_list.Front(); }
    const Image* Front() const override { return m_list.Front(); }
    int32_t Reserved() override { return 1; }

    /// Readies memory for the first `count` images (at most N) of a stream
    /// of width x height: each image's pixels are made and touched once
    /// (zeroed), the one pass over them before they are first filled. Memory
    /// kept of that size counts; memory kept of another size (an earlier
    /// geometry's) is freed.
    void Reserve(uint16_t width, uint16_t height, uint32_t count)
    {
        {
            std::array<Image, N> gone;
            std::lock_guard<std::mutex> lock(m_keptMutex);
            for (uint32_t i = 0; i < N; ++i) {
                Slot& slot = m_slots[i];
                if (slot.state != kKept || (slot.image.Width() == width && slot.image.Height() == height)) continue;
                gone[i].Swap(slot.image);
                slot.state = kEmpty;
            }
        }
        for (uint32_t made = KeptOfSize(width, height); made < count && made < N; ++made) {
            int32_t slot = -1;
            {
                std::lock_guard<std::mutex> lock(m_keptMutex);
                slot = FindSlot(kEmpty, 0, 0);
                if (slot < 0) return;
                m_slots[slot].state = kLent;
            }
            m_slots[slot].image.Assign(width, height, nullptr, 0);
            GiveBack(slot);
        }
    }

    /// Images whose pixel memory is kept for later pushes (test view).
    uint32_t KeptCount()
    {
        std::lock_guard<std::mutex> lock(m_keptMutex);
        uint32_t kept = 0;
        for (const Slot& slot : m_slots) kept += slot.state == kKept ? 1 : 0;
        return kept;
    }

private:
    enum SlotState : uint8_t { kEmpty, kKept, kLent };

    struct Slot {
        Image image; ///< pixels while kept or lent, none while empty
        SlotState state = kEmpty;
        uint64_t age = 0; ///< when it was kept: the highest was popped last
    };

    /// Under the lock: the slot in `state` (of width x height when kKept)
    /// kept last, or -1.
    int32_t FindSlot(SlotState state, uint16_t width, uint16_t height) const
    {
        int32_t found = -1;
        for (uint32_t i = 0; i < N; ++i) {
            const Slot& slot = m_slots[i];
            if (slot.state != state) continue;
            if (state == kKept && (slot.image.Width() != width || slot.image.Height() != height)) continue;
            if (found < 0 || slot.age > m_slots[found].age) found = static_cast<int32_t>(i);
        }
        return found;
    }

    /// The kept slot of width x height popped last, now lent to the caller;
    /// -1 when none.
    int32_t Lend(uint16_t width, uint16_t height)
    {
        std::lock_guard<std::mutex> lock(m_keptMutex);
        const int32_t slot = FindSlot(kKept, width, height);
        if (slot >= 0) m_slots[slot].state = kLent;
        return slot;
    }

    /// Ends a loan: the slot is kept when it still holds pixels.
    void GiveBack(int32_t slot)
    {
        std::lock_guard<std::mutex> lock(m_keptMutex);
        Slot& s = m_slots[slot];
        s.state = s.image.Pixels() != nullptr ? kKept : kEmpty;
        if (s.state == kKept) s.age = ++m_age;
    }

    uint32_t KeptOfSize(uint16_t width, uint16_t height)
    {
        std::lock_guard<std::mutex> lock(m_keptMutex);
        uint32_t kept = 0;
        for (const Slot& slot : m_slots)
            kept += slot.state == kKept && slot.image.Width() == width && slot.image.Height() == height ? 1 : 0;
        return kept;
    }

    // Front of a const buffer still takes the list's lock.
    mutable CSafeList<Image, N> m_list;
    std::mutex m_keptMutex;
    std::array<Slot, N> m_slots;
    uint64_t m_age = 0;
};
