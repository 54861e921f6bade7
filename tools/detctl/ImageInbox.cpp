#include "tools/detctl/ImageInbox.h"

#include <chrono>
#include <utility>

namespace {

size_t ImageBytes(const CapturedImage& image) { return image.pixels.size() * sizeof(uint16_t); }

} // namespace

void ImageInbox::CountUnasked(const CapturedImage& image) { m_unasked.push_back(image.hasFrameNo ? image.frameNo : -1); }

void ImageInbox::Arm(int32_t count, bool takeWaiting)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const CapturedImage& image : m_kept) CountUnasked(image);
    m_kept.clear();
    m_wanted = count;
    for (CapturedImage& image : m_waiting) {
        if (takeWaiting && m_wanted > 0) {
            m_kept.push_back(std::move(image));
            --m_wanted;
        } else {
            CountUnasked(image);
        }
    }
    m_waiting.clear();
    m_waitingBytes = 0;
}

void ImageInbox::Restart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wanted += static_cast<int32_t>(m_kept.size());
    for (const CapturedImage& image : m_kept) CountUnasked(image);
    m_kept.clear();
}

WaitResult ImageInbox::Wait(uint32_t timeoutMs, CapturedImage& out)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_kept.empty() || m_interrupted; });
    if (m_interrupted) return WaitResult::Interrupted;
    if (m_kept.empty()) return WaitResult::TimedOut;
    out = std::move(m_kept.front());
    m_kept.pop_front();
    return WaitResult::Done;
}

void ImageInbox::Disarm()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const CapturedImage& image : m_kept) CountUnasked(image);
    m_kept.clear();
    m_wanted = 0;
}

bool ImageInbox::HasWaiting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_waiting.empty();
}

std::vector<int32_t> ImageInbox::TakeUnasked()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const CapturedImage& image : m_kept) CountUnasked(image);
    for (const CapturedImage& image : m_waiting) CountUnasked(image);
    m_kept.clear();
    m_waiting.clear();
    m_waitingBytes = 0;
    m_wanted = 0;
    return std::exchange(m_unasked, {});
}

void ImageInbox::Deliver(CapturedImage image)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_wanted > 0) {
        --m_wanted;
        m_kept.push_back(std::move(image));
        m_changed.notify_all();
        return;
    }
    // Nobody asks for it now; a later `acquire N` may take it.
    m_waitingBytes += ImageBytes(image);
    m_waiting.push_back(std::move(image));
    while (m_waitingBytes > m_maxWaitingBytes && m_waiting.size() > 1) {
        m_waitingBytes -= ImageBytes(m_waiting.front());
        CountUnasked(m_waiting.front());
        m_waiting.pop_front();
    }
}

void ImageInbox::Interrupt()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interrupted = true;
    m_changed.notify_all();
}
