#include "drivers/corvo/transfer/FtpServerUserCount.h"

#include <atomic>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

namespace corvo {

namespace bip = boost::interprocess;

struct FtpServerUserCount::Mapping {
    bip::shared_memory_object memory;
    bip::mapped_region region;
};

FtpServerUserCount::FtpServerUserCount(const char* name) noexcept
{
    try {
        auto mapping = std::make_unique<Mapping>();
        mapping->memory = bip::shared_memory_object(bip::open_only, name, bip::read_write);
        // A block shorter than the count would fault on the first touch.
        bip::offset_t size = 0;
        if (!mapping->memory.get_size(size) || size < static_cast<bip::offset_t>(sizeof(int32_t))) return;
        mapping->region = bip::mapped_region(mapping->memory, bip::read_write, 0, sizeof(int32_t));
        auto* count = static_cast<int32_t*>(mapping->region.get_address());
        std::atomic_ref<int32_t>(*count).fetch_add(1);
        m_mapping = std::move(mapping);
        m_count = count;
    } catch (...) {
        // No service, or a block it cannot map: not counted.
        m_mapping.reset();
        m_count = nullptr;
    }
}

FtpServerUserCount::~FtpServerUserCount()
{
    if (m_count != nullptr) {
        std::atomic_ref<int32_t> count(*m_count);
        int32_t seen = count.load();
        while (!count.compare_exchange_weak(seen, seen <= 0 ? 0 : seen - 1)) {
        }
    }
    m_count = nullptr;
    // The region and the handle close; the name stays the service's.
    m_mapping.reset();
}

} // namespace corvo
