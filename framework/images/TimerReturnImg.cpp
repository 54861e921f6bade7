#include "framework/images/TimerReturnImg.h"

#include "framework/images/ImageOutputPass.h"
#include "framework/images/VantorTimer.h"
#include "platform/log/Log.h"

TimerReturnImg::TimerReturnImg(iNotifyOutputImageSink* sink, CLog* log, std::unique_ptr<iTimer> timer)
    : m_sink(sink), m_log(log), m_timer(std::move(timer))
{
    if (!m_timer) {
        auto own = std::make_unique<VantorTimer>(this);
        own->SetWarnLog(log);
        m_timer = std::move(own);
    }
}

TimerReturnImg::~TimerReturnImg()
{
    // The timer stops before the sink is dropped, so that no tick is still
    // running when the detector object goes on with its teardown.
    Reset();
    m_sink = nullptr;
    m_timer.reset();
}

bool TimerReturnImg::EnsureStarted()
{
    // The timer runs before the image is stored: an image stored with no
    // timer to deliver it would wait for ever.
    std::lock_guard<std::mutex> lock(m_startLock);
    if (m_started) return true;
    const uint32_t periodMs = static_cast<uint32_t>(m_intervalUs.load()) / 1000u;
    if (m_timer == nullptr || !m_timer->Start(&TimerReturnImg::OnTimer, periodMs)) {
        if (m_log != nullptr) m_log->alarm("Image output timer cannot start, period %u ms", periodMs);
        return false;
    }
    m_started = true;
    return true;
}

int32_t TimerReturnImg::PushImage(const CFpdImageT<unsigned short>& image, uint32_t frameNumber)
{
    if (m_sink == nullptr || !EnsureStarted()) return kPushImageRefused;
    return m_sink->PushImage(image, 0);
}

int32_t TimerReturnImg::PushImageTaken(CFpdImageT<unsigned short>& image, uint32_t frameNumber)
{
    if (m_sink == nullptr || !EnsureStarted()) return kPushImageRefused;
    return m_sink->PushImageTaken(image, 0);
}

int32_t TimerReturnImg::Reset()
{
    std::lock_guard<std::mutex> lock(m_startLock);
    if (m_timer != nullptr) m_timer->Stop();
    m_started = false;
    return 0;
}

void TimerReturnImg::SetInterval(int32_t microseconds)
{
    if (microseconds >= 1000) m_intervalUs.store(microseconds);
}

void TimerReturnImg::OnTimer(void* context)
{
    auto* self = static_cast<TimerReturnImg*>(context);
    if (self == nullptr) return;
    RunOutputPass(self->m_sink, self->m_log, OutputPass::kFrontImage);
}
