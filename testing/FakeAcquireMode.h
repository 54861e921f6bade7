// The acquisition mode a test installs in a Q2-frame detector's mode slot
// (Brisa's or Corvo's) in place of the driver's own: it tells the id it was
// made with, keeps the numbers and kinds of the frames it is given (with a
// sum of each frame's bytes, read whole while it is lent, when made with
// Keep::kSum, so that a frame freed too early shows under ASan; their bytes
// when made with Keep::kBytes), counts its entries, leaves and corrected
// frames (into counts shared by many modes too, when given), and runs the
// test's hooks on entry, leave, each frame and destruction (a template run's
// mode posting its run's event, a frame handed on to the calibration
// plug-in).
//
// Ownership: the slot's once installed; the test keeps a plain pointer while
// the slot holds it. Shared counts are the test's and outlive every mode
// that counts into them. Threads: OnImage on the image machine's thread,
// OnAcquireEnd on the calibration plug-in's, the rest on the installing
// thread; the frames and counts are read from any. Hooks are set before the
// mode is installed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "drivers/q2/common/AcquireImgMode.h"

namespace fpdtest {

class FakeAcquireMode final : public q2::AcquireImgMode {
public:
    /// What it keeps of each frame: its number and kind, those and the sum
    /// of its bytes, or its bytes too.
    enum class Keep { kNumbers, kSum, kBytes };
    /// One frame as it was given (`bytes` empty and `sum` 0 unless kept).
    struct Frame {
        uint16_t number;
        int32_t kind;
        std::vector<uint8_t> bytes;
        uint32_t sum = 0;
    };
    /// Counts of every mode made with them (any thread).
    struct SharedCounts {
        std::atomic<int32_t> enters{0};
        std::atomic<int32_t> leaves{0};
        std::atomic<int32_t> frames{0};
        std::atomic<int32_t> acquireEnds{0};
        std::atomic<int32_t> deleted{0};
    };

    explicit FakeAcquireMode(int32_t id, Keep keep = Keep::kNumbers, SharedCounts* shared = nullptr)
        : m_id(id), m_keep(keep), m_shared(shared)
    {
    }
    ~FakeAcquireMode() override
    {
        if (m_shared != nullptr) m_shared->deleted.fetch_add(1);
        if (onDestroy) onDestroy();
    }

    std::function<void()> onEnter;
    std::function<void()> onLeave;
    std::function<void()> onDestroy;
    /// After the frame is kept and counted, with the lent frame.
    std::function<void(uint16_t number, const uint8_t* data, int32_t length, int32_t kind, const q2::Q2FrameTag& tag)>
        onImage;

    void Enter() override
    {
        m_enters.fetch_add(1);
        if (m_shared != nullptr) m_shared->enters.fetch_add(1);
        if (onEnter) onEnter();
    }
    void Leave() override
    {
        m_leaves.fetch_add(1);
        if (m_shared != nullptr) m_shared->leaves.fetch_add(1);
        if (onLeave) onLeave();
    }
    void OnImage(uint16_t frame, const uint8_t* data, int32_t length, int32_t kind, q2::Q2FrameTag tag) override
    {
        Frame kept{frame, kind, {}, 0};
        if (m_keep == Keep::kBytes) kept.bytes.assign(data, data + length);
        if (m_keep == Keep::kSum)
            for (int32_t i = 0; i < length; ++i) kept.sum += data[i];
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_frames.push_back(std::move(kept));
        }
        if (m_shared != nullptr) m_shared->frames.fetch_add(1);
        if (onImage) onImage(frame, data, length, kind, tag);
    }
    void OnAcquireEnd() override
    {
        m_ends.fetch_add(1);
        if (m_shared != nullptr) m_shared->acquireEnds.fetch_add(1);
    }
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
    const Keep m_keep;
    SharedCounts* const m_shared;
    std::atomic<int> m_enters{0};
    std::atomic<int> m_leaves{0};
    std::atomic<int> m_ends{0};
    std::mutex m_lock;
    std::vector<Frame> m_frames;
};

} // namespace fpdtest
