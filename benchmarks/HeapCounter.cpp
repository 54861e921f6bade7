// The counting global operator new and delete of the image-path programs:
// every allocation through new in the process (the driver and plug-in
// libraries loaded into it included, as the program's definitions take the
// place of the C++ library's) adds one to a process-wide count and one to
// the allocating thread's own, and one to the simulators' count when the
// code that called new lies in a module counted as a simulator's. The
// memory itself comes from malloc and goes back to free, as with the
// library's own operators.
#include "benchmarks/SteadyStateCounters.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <new>

namespace {

std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_simulatorAllocations{0};
thread_local uint64_t t_allocations = 0;
thread_local uint64_t t_simulatorAllocations = 0;

/// The loaded segments of the simulators' modules, set before a measured
/// stretch while no allocation is counted against them.
struct CodeRange {
    uintptr_t begin;
    uintptr_t end;
};
constexpr int kMostRanges = 16;
CodeRange g_ranges[kMostRanges];
std::atomic<int> g_rangeCount{0};

bool InSimulator(uintptr_t address) noexcept
{
    const int count = g_rangeCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (address >= g_ranges[i].begin && address < g_ranges[i].end) return true;
    return false;
}

// Inlined into each operator so that the return address is the caller's.
#define COUNT_ALLOCATION()                                                                                            \
    do {                                                                                                               \
        g_allocations.fetch_add(1, std::memory_order_relaxed);                                                        \
        ++t_allocations;                                                                                               \
        if (InSimulator(reinterpret_cast<uintptr_t>(__builtin_return_address(0)))) {                                   \
            g_simulatorAllocations.fetch_add(1, std::memory_order_relaxed);                                           \
            ++t_simulatorAllocations;                                                                                  \
        }                                                                                                              \
    } while (false)

bool g_programIsOutside = false;

int AddSimulatorModule(dl_phdr_info* info, size_t, void* data)
{
    // dl_iterate_phdr visits the program first.
    bool& first = *static_cast<bool*>(data);
    const bool program = first;
    first = false;
    const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const char* base = std::strrchr(name, '/');
    base = base != nullptr ? base + 1 : name;
    // SimConnection.so, the panel simulators' home, the frame-grabber library
    // stand-in and the calibration plug-in's stand-in (SimCalibration.so:
    // outside code in a real set-up, as the panel is); and the program
    // itself (the first module, with no name) when it holds no driver code
    // (CountProgramAsOutside): then its code on other threads than the
    // benchmark's is a simulated panel linked into it or the client's
    // callback.
    if (!(program && g_programIsOutside) && std::strncmp(base, "SimConnection", 13) != 0 &&
        std::strncmp(base, "libKYFGLib", 10) != 0 && std::strncmp(base, "SimCalibration", 14) != 0)
        return 0;
    int count = g_rangeCount.load(std::memory_order_relaxed);
    for (int i = 0; i < info->dlpi_phnum && count < kMostRanges; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        g_ranges[count++] = {begin, begin + segment.p_memsz};
    }
    g_rangeCount.store(count, std::memory_order_release);
    return 0;
}

inline void* Allocate(std::size_t size) noexcept { return std::malloc(size != 0 ? size : 1); }

inline void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    void* memory = nullptr;
    return posix_memalign(&memory, align, size != 0 ? size : 1) == 0 ? memory : nullptr;
}

} // namespace

namespace imagepath {

uint64_t HeapAllocations() { return g_allocations.load(std::memory_order_relaxed); }
uint64_t ThreadHeapAllocations() { return t_allocations; }
uint64_t SimulatorHeapAllocations() { return g_simulatorAllocations.load(std::memory_order_relaxed); }
uint64_t ThreadSimulatorHeapAllocations() { return t_simulatorAllocations; }

void CountProgramAsOutside() { g_programIsOutside = true; }

void FindSimulatorCode()
{
    g_rangeCount.store(0, std::memory_order_release);
    bool first = true;
    dl_iterate_phdr(&AddSimulatorModule, &first);
}

} // namespace imagepath

void* operator new(std::size_t size)
{
    COUNT_ALLOCATION();
    if (void* memory = Allocate(size)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    COUNT_ALLOCATION();
    if (void* memory = Allocate(size)) return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    COUNT_ALLOCATION();
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    COUNT_ALLOCATION();
    return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    COUNT_ALLOCATION();
    if (void* memory = AllocateAligned(size, alignment)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    COUNT_ALLOCATION();
    if (void* memory = AllocateAligned(size, alignment)) return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    COUNT_ALLOCATION();
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    COUNT_ALLOCATION();
    return AllocateAligned(size, alignment);
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
