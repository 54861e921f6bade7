/*
 * Passes each pushed image to the sink's list and posts a semaphore, on which the worker wakes and
 * drains the list. The sink receives 0 in place of the frame number.
 */
#include "framework/images/InstanceReturnImg.h"


#include "framework/images/ImageOutputPass.h"

InstanceReturnImg::InstanceReturnImg(iNotifyOutputImageSink* sink, CLog* log)
    : m_sink(sink), m_log(log)
{
    m_worker.SetWarnLog(log);
    m_worker.Bind(this, &InstanceReturnImg::OutputProc, 0);
    m_wakeUp.Reset();
    m_worker.Start();
}

InstanceReturnImg::~InstanceReturnImg()
{
    if (m_worker.IsAttached()) {
        m_worker.Stop();
        // The worker may be blocked in OutputProc's wait; without this post Join might not return.
        m_wakeUp.Post();
        m_worker.Join();
    }
}

int32_t InstanceReturnImg::PushImage(const CFpdImageT<unsigned short>& image, uint32_t frameNumber)
{
    const int32_t result = m_sink != nullptr ? m_sink->PushImage(image, 0) : kPushImageRefused;
    // Posted after the push, so that the woken pass finds the image in the list.
    m_wakeUp.Post();
    return result;
}

int32_t InstanceReturnImg::PushImageTaken(CFpdImageT<unsigned short>& image, uint32_t frameNumber)
{
    const int32_t result = m_sink != nullptr ? m_sink->PushImageTaken(image, 0) : kPushImageRefused;
    m_wakeUp.Post();
    return result;
}

int32_t InstanceReturnImg::Reset()
{
    m_wakeUp.Reset();
    return 0;
}

void InstanceReturnImg::OutputProc()
{
    m_wakeUp.Wait();
    RunOutputPass(m_sink, m_log, OutputPass::kWholeList);
}
