// PixelArray<T>: the pixel memory of images and of the composer's frames.
// It starts on a cache-line boundary, so a packet of a multiple of 64 bytes
// fills whole lines without sharing one with its neighbours, and it is one
// type for both owners, so a frame's memory can move from the composer into
// an image (and the image's back) without a copy.
//
// A block of kMappedPixelBytes or more (a frame: 2 MB at 1024 x 1024) is a
// mapping of its own, unmapped when the array is freed, so that a frame
// buffer's memory goes back to the system as soon as its owner lets it go.
// From the C library, a frame buffer freed at a disconnect stayed with the
// process: glibc serves blocks of that size from its arenas once it freed
// one, an aligned request is larger than the block it leaves when freed, and
// small allocations settle around the hole, so the next connection's
// buffers came from fresh memory and resident memory grew by a connection's
// frame buffers each time. A mapping has a page without access on either
// side, and the block ends against the second: a write past the end of a
// frame faults at once instead of landing in other memory, and so does one
// that runs off the front of its pages.
//
// Thread: any; an array is owned by one thread at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

inline constexpr size_t kPixelLineBytes = 64;
/// The smallest block that is a mapping of its own.
inline constexpr size_t kMappedPixelBytes = 128 * 1024;

namespace pixelmem {

/// `bytes` of memory on a cache-line boundary, as the allocator left it;
/// throws std::bad_alloc.
void* Allocate(size_t bytes);
/// Frees what Allocate(bytes) gave (null: nothing).
void Release(void* block, size_t bytes) noexcept;

} // namespace pixelmem

template <class T>
struct PixelArrayDelete {
    size_t bytes = 0; ///< the size the array was allocated with
    void operator()(T* pixels) const noexcept { pixelmem::Release(pixels, bytes); }
};

template <class T>
using PixelArray = std::unique_ptr<T[], PixelArrayDelete<T>>;

/// An array of `count` pixels, all 0 when `zeroed` (every page then brought
/// in now), else as the allocator left them (for a caller that overwrites
/// every pixel at once).
template <class T>
PixelArray<T> MakePixelArray(size_t count, bool zeroed = true)
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "pixels are plain values");
    const size_t bytes = count * sizeof(T);
    PixelArray<T> pixels(static_cast<T*>(pixelmem::Allocate(bytes)), PixelArrayDelete<T>{bytes});
    if (zeroed) std::memset(pixels.get(), 0, bytes);
    return pixels;
}
