// CSpareImage: one image kept between the frames of a stream, so that each
// frame refills pixel memory of an earlier one instead of allocating a frame
// of its own (a fresh allocation of a large image faults every page in anew,
// which costs more than the copy itself).
//
// A Lease takes the spare (or a new empty image while another frame holds
// it) and gives back, when it ends, whatever image it then holds: after a
// swapping push that is the output list's earlier image, memory to refill.
//
// Any thread; the lock guards only the hand-over of the pointer.
#pragma once

#include <memory>
#include <mutex>

#include "framework/images/FpdImage.h"

class CSpareImage {
public:
    using Image = CFpdImageT<unsigned short>;

    class Lease {
    public:
        explicit Lease(CSpareImage& owner) : m_owner(owner), m_image(owner.Take()) {}
        ~Lease() { m_owner.GiveBack(std::move(m_image)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        Image& operator*() { return *m_image; }
        Image* operator->() { return m_image.get(); }

    private:
        CSpareImage& m_owner;
        std::unique_ptr<Image> m_image;
    };

    /// Keeps a new image of the given size (its memory touched now, before a
    /// stream starts) as the spare, in place of any kept one.
    void Prepare(uint16_t width, uint16_t height)
    {
        auto image = std::make_unique<Image>();
        image->Assign(width, height, nullptr, 0);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_spare.swap(image);
    }

private:
    std::unique_ptr<Image> Take()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_spare) return std::move(m_spare);
        }
        return std::make_unique<Image>();
    }

    // A second image given back while one is kept is destroyed, outside the
    // lock.
    void GiveBack(std::unique_ptr<Image> image) noexcept
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_spare) m_spare = std::move(image);
    }

    std::mutex m_mutex;
    std::unique_ptr<Image> m_spare;
};
