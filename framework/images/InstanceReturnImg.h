// InstanceReturnImg: the return policy that hands images out at once. Each
// push stores a copy in the output list and wakes the policy's worker, which
// delivers every image waiting in the list, in push order.
//
// Ownership: made and owned by ReturnImgHolder; the sink (the detector
// object) is not owned and must outlive the policy. The worker runs from
// construction to destruction; the destructor stops and joins it, so no
// delivery runs after it returns. PushImage from any thread.
#pragma once

#include <cstdint>

#include "framework/images/iNotifyOutputImageSink.h"
#include "framework/images/iReturnImgType.h"
#include "framework/workers/Semaphore.h"
#include "framework/workers/SimpleJob.h"

class CLog;

class InstanceReturnImg : public iReturnImgType {
public:
    /// Starts the worker. `log` (not owned, may be null) receives errors of
    /// the sink.
    explicit InstanceReturnImg(iNotifyOutputImageSink* sink, CLog* log = nullptr);
    ~InstanceReturnImg() override;
    InstanceReturnImg(const InstanceReturnImg&) = delete;
    InstanceReturnImg& operator=(const InstanceReturnImg&) = delete;

    /// The sink's result: 1 stored, 0 the output list is full. The worker is
    /// woken either way.
    int32_t PushImage(const CFpdImageT<unsigned short>& image, uint32_t frameNumber) override;
    int32_t PushImageTaken(CFpdImageT<unsigned short>& image, uint32_t frameNumber) override;
    int32_t GetType() override { return kReturnImgInstance; }
    /// Forgets the pending wake-ups; images in the list go out after the
    /// next push.
    int32_t Reset() override;
    void Stop() override {}

private:
    /// One pass of the worker: waits for a push, then delivers until the
    /// output list is empty.
    void OutputProc();

    iNotifyOutputImageSink* const m_sink;
    CLog* const m_log;
    CSemaphore m_wakeUp;
    CSimpleJobT<InstanceReturnImg> m_worker;
};
