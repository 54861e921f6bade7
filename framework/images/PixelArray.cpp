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

/// The mapping of a block: its guard page, the block's pages, its guard page.
size_t MappedBytes(size_t bytes) { return RoundUp(bytes, PageBytes()) + 2 * PageBytes(); }

} // namespace

void* Allocate(size_t bytes)
{
    if (bytes < kMappedPixelBytes) return ::operator new(bytes, std::align_val_t{kPixelLineBytes});
    const size_t page = PageBytes();
    const size_t mapped = MappedBytes(bytes);
    void* base = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    char* block = static_cast<char*>(base) + page;
    if (mprotect(block, mapped - 2 * page, PROT_READ | PROT_WRITE) != 0) {
        munmap(base, mapped);
        throw std::bad_alloc();
    }
    return block;
}

void Release(void* block, size_t bytes) noexcept
{
    if (block == nullptr) return;
    if (bytes < kMappedPixelBytes) {
        ::operator delete(block, std::align_val_t{kPixelLineBytes});
        return;
    }
    munmap(static_cast<char*>(block) - PageBytes(), MappedBytes(bytes));
}

} // namespace pixelmem
