// TimerReturnImg: the return policy that paces output, one image per timer
// tick. A push stores a copy in the output list; the first push after a
// reset starts the timer, and each tick then delivers the front image, if
// any.
//
// The interval starts at kDefaultIntervalUs, so the timer always ticks: a
// push is either stored and delivered in turn, or refused (output list full,
// or no timer could be started).
//
// Ownership: made and owned by ReturnImgHolder, and owns its timer; the
// sink is not owned and must outlive the policy. The destructor stops the
// timer, so no delivery runs after it returns. PushImage from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/images/iNotifyOutputImageSink.h"
#include "framework/images/iReturnImgType.h"
#include "framework/images/iTimer.h"

class CLog;

class TimerReturnImg : public iReturnImgType {
public:
    /// 100 ms: ten images a second, so a full output list drains in a second.
    static constexpr int32_t kDefaultIntervalUs = 100000;

    /// `log` (not owned, may be null) receives errors. The policy owns its
    /// timer: `timer` when given, else a VantorTimer whose context is this
    /// policy.
    explicit TimerReturnImg(iNotifyOutputImageSink* sink, CLog* log = nullptr,
                            std::unique_ptr<iTimer> timer = nullptr);
    ~TimerReturnImg() override;
    TimerReturnImg(const TimerReturnImg&) = delete;
    TimerReturnImg& operator=(const TimerReturnImg&) = delete;

    /// 1 stored; 0 refused because the output list is full or the timer
    /// could not be started (the image is then not stored).
    int32_t PushImage(const CFpdImageT<unsigned short>& image, uint32_t frameNumber) override;
    int32_t PushImageTaken(CFpdImageT<unsigned short>& image, uint32_t frameNumber) override;
    int32_t GetType() override { return kReturnImgTimer; }
    /// Stops the timer; the next push starts it again. Images in the list
    /// stay for output.
    int32_t Reset() override;
    void Stop() override { Reset(); }

    /// The tick interval in microseconds, used from the next start. Values
    /// below 1000 (no whole millisecond) are ignored.
    void SetInterval(int32_t microseconds);
    int32_t Interval() const { return m_intervalUs.load(); }

    /// The timer's function: delivers at most one image. Timer thread.
    static void OnTimer(void* context);

private:
    /// Starts the timer with the first image; false when it cannot start.
    bool EnsureStarted();
    iNotifyOutputImageSink* m_sink;
    CLog* const m_log;
    std::atomic<int32_t> m_intervalUs{kDefaultIntervalUs};
    std::mutex m_startLock; // guards m_started and the timer's start and stop
    bool m_started = false;
    std::unique_ptr<iTimer> m_timer;
};
