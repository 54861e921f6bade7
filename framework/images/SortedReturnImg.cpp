/*
 * Puts pushed images into frame-number order before they enter the sink's output list, and has a
 * worker thread deliver from that list. A push files its image in m_held under a 64-bit place,
 * releases the run that starts at m_nextPlace, and puts substitutes in for missing frames once the
 * gap grows too wide. It then posts m_wakeUp, on which OutputProc waits before each pass.
 */
#include "framework/images/SortedReturnImg.h"

#include <algorithm>

#include "framework/images/ImageOutputPass.h"
#include "platform/log/Log.h"

namespace {

// Frame numbers at most this far behind the next expected one count as
// behind it; all others as ahead (the numbers wrap around).
constexpr uint32_t kBehindFrom = 0x80000000u;

} // namespace

SortedReturnImg::SortedReturnImg(iNotifyOutputImageSink* sink, CLog* log) : m_sink(sink), m_log(log)
{
    m_worker.SetWarnLog(log);
    m_worker.Bind(this, &SortedReturnImg::OutputProc, 0);
    m_wakeUp.Reset();
    m_worker.Start();
}

SortedReturnImg::~SortedReturnImg()
{
    if (m_worker.IsAttached()) {
        m_worker.Stop();
        // A worker waiting in OutputProc needs this post to wake; it comes after the stop request,
        // so that the request is already there when the worker wakes.
        m_wakeUp.Post();
        m_worker.Join();
    }
}

uint32_t SortedReturnImg::GapLimit() const
{
    const int32_t capacity = m_sink != nullptr ? m_sink->GetCapacity() : 0;
    return capacity >= 16 ? static_cast<uint32_t>(capacity) / 4 : kMinGap;
}

int32_t SortedReturnImg::PushImage(const Image& image, uint32_t frameNumber)
{
    if (m_sink == nullptr) return kPushImageRefused;
    bool stored = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started) {
            m_started = true;
            m_next = frameNumber;
        }
        // Unsigned subtraction carries the distance across the wrap: with m_next at 0xFFFFFFFF,
        // frame 1 is 2 ahead, while frame 0xFFFFFFFE gives 0xFFFFFFFF and counts as behind.
        const uint32_t ahead = frameNumber - m_next;
        if (ahead >= kBehindFrom) {
            const bool givenUp = std::find(m_givenUp.begin(), m_givenUp.end(), frameNumber) != m_givenUp.end();
            return givenUp ? kPushImageGivenUp : kPushImageRepeated;
        }
        if (!m_held.emplace(m_nextPlace + ahead, image).second) return kPushImageRepeated;
        stored = ReleaseInOrder();
        const uint32_t gap = GapLimit();
        // With a limit of 4, next place 10 and places 12 to 14 held, 14 - 10 reaches the limit and
        // 10 is given up; 11 is still awaited, as 14 - 11 is only 3.
        while (!m_held.empty() && m_held.rbegin()->first - m_nextPlace >= gap) {
            stored = GiveUpNext() && stored;
            stored = ReleaseInOrder() && stored;
        }
    }
    m_wakeUp.Post();
    return stored ? kPushImageStored : kPushImageRefused;
}

bool SortedReturnImg::Release(const Image& image)
{
    const bool stored = m_sink->PushImage(image, m_next) == kPushImageStored;
    // The order moves on even when the list refused the image, so the two counters stay in step
    // and the loops that call this come to an end.
    ++m_next;
    ++m_nextPlace;
    return stored;
}

bool SortedReturnImg::ReleaseInOrder()
{
    bool stored = true;
    while (!m_held.empty() && m_held.begin()->first == m_nextPlace) {
        stored = Release(m_held.begin()->second) && stored;
        m_held.erase(m_held.begin());
    }
    return stored;
}

bool SortedReturnImg::GiveUpNext()
{
    // Needs a non-empty m_held, which the loop in PushImage checks first.
    const Image& first = m_held.begin()->second;
    Image substitute(first.Width(), first.Height(), nullptr);
    substitute.SetKind(first.Kind());
    m_givenUp.push_back(m_next);
    if (m_givenUp.size() > kGivenUpMemory) m_givenUp.pop_front();
    if (m_log != nullptr) m_log->warn("Frame %u given up, a substitute goes out in its place", m_next);
    return Release(substitute);
}

int32_t SortedReturnImg::Reset()
{
    m_wakeUp.Reset();
    bool handedOut = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Held-back frames are real images: they go out in their order.
        if (m_sink != nullptr)
            for (const auto& held : m_held) {
                m_sink->PushImage(held.second, 0);
                handedOut = true;
            }
        m_held.clear();
        m_givenUp.clear();
        m_started = false;
        m_nextPlace = 0;
    }
    if (handedOut) m_wakeUp.Post();
    return 0;
}

void SortedReturnImg::OutputProc()
{
    m_wakeUp.Wait();
    RunOutputPass(m_sink, m_log, OutputPass::kWholeList);
}
