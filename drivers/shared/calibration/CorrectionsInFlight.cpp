/*
 * Moves each recorded frame through a small state machine: in the plug-in, then either claimed
 * (settling) and erased by Settle, or given up and erased once it returns, is passed over by a
 * later return or is trimmed. Entries are appended and erased but not reordered, so the vector
 * stays in hand-over order, which the oldest-first matching relies on. The counters mirror the
 * entries' states and change in the same locked section as they do. Waiters are notified after the
 * lock is released.
 */
#include "drivers/shared/calibration/CorrectionsInFlight.h"

#include <algorithm>

#include "platform/log/Log.h"

namespace drv {

namespace {
/// Entries the record has room for before it grows: the frames a plug-in
/// queues at a time, and those a plug-in that never answers leaves given up.
constexpr size_t kEntryRoom = CCorrectionsInFlight::kMostGivenUp + 32;
} // namespace

CCorrectionsInFlight::CCorrectionsInFlight() { m_entries.reserve(kEntryRoom); }

bool CCorrectionsInFlight::CountIn(const FpdCaliFrameInfo& info, uint32_t generation)
{
    // The relaxed load below is enough because m_generation is written with this mutex held.
    boost::lock_guard<boost::mutex> lock(m_mutex);
    // Under the lock GiveUp moves the generation on: a frame is either
    // counted before it, and given up by it, or refused after it.
    if (generation != m_generation.load(std::memory_order_relaxed)) return false;
    // Serials start at 1 and are not reused, so a claim still finds its entry after others were
    // erased, and the 0 of an empty claim matches none.
    m_entries.push_back(Entry{CorrectionKey::Of(info), m_nextSerial++, State::kInPlugIn});
    ++m_awaited;
    return true;
}

void CCorrectionsInFlight::CountInOffsetFrame(const FpdCaliFrameInfo& info)
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    // m_awaited is left alone, which is what keeps Await from waiting for this frame; the flag
    // sends its later steps to the offset run's counter instead.
    m_entries.push_back(Entry{CorrectionKey::Of(info), m_nextSerial++, State::kInPlugIn, true});
}

CCorrectionsInFlight::Claim CCorrectionsInFlight::ClaimReturned(const FpdCaliFrameInfo* info)
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    const CorrectionKey key = info != nullptr ? CorrectionKey::Of(*info) : CorrectionKey{};
    // Entries already being settled are skipped, so two returning frames with equal keys claim two
    // different entries.
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
        return entry.state != State::kSettling && (info == nullptr || entry.key == key);
    });
    if (found == m_entries.end()) return {};
    // The plug-in returns frames in order: the given-up frames before this
    // one will not come.
    size_t index = static_cast<size_t>(found - m_entries.begin());
    // Each erase shifts the match down by one, so index follows it. With given up, in plug-in,
    // given up, match (index 3), two erases leave in plug-in, match (index 1).
    for (size_t i = 0; i < index;) {
        if (m_entries[i].state == State::kGivenUp) {
            m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
            --m_givenUp;
            --index;
        } else {
            ++i;
        }
    }
    // Taken only now, since the erases above would have invalidated an earlier reference.
    Entry& entry = m_entries[index];
    if (entry.state == State::kGivenUp) {
        // Copied before the erase, after which entry no longer refers to this frame.
        const bool offsetRun = entry.offsetRun;
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
        --m_givenUp;
        return {offsetRun ? ReturnedFrame::kOffsetRunEnded : ReturnedFrame::kGivenUp, 0};
    }
    // m_awaited keeps counting the frame until Settle, and a give-up passes over it in this state.
    entry.state = State::kSettling;
    ++m_settling;
    if (entry.offsetRun) {
        ++m_offsetSettling;
        return {ReturnedFrame::kOffsetRun, entry.serial};
    }
    return {ReturnedFrame::kAwaited, entry.serial};
}

void CCorrectionsInFlight::Settle(const Claim& claim)
{
    if (claim.kind != ReturnedFrame::kAwaited && claim.kind != ReturnedFrame::kOffsetRun) return;
    bool wake = false;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                        [&](const Entry& entry) { return entry.serial == claim.entry; });
        // A claim settled before finds no entry here, so the counters drop once per frame.
        if (found == m_entries.end() || found->state != State::kSettling) return;
        if (found->offsetRun)
            --m_offsetSettling;
        else
            --m_awaited;
        m_entries.erase(found);
        --m_settling;
        // Await looks at m_awaited and AwaitSettling at m_settling, so either reaching zero may
        // release a waiter.
        wake = m_awaited == 0 || m_settling == 0;
    }
    if (wake) m_wake.notify_all();
}

