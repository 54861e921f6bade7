#include "framework/images/PixelArray.h"

#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace pixelmem {

namespace {

size_t PageBytes()
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

size_t RoundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

/// A block's mapping: a guard page, the block's pages, a guard page. The
/// block ends as near the second guard page as its cache-line start lets
/// it, so that a write past its end faults.
struct Mapping {
    size_t bytes;     ///< the whole mapping's
    size_t blockFrom; ///< where the block starts in it
};

Mapping MappingOf(size_t bytes)
{
    const size_t page = PageBytes();
    const size_t pages = RoundUp(bytes, page);
    return {pages + 2 * page, page + (pages - RoundUp(bytes, kPixelLineBytes))};
}

} // namespace

void* Allocate(size_t bytes)
{
    if (bytes < kMappedPixelBytes) return ::operator new(bytes, std::align_val_t{kPixelLineBytes});
    const Mapping mapping = MappingOf(bytes);
    void* base = mmap(nullptr, mapping.bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    char* pages = static_cast<char*>(base) + PageBytes();
    if (mprotect(pages, mapping.bytes - 2 * PageBytes(), PROT_READ | PROT_WRITE) != 0) {
        munmap(base, mapping.bytes);
        throw std::bad_alloc();
    }
    return static_cast<char*>(base) + mapping.blockFrom;
}

void Release(void* block, size_t bytes) noexcept
{
    if (block == nullptr) return;
    if (bytes < kMappedPixelBytes) {
        ::operator delete(block, std::align_val_t{kPixelLineBytes});
        return;
    }
    const Mapping mapping = MappingOf(bytes);
    munmap(static_cast<char*>(block) - mapping.blockFrom, mapping.bytes);
}

} // namespace pixelmem
