// CSpareImage: images kept between the frames of a stream, so that each
// frame refills pixel memory of an earlier one instead of allocating a frame
// of its own (a fresh allocation of a large image faults every page in anew,
// which costs more than the copy itself).
//
// A Lease takes a kept image (or a new empty one when none fits) and gives
// back, when it ends, whatever image it then holds: after a swapping push
// that is the output list's earlier image, memory to refill. Up to kKept
// images with pixels are kept, so that a stream of two sizes (full images
// and previews, which a swapping push may hand back in either order) finds
// memory of each size; an image without pixels, or one more than that, is
// destroyed outside the lock.
//
// Any thread; the lock guards only the hand-over of the pointers.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

#include "framework/images/FpdImage.h"

class CSpareImage {
public:
    using Image = CFpdImageT<unsigned short>;

    /// Images kept at most.
    static constexpr size_t kKept = 2;

    class Lease {
    public:
        /// The image given back last, whatever its size.
        explicit Lease(CSpareImage& owner) : m_owner(owner), m_image(owner.Take(nullptr)) {}
        /// The kept image of width x height given back last, else a new
        /// empty one (an image of another size stays kept for its own
        /// frames).
        Lease(CSpareImage& owner, uint16_t width, uint16_t height) : m_owner(owner)
        {
            const Size size{width, height};
            m_image = owner.Take(&size);
        }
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
    /// stream starts) in place of every kept one (a new geometry's stream
    /// has no use for them).
    void Prepare(uint16_t width, uint16_t height)
    {
        auto image = std::make_unique<Image>();
        image->Assign(width, height, nullptr, 0);
        std::array<std::unique_ptr<Image>, kKept> gone;
        std::lock_guard<std::mutex> lock(m_mutex);
        gone.swap(m_kept);
        m_kept[0] = std::move(image);
        m_count = 1;
    }

    /// Images kept now (test view).
    size_t KeptCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    struct Size {
        uint16_t width;
        uint16_t height;
    };

    std::unique_ptr<Image> Take(const Size* size)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = m_count; i-- > 0;)
                if (size == nullptr || (m_kept[i]->Width() == size->width && m_kept[i]->Height() == size->height))
                    return Remove(i);
        }
        return std::make_unique<Image>();
    }

    void GiveBack(std::unique_ptr<Image> image) noexcept
    {
        if (!image || image->Pixels() == nullptr) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_count < kKept) m_kept[m_count++] = std::move(image);
    }

    /// Under the lock: takes out the image at `at`; the later ones move up.
    std::unique_ptr<Image> Remove(size_t at)
    {
        std::unique_ptr<Image> image = std::move(m_kept[at]);
        for (size_t i = at; i + 1 < m_count; ++i) m_kept[i] = std::move(m_kept[i + 1]);
        --m_count;
        return image;
    }

    std::mutex m_mutex;
    /// The kept images, the one given back last at m_count - 1.
    std::array<std::unique_ptr<Image>, kKept> m_kept;
    size_t m_count = 0;
};