int32_t CCorrectionsInFlight::Count() const
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_awaited;
}

std::vector<uint32_t> CCorrectionsInFlight::GiveUp() { return GiveUpAll(true); }

std::vector<uint32_t> CCorrectionsInFlight::GiveUpAll(bool reported)
{
    std::vector<uint32_t> frames;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        GiveUpInPlugIn(frames, reported);
    }
    m_wake.notify_all();
    return frames;
}

// Awaited frames still in the plug-in are m_awaited less the awaited ones being settled. With 3
// awaited and 2 settling, 1 of them an offset run's, 3 differs from 2 - 1, so 2 frames are given
// up.
std::vector<uint32_t> CCorrectionsInFlight::GiveUpEarlierFrames(CLog* log, const char* classPrefix)
{
    std::vector<uint32_t> frames;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        // None in the plug-in (those being settled are back): the frames
        // stamped with the current generation are still to be handed on.
        if (m_awaited == m_settling - m_offsetSettling) return frames;
        GiveUpInPlugIn(frames, false);
    }
    m_wake.notify_all();
    LogEarlierFrames(log, classPrefix, frames);
    return frames;
}

std::vector<uint32_t> CCorrectionsInFlight::GiveUpCutFrames(CLog* log, const char* classPrefix)
{
    std::vector<uint32_t> frames = GiveUpAll(false);
    LogEarlierFrames(log, classPrefix, frames);
    return frames;
}

void CCorrectionsInFlight::LogEarlierFrames(CLog* log, const char* classPrefix, const std::vector<uint32_t>& frames)
{
    if (log == nullptr) return;
    for (const uint32_t frame : frames)
        log->info("%sFrame of an earlier acquisition still in the calibration plug-in given up, FrameNo:%d",
                  classPrefix, static_cast<int32_t>(frame));
}

std::vector<uint32_t> CCorrectionsInFlight::EndOffsetRun()
{
    std::vector<uint32_t> frames;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        for (Entry& entry : m_entries) {
            if (!entry.offsetRun || entry.state != State::kInPlugIn) continue;
            entry.state = State::kGivenUp;
            frames.push_back(entry.key.frameNumber);
            ++m_givenUp;
        }
        TrimGivenUp();
    }
    // Called after the lock's scope, as AwaitSettling takes the same non-recursive mutex. The
    // frame numbers are returned even if the wait runs out.
    AwaitSettling(kCorrectionSettleMs);
    return frames;
}

void CCorrectionsInFlight::GiveUpInPlugIn(std::vector<uint32_t>& frames, bool reported)
{
    // fetch_add yields the generation left behind: from 4 it moves to 5 and a reporting give-up
    // records 4. A silent one after it moves to 6 and still leaves 4 recorded.
    const uint32_t left = m_generation.fetch_add(1, std::memory_order_release);
    // A silent give-up leaves an earlier reporting one's frames as they are.
    if (reported) m_reportedGeneration.store(left, std::memory_order_release);
    for (Entry& entry : m_entries) {
        if (entry.offsetRun || entry.state != State::kInPlugIn) continue;
        entry.state = State::kGivenUp;
        frames.push_back(entry.key.frameNumber);
        --m_awaited;
        ++m_givenUp;
    }
    TrimGivenUp();
}

void CCorrectionsInFlight::TrimGivenUp()
{
    // Erases from the front, so the oldest go first: of 70 given-up entries the first 6 are
    // dropped, and entries in other states are stepped over.
    for (auto it = m_entries.begin(); m_givenUp > kMostGivenUp && it != m_entries.end();) {
        if (it->state == State::kGivenUp) {
            it = m_entries.erase(it);
            --m_givenUp;
        } else {
            ++it;
        }
    }
}

bool CCorrectionsInFlight::AwaitSettling(uint32_t boundMs)
{
    boost::unique_lock<boost::mutex> lock(m_mutex);
    const auto settled = [&] { return m_settling == 0; };
    // An interruption does not leave this method; the answer is then what the count says at that
    // moment.
    try {
        return platform::WaitForTicks(lock, m_wake, boundMs, settled);
    } catch (const boost::thread_interrupted&) {
        return settled();
    }
}

void CCorrectionsInFlight::Notify()
{
    // Under the lock, so that a waiter between its look and its wait is not
    // passed by.
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
    }
    m_wake.notify_all();
}

} // namespace drv
