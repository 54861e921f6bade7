// ReturnImgHolder: builds the image return policies on first use and keeps
// the current one. The detector object makes it at the end of its
// initialisation and selects the instance or the timed policy once (never the
// sorted one).
//
// Ownership: owns every policy it built; the sink and the log are not owned
// and must outlive the holder. The destructor stops and destroys the timed
// policy, then the instance policy, then the sorted policy. Select from one
// thread; the current policy's PushImage from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/images/InstanceReturnImg.h"
#include "framework/images/SortedReturnImg.h"
#include "framework/images/TimerReturnImg.h"
#include "framework/images/iNotifyOutputImageSink.h"
#include "framework/images/iReturnImgType.h"

class CLog;

class ReturnImgHolder {
public:
    explicit ReturnImgHolder(iNotifyOutputImageSink* sink, CLog* log = nullptr);
    ~ReturnImgHolder();
    ReturnImgHolder(const ReturnImgHolder&) = delete;
    ReturnImgHolder& operator=(const ReturnImgHolder&) = delete;

    /// Makes the policy of `type` current (1 timed, 2 sorted, any other value
    /// the instance policy), building it on its first selection, and resets it;
    /// the result of its Reset. The policy current before goes on unchanged.
    int32_t Select(int32_t type);
    /// The current policy, or null before the first Select.
    iReturnImgType* Current() const { return m_current; }

private:
    iReturnImgType* m_current = nullptr;
    std::unique_ptr<TimerReturnImg> m_timer;
    std::unique_ptr<InstanceReturnImg> m_instance;
    std::unique_ptr<SortedReturnImg> m_sorted;
    iNotifyOutputImageSink* const m_sink;
    CLog* const m_log;
};
