// The message queue of one state machine: a growable ring of fixed records.
// Any thread pushes; the machine's own thread is the only one that pops.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/workers/Semaphore.h"

/// One queued message. `size` says how much of the record counts: 8 = the
/// message only, 16 = with data and dataEx. Only that much is copied in and
/// out, so fields beyond it keep whatever an earlier message left there.
struct FsmMessage {
    uint32_t size;
    uint32_t message;
    uint32_t data;
    uint32_t dataEx;

    /// data when the record carries it, otherwise 0.
    uint32_t Data() const { return size >= 12 ? data : 0; }
    /// dataEx when the record carries it, otherwise 0.
    uint32_t DataEx() const { return size >= 16 ? dataEx : 0; }
};
static_assert(sizeof(FsmMessage) == 16);

class FsmMessageQueue {
public:
    /// Size of a queue slot: the largest record size a push accepts.
    static constexpr uint32_t kSlotSize = 24;
    static constexpr uint32_t kInitialCapacity = 8;
    static constexpr uint32_t kGrowth = 32;
    /// A full queue grows while its capacity is at most this (so up to 520).
    static constexpr uint32_t kGrowLimit = 512;

    FsmMessageQueue();

    /// Queues a copy of `record`. False when its size is below 8 or above the
    /// slot size, or when the queue is full and cannot grow (the message is
    /// dropped).
    bool Push(const FsmMessage& record);
    /// Takes the oldest message into `current`, waiting up to `limitMs` ticks
    /// for one (not at all when 0). When none came, `current` becomes the tick
    /// (size 24, message kFsmTickMessage, data and dataEx kept). Returns
    /// current.message. An interruption point of the calling Boost thread.
    uint32_t Pop(FsmMessage& current, uint32_t limitMs);

    uint32_t Count();
    uint32_t Capacity();

private:
    bool GrowLocked();
    void TakeLocked(FsmMessage& current);

    std::mutex m_mutex;
    std::vector<FsmMessage> m_slots;
    uint32_t m_count = 0;
    uint32_t m_read = 0;
    uint32_t m_write = 0;
    CSemaphore m_available; // counts the queued messages
};
