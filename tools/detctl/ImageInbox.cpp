/*
 * Sorts images by the state at their arrival, all under one lock. Deliver tests in a fixed order:
 * after an interrupt only the frame number is noted; while images are wanted the image joins the
 * kept queue, which Wait and TakeKept empty; otherwise it is late or waits for a later Arm. The
 * wanted count falls when an image arrives, not when it is taken, so kept images and wanted ones
 * are separate amounts.
 */
#include "tools/detctl/ImageInbox.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

size_t ImageBytes(const CapturedImage& image) { return image.pixels.size() * sizeof(uint16_t); }

// -1 keeps one entry per image, so a list's length still counts images.
int32_t FrameNumber(const CapturedImage& image) { return image.hasFrameNo ? image.frameNo : -1; }

} // namespace

void ImageInbox::CountUnasked(const CapturedImage& image) { m_unasked.push_back(FrameNumber(image)); }

// The caller holds m_mutex. A place whose pixels were dropped adds no number here.
void ImageInbox::CountNotSavedLocked()
{
    for (const CapturedImage& image : m_kept)
        if (!image.dropped) m_notSaved.push_back(FrameNumber(image));
    m_kept.clear();
    m_keptBytes = 0;
}

// With a count of 3 and takeWaiting, five waiting images give the oldest three to the caller and
// two to the unasked list; two waiting images leave one still wanted.
void ImageInbox::Arm(int32_t count, bool takeWaiting, bool pastCountLate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CountNotSavedLocked();
    m_taskEnded = false;
    m_wanted = count;
    m_pastCountLate = pastCountLate;
    for (CapturedImage& image : m_waiting) {
        if (takeWaiting && m_wanted > 0) {
            // Counted before the move, which empties the pixels.
            m_keptBytes += ImageBytes(image);
            m_kept.push_back(std::move(image));
            --m_wanted;
        } else {
            CountUnasked(image);
        }
    }
    m_waiting.clear();
    m_waitingBytes = 0;
}

// Armed for 3 with 2 kept, one is still wanted; afterwards 3 are wanted again. Dropped places
// count too, since each used up a wanted image.
void ImageInbox::Restart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wanted += static_cast<int32_t>(m_kept.size());
    for (const CapturedImage& image : m_kept) CountUnasked(image);
    m_kept.clear();
    m_keptBytes = 0;
}

// The second wait starts afresh: a task that ends 4 s into a 5 s wait allows up to 1 s more. An
// interrupt wins over kept images, which stay in the queue for TakeKept.
WaitResult ImageInbox::Wait(uint32_t timeoutMs, CapturedImage& out)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto ready = [this] { return !m_kept.empty() || m_interrupted; };
    if (!m_taskEnded) m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ready() || m_taskEnded; });
    // A task that ended without success gives no more images, apart from a
    // frame a driver finished after the end.
    if (m_taskEnded && !ready())
        m_changed.wait_for(lock, std::chrono::milliseconds(std::min(timeoutMs, kAfterTaskEndMs)), ready);
    if (m_interrupted) return WaitResult::Interrupted;
    if (m_kept.empty()) return m_taskEnded ? WaitResult::TaskEnded : WaitResult::TimedOut;
    out = std::move(m_kept.front());
    m_kept.pop_front();
    // Measured on `out`, as the queue's entry is gone; a dropped place has no pixels and subtracts
    // 0, just as it added none.
    m_keptBytes -= ImageBytes(out);
    return WaitResult::Done;
}

void ImageInbox::NoteTaskEnded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_taskEnded = true;
    m_changed.notify_all();
}

std::vector<CapturedImage> ImageInbox::TakeKept()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<CapturedImage> kept;
    for (CapturedImage& image : m_kept) kept.push_back(std::move(image));
    m_kept.clear();
    m_keptBytes = 0;
    return kept;
}

// m_pastCountLate stays set, so further frames of an endless acquisition still count as late until
// the next Arm.
void ImageInbox::Disarm()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CountNotSavedLocked();
    m_wanted = 0;
}

bool ImageInbox::HasWaiting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_waiting.empty();
}

// Kept images go to the not-saved list and are not part of this answer; the call also disarms the
// inbox.
std::vector<int32_t> ImageInbox::TakeUnasked()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CountNotSavedLocked();
    for (const CapturedImage& image : m_waiting) CountUnasked(image);
    m_waiting.clear();
    m_waitingBytes = 0;
    m_wanted = 0;
    return std::exchange(m_unasked, {});
}

std::vector<int32_t> ImageInbox::TakeNotSaved()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CountNotSavedLocked();
    return std::exchange(m_notSaved, {});
}

std::vector<int32_t> ImageInbox::TakeAfterInterrupt()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_afterInterrupt, {});
}

std::vector<int32_t> ImageInbox::TakeLate()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_late, {});
}

void ImageInbox::Deliver(CapturedImage image)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The run is ending: the images that arrived before are saved.
    if (m_interrupted) {
        m_afterInterrupt.push_back(FrameNumber(image));
        return;
    }
    if (m_wanted > 0) {
        --m_wanted;
        // An empty queue accepts an image of any size, so one larger than the bound can still be
        // saved.
        if (m_keptBytes + ImageBytes(image) > m_maxKeptBytes && !m_kept.empty()) {
            // The saver is that far behind: the image keeps its place only.
            CapturedImage place;
            place.hasFrameNo = image.hasFrameNo;
            place.frameNo = image.frameNo;
            place.dropped = true;
            m_kept.push_back(std::move(place));
        } else {
            m_keptBytes += ImageBytes(image);
            m_kept.push_back(std::move(image));
        }
        m_changed.notify_all();
        return;
    }
    // The acquisition that gave the caller its images goes on until it
    // stops: its further frames are no later action's.
    if (m_pastCountLate) {
        m_late.push_back(FrameNumber(image));
        return;
    }
    // Nobody asks for it now; a later `acquire N` may take it.
    m_waitingBytes += ImageBytes(image);
    m_waiting.push_back(std::move(image));
    // The newest image stays even when it alone exceeds the bound.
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
