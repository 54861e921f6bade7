// PixelArray<T>: the pixel memory of images and of the composer's frames.
// It starts on a cache-line boundary, so a packet of a multiple of 64 bytes
// fills whole lines without sharing one with its neighbours, and it is one
// type for both owners, so a frame's memory can move from the composer into
// an image (and the image's back) without a copy.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

inline constexpr size_t kPixelLineBytes = 64;

template <class T>
struct PixelArrayDelete {
    void operator()(T* pixels) const noexcept { ::operator delete(pixels, std::align_val_t{kPixelLineBytes}); }
};

template <class T>
using PixelArray = std::unique_ptr<T[], PixelArrayDelete<T>>;

/// An array of `count` pixels, all 0 when `zeroed`, else as the allocator
/// left them (for a caller that overwrites every pixel at once).
template <class T>
PixelArray<T> MakePixelArray(size_t count, bool zeroed = true)
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "pixels are plain values");
    const size_t bytes = count * sizeof(T);
    PixelArray<T> pixels(static_cast<T*>(::operator new(bytes, std::align_val_t{kPixelLineBytes})));
    if (zeroed) std::memset(pixels.get(), 0, bytes);
    return pixels;
}
