// CFpdImageT<T>: an image of the detector (a corrected frame) with its tagged
// properties, the unit that the return policies and the output list carry to
// the client. The kit instantiates it for 16-bit pixels only.
//
// The image owns its pixels (width x height values, row after row; none while
// the image is empty) and its property list. It maintains the properties 256
// (width), 257 (height) and 258 (bits per sample, 16) as integer values.
//
// No lock: one thread owns an image at a time; images cross threads as copies
// inside the queues.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "framework/attributes/AttrValue.h"
#include "framework/images/ImagePropertyList.h"
#include "framework/images/PixelArray.h"

/// What an image is, which chooses the client event it goes out with.
enum : int32_t {
    kImageKindNormal = 0,
    kImageKindPreview = 1,
    kImageKindRetransferred = 2,
};

template <class T>
class CFpdImageT {
public:
    /// The longest side an image may have.
    static constexpr uint32_t kMaxSide = 8192;

    /// An empty image (0 x 0, kind 0) whose only property is 258 = 16.
    CFpdImageT() { SetDefaultProperties(); }

    /// An image of the given size with a copy of width x height pixels. A
    /// refused size (a side of 0 or above 8192) yields an empty image, and a
    /// null `pixels` leaves the new image zeroed.
    CFpdImageT(uint16_t width, uint16_t height, const T* pixels)
    {
        SetDefaultProperties();
        if (Resize(width, height) == 0 && pixels != nullptr && m_pixels)
            std::memcpy(m_pixels.get(), pixels, PixelCount() * sizeof(T));
    }

    /// The copy has the source's size, pixels, properties (exactly the
    /// source's list) and kind.
    CFpdImageT(const CFpdImageT& other) { CopyFrom(other); }

    CFpdImageT& operator=(const CFpdImageT& other)
    {
        if (this != &other) CopyFrom(other);
        return *this;
    }

    virtual ~CFpdImageT() = default;

    /// Sets the size: 0 when done or when the size is unchanged (the pixels
    /// then stay as they are), -1 when a side is above 8192, -2 when a side
    /// is 0. A new size gets all-zero pixels; a refused one leaves the image
    /// empty with properties 256 and 257 as they were.
    int32_t Resize(uint16_t width, uint16_t height)
    {
        return ResizeImpl(width, height, true);
    }

    /// Becomes what CFpdImageT(width, height, nullptr) is, then takes the
    /// first `count` of `pixels` (the rest stays 0): same size, pixels,
    /// properties (258, 256, 257 in that order) and kind 0. The pixel memory
    /// is kept when the size is unchanged, so that an image reused for every
    /// frame of a stream is not allocated (and faulted in) again each time.
    void Assign(uint16_t width, uint16_t height, const T* pixels, size_t count)
    {
        const bool keep = m_pixels && width == m_width && height == m_height;
        PixelArray<T> kept = keep ? std::move(m_pixels) : nullptr;
        m_properties.Clear();
        m_kind = kImageKindNormal;
        m_width = 0;
        m_height = 0;
        m_pixels.reset();
        SetDefaultProperties();
        if (kept) {
            m_pixels = std::move(kept);
            m_width = width;
            m_height = height;
            m_properties.SetProperty(fpd::kImageTagWidth, MakeIntValue(width));
            m_properties.SetProperty(fpd::kImageTagHeight, MakeIntValue(height));
        } else if (ResizeImpl(width, height, false) != 0 || !m_pixels) {
            return;
        }
        const size_t copied = pixels != nullptr ? std::min(count, PixelCount()) : 0;
        if (copied > 0) std::memcpy(m_pixels.get(), pixels, copied * sizeof(T));
        if (copied < PixelCount()) std::memset(m_pixels.get() + copied, 0, (PixelCount() - copied) * sizeof(T));
    }

    /// Exchanges everything (pixels, size, properties, kind) with `other`;
    /// no pixel is copied.
    void Swap(CFpdImageT& other) noexcept
    {
        std::swap(m_pixels, other.m_pixels);
        std::swap(m_width, other.m_width);
        std::swap(m_height, other.m_height);
        m_properties.Swap(other.m_properties);
        std::swap(m_kind, other.m_kind);
    }

    /// Exchanges the pixel memory with `pixels` (no pixel is copied); size,
    /// properties and kind stay. The caller gives an array of PixelCount()
    /// pixels.
    void ExchangePixels(PixelArray<T>& pixels) noexcept { m_pixels.swap(pixels); }

    uint16_t Width() const { return m_width; }
    uint16_t Height() const { return m_height; }
    size_t PixelCount() const { return static_cast<size_t>(m_width) * m_height; }
    /// The pixels, or null while the image is empty. Owned by the image.
    T* Pixels() { return m_pixels.get(); }
    const T* Pixels() const { return m_pixels.get(); }

    CImagePropertyList& Properties() { return m_properties; }
    const CImagePropertyList& Properties() const { return m_properties; }

    int32_t Kind() const { return m_kind; }
    void SetKind(int32_t kind) { m_kind = kind; }

private:
    void SetDefaultProperties()
    {
        m_properties.SetProperty(fpd::kImageTagBitsPerSample, MakeIntValue(16));
    }

    int32_t ResizeImpl(uint16_t width, uint16_t height, bool zeroFill)
    {
        if (width == m_width && height == m_height) return 0;
        m_width = 0;
        m_height = 0;
        m_pixels.reset();
        if (width > kMaxSide || height > kMaxSide) return -1;
        if (width == 0 || height == 0) return -2;
        const size_t count = static_cast<size_t>(width) * height;
        // A copy overwrites every pixel at once, so it skips the zero fill.
        m_pixels = MakePixelArray<T>(count, zeroFill);
        m_width = width;
        m_height = height;
        m_properties.SetProperty(fpd::kImageTagWidth, MakeIntValue(width));
        m_properties.SetProperty(fpd::kImageTagHeight, MakeIntValue(height));
        return 0;
    }

    void CopyFrom(const CFpdImageT& other)
    {
        ResizeImpl(other.m_width, other.m_height, false);
        if (m_pixels && other.m_pixels)
            std::memcpy(m_pixels.get(), other.m_pixels.get(), PixelCount() * sizeof(T));
        m_properties = other.m_properties;
        m_kind = other.m_kind;
    }

    PixelArray<T> m_pixels;
    uint16_t m_width = 0;
    uint16_t m_height = 0;
    CImagePropertyList m_properties;
    int32_t m_kind = kImageKindNormal;
};

/// The image of the kit: 16-bit pixels.
using CFpdImage16 = CFpdImageT<unsigned short>;
