// The acquisition mode a test installs in a Q2-frame detector's mode slot
// (Brisa's or Corvo's) in place of the driver's own: it tells the id it was
// made with, keeps the numbers and kinds of the frames it is given (their
// bytes too when made with Keep::kBytes), counts its entries, leaves and
// corrected frames, and runs the test's hooks on entry, leave and
// destruction (a template run's mode posting its run's event, counters
// shared by many modes).
//
// Ownership: the slot's once installed; the test keeps a plain pointer while
// the slot holds it. Threads: OnImage on the image machine's thread, the
// rest on the installing thread; the frames and counts are read from any.
// Hooks are set before the mode is installed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "drivers/q2/common/AcquireImgMode.h"

namespace fpdtest {

class FakeAcquireMode final : public q2::AcquireImgMode {
public:
    /// What it keeps of each frame: its number and kind, or its bytes too.
    enum class Keep { kNumbers, kBytes };
    /// One frame as it was given (`bytes` empty unless kept).
    struct Frame {
        uint16_t number;
        int32_t kind;
        std::vector<uint8_t> bytes;
    };

    explicit FakeAcquireMode(int32_t id, Keep keep = Keep::kNumbers) : m_id(id), m_keepBytes(keep == Keep::kBytes) {}
    ~FakeAcquireMode() override
    {
        if (onDestroy) onDestroy();
    }

    std::function<void()> onEnter;
    std::function<void()> onLeave;
    std::function<void()> onDestroy;

    void Enter() override
    {
        m_enters.fetch_add(1);
        if (onEnter) onEnter();
    }
    void Leave() override
    {
        m_leaves.fetch_add(1);
        if (onLeave) onLeave();
    }
    void OnImage(uint16_t frame, const uint8_t* data, int32_t length, int32_t kind, q2::Q2FrameTag) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_frames.push_back(
            {frame, kind, m_keepBytes ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>{}});
    }
    void OnAcquireEnd() override { m_ends.fetch_add(1); }
    int32_t GetMode() override { return m_id; }

    int Enters() const { return m_enters.load(); }
    int Leaves() const { return m_leaves.load(); }
    int AcquireEnds() const { return m_ends.load(); }
    std::vector<Frame> Frames()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_frames;
    }
    /// The given frames' numbers, in order.
    std::vector<uint16_t> FrameNumbers()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<uint16_t> numbers;
        for (const Frame& frame : m_frames) numbers.push_back(frame.number);
        return numbers;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_frames.size();
    }

private:
    const int32_t m_id;
    const bool m_keepBytes;
    std::atomic<int> m_enters{0};
    std::atomic<int> m_leaves{0};
    std::atomic<int> m_ends{0};
    std::mutex m_lock;
    std::vector<Frame> m_frames;
};

} // namespace fpdtest
