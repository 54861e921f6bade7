// An acquisition mode for the tests that only has an id and counts what
// happens to it: its entries and leaves, the frames it was given and the
// corrected frames it was told of; when asked to, it also hands each frame
// on to the calibration plug-in with the standard record. The counters
// belong to the test and may be shared by many modes (any thread).
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/q2/modes/Q2HostedMode.h"

namespace q2 {

struct ModeCounters {
    std::atomic<int32_t> enters{0};
    std::atomic<int32_t> leaves{0};
    std::atomic<int32_t> frames{0};
    std::atomic<int32_t> acquireEnds{0};
    std::atomic<int32_t> deleted{0};
};

class CountingMode final : public Q2HostedMode {
public:
    CountingMode(IQ2ModeHost& host, int32_t id, ModeCounters& counters, bool forward = false)
        : Q2HostedMode(host), m_id(id), m_counters(counters), m_forward(forward)
    {
    }
    ~CountingMode() override { m_counters.deleted.fetch_add(1); }

    void Enter() override
    {
        m_counters.enters.fetch_add(1);
        m_entered.fetch_add(1);
    }
    void Leave() override
    {
        m_counters.leaves.fetch_add(1);
        m_left.fetch_add(1);
    }
    void OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                 Q2FrameTag tag) override
    {
        // Reads the lent frame whole, so that a freed frame shows under ASan.
        uint32_t sum = 0;
        for (int32_t i = 0; i < length; ++i) sum += data[i];
        m_sum.store(sum);
        m_counters.frames.fetch_add(1);
        if (m_forward) Forward(data, length, StandardRecord(frameNumber, frameKind, tag));
    }
    void OnAcquireEnd() override { m_counters.acquireEnds.fetch_add(1); }
    int32_t GetMode() override { return m_id; }

    int32_t Entered() const { return m_entered.load(); }
    int32_t Left() const { return m_left.load(); }

private:
    int32_t m_id;
    ModeCounters& m_counters;
    const bool m_forward;
    std::atomic<int32_t> m_entered{0};
    std::atomic<int32_t> m_left{0};
    std::atomic<uint32_t> m_sum{0};
};

} // namespace q2
