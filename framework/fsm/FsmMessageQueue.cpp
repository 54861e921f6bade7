/*
 * Passes messages from any number of pushing threads to one popping thread through a ring that
 * grows when full. The mutex guards the slots and indices, while the semaphore lets the consumer
 * sleep until a push posts it. A pop that finds nothing within its limit yields the tick message
 * instead.
 */
#include "framework/fsm/FsmMessageQueue.h"

#include <new>

#include "framework/fsm/FsmTable.h"

namespace {

void CopyRecord(FsmMessage& to, const FsmMessage& from)
{
    to.size = from.size;
    to.message = from.message;
    // A size of 12 brings data but leaves dataEx as it was. After an 8-byte message the old data
    // stays in the target, though Data() answers 0 because of the size.
    if (from.size >= 12) to.data = from.data;
    if (from.size >= 16) to.dataEx = from.dataEx;
}

} // namespace

FsmMessageQueue::FsmMessageQueue() : m_slots(kInitialCapacity, FsmMessage{0, 0, 0, 0}) {}

bool FsmMessageQueue::Push(const FsmMessage& record)
{
    if (record.size < 8 || record.size > kSlotSize) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_count == m_slots.size() && !GrowLocked()) return false;
    CopyRecord(m_slots[m_write], record);
    m_write = (m_write + 1) % static_cast<uint32_t>(m_slots.size());
    ++m_count;
    m_available.Post();
    return true;
}

bool FsmMessageQueue::GrowLocked()
{
    const size_t capacity = m_slots.size();
    if (capacity > kGrowLimit) return false;
    try {
        // Built completely before the swap, so a failed allocation leaves the queue intact.
        // Copying from m_read unwraps the ring: with capacity 8 and m_read 3, slots 3 to 7 land in
        // 0 to 4 and slots 0 to 2 in 5 to 7.
        std::vector<FsmMessage> grown(capacity + kGrowth, FsmMessage{0, 0, 0, 0});
        for (uint32_t i = 0; i < m_count; ++i) grown[i] = m_slots[(m_read + i) % capacity];
        m_slots.swap(grown);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_read = 0;
    // Below the new capacity, as growth has just added kGrowth free slots.
    m_write = m_count;
    return true;
}

void FsmMessageQueue::TakeLocked(FsmMessage& current)
{
    CopyRecord(current, m_slots[m_read]);
    m_read = (m_read + 1) % static_cast<uint32_t>(m_slots.size());
    --m_count;
}

uint32_t FsmMessageQueue::Pop(FsmMessage& current, uint32_t limitMs)
{
    // The tick is prepared first and stands if nothing is taken. Its size makes Data() and
    // DataEx() show whatever fields earlier messages left in `current`.
    current.size = kSlotSize;
    current.message = kFsmTickMessage;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_available.TryWait()) {
            TakeLocked(current);
            return current.message;
        }
    }
    // The semaphore's count and the queue's count move together under the
    // mutex, and this thread is the only consumer: a count taken here is a
    // message still waiting in the ring.
    if (limitMs != 0 && m_available.TimedWait(limitMs)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        TakeLocked(current);
    }
    return current.message;
}

uint32_t FsmMessageQueue::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

uint32_t FsmMessageQueue::Capacity()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<uint32_t>(m_slots.size());
}
