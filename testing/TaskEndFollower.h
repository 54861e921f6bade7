// A client that acts on a task's end from inside its callback: armed with a
// command and a follow-up, the first end event (4, 5 or 6) of that command
// invokes the follow-up on the detector, on the firing thread, and keeps what
// Invoke returned. Plug it into EventRecorder::onEvent.
//
// Threads: Arm and Result from the test's thread, OnEvent from the firing
// thread; one mutex guards the record (Invoke runs under it, so a test must
// not arm again from inside a callback).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "fpd/IDetector.h"
#include "testing/EventRecorder.h"

class TaskEndFollower {
public:
    /// From now on, the first end of `cmd` invokes `follow` with `params`
    /// (copied) on `detector`; a null detector disarms.
    void Arm(IDetector* detector, int32_t cmd, int32_t follow, std::vector<FpdParam> params = {})
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_detector = detector;
        m_cmd = cmd;
        m_follow = follow;
        m_params = std::move(params);
        m_result.reset();
    }
    /// What the follow-up's Invoke returned, once it ran.
    std::optional<int32_t> Result()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_result;
    }
    void OnEvent(const RecordedEvent& event)
    {
        if (event.eventId < 4 || event.eventId > 6) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_detector == nullptr || event.param1 != m_cmd || m_result) return;
        m_result = m_detector->Invoke(m_follow, m_params.empty() ? nullptr : m_params.data(),
                                      static_cast<int32_t>(m_params.size()));
    }

private:
    std::mutex m_mutex;
    IDetector* m_detector = nullptr;
    int32_t m_cmd = 0;
    int32_t m_follow = 0;
    std::vector<FpdParam> m_params;
    std::optional<int32_t> m_result;
};
