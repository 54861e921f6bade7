// The frames a driver has handed to the calibration plug-in and not yet had
// back, one entry each: an acquisition's end waits for them (bounded), so
// that a frame the plug-in fails, or the output refuses, on its way back is
// one the end counts rather than one reported after a task that already
// succeeded. When the wait runs out, the end gives up the frames still in
// the plug-in, by number (GiveUp), and reports each lost; a frame that comes
// back after that is recognised (Claim answers kGivenUp) and dropped, never
// output, in or out of a later acquisition, nor counted in one. What an
// acquisition that ended without that wait (a stop, a failure) left in the
// plug-in is given up the same way where the stopped or failed one ends, or
// else where the next one starts (GiveUpEarlierFrames), or where another
// command cut it short (GiveUpCutFrames), logged by number but not reported
// lost: its task has already ended.
//
// A frame is told apart by what the plug-in hands back with it unchanged:
// the record's frame number, frame kind, image id and first-packet tick
// (CorrectionKey). Frame numbers repeat across acquisitions. The plug-in
// returns frames in the order they went in, so a returning frame is the
// oldest entry with its key: the entries an end gave up are older than any
// of a later acquisition and are matched first. Given-up entries older than
// the one matched are dropped (the plug-in has passed them and will not
// return them), and at most kMostGivenUp of them are kept (a plug-in that
// never answers).
//
// Generations: every give-up starts a new one. A driver whose frames wait
// for their hand-over on a thread of their own stamps each frame with the
// generation of its end; a frame of a generation given up meanwhile is not
// handed on (CountIn refuses it), as its acquisition already counted it.
// Whether such a frame is still reported lost depends on the give-up: one
// whose acquisition's end gives it up to report its losses (GiveUp) leaves
// them reportable (ReportsGivenUp); one that gives up an acquisition whose
// task has already ended (GiveUpEarlierFrames, GiveUpCutFrames) leaves them
// to be logged only, since nothing of a task reaches the client after its
// end.
//
// An offset run's dark frames are the plug-in's alone: the plug-in counts
// them itself, and no acquisition's end waits for them. They are recorded
// too (CountInOffsetFrame), in the same order as the others, so that one
// coming back is told for what it is whatever the driver's mode is by then:
// during its run it is the run's (kOffsetRun); once the run has ended
// (EndOffsetRun) it is dropped when back (kOffsetRunEnded), never output,
// reported lost or counted in a later acquisition.
//
// Threads: CountIn on the thread that calls CorrectImage, before the call
// (the plug-in may answer on its own thread before the call returns); Claim
// and Settle on the plug-in's threads, around what the driver does with the
// frame (output, kept or reported lost); the waits and GiveUp on a state
// machine's thread. One small lock, taken once per frame by each step.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "fpd/FpdCaliFrameInfo.h"
#include "platform/clock/TickWait.h"

class CLog;

namespace drv {

/// How long an acquisition's end waits for its last frames to come back from
/// the calibration plug-in (Await, with what else the end waits for), in ms:
/// far beyond a correction's time, a bound for a plug-in that never answers.
/// Every driver's end waits this long.
inline constexpr uint32_t kCorrectionSettleMs = 5000;

/// What tells one frame handed to the calibration plug-in from another: the
/// fields of its record that the driver sets and the plug-in hands back.
struct CorrectionKey {
    uint32_t frameNumber = 0;
    uint32_t frameKind = 0;
    uint32_t imageId = 0;
    uint32_t firstPacketTick = 0;

    static CorrectionKey Of(const FpdCaliFrameInfo& info)
    {
        return {info.frameNumber, info.frameKind, info.imageId, info.firstPacketTick};
    }
    bool operator==(const CorrectionKey&) const = default;
};

/// What a frame coming back from the plug-in is to the driver.
enum class ReturnedFrame : uint8_t {
    kAwaited, ///< counted in and waited for: the driver settles its fate, then Settle
    kGivenUp, ///< given up by its acquisition's end: dropped
    kUnknown, ///< never counted in (a gain or defect run's frame, for one)
    kOffsetRun,      ///< an offset run's frame, its run still on: the run's alone, then Settle
    kOffsetRunEnded, ///< an offset run's frame back after its run ended: dropped
};

class CCorrectionsInFlight {
public:
    /// Given-up entries kept at most, for frames a plug-in never returns.
    static constexpr size_t kMostGivenUp = 64;

    CCorrectionsInFlight();

    /// A returning frame as Claim found it; Settle takes it back.
    struct Claim {
        ReturnedFrame kind = ReturnedFrame::kUnknown;
        uint64_t entry = 0;
    };

    /// The frame of `info`, stamped with generation `generation`, goes to
    /// the plug-in: counted in, true. False, nothing counted, when that
    /// generation was given up: the frame is not to be handed on.
    bool CountIn(const FpdCaliFrameInfo& info, uint32_t generation);
    /// The same in the current generation (a driver that hands its frames on
    /// where its acquisition ends, on one thread).
    bool CountIn(const FpdCaliFrameInfo& info) { return CountIn(info, Generation()); }
    /// A dark frame of an offset run goes to the plug-in: recorded, but
    /// awaited by no acquisition's end and untouched by the give-ups of
    /// acquisitions.
    void CountInOffsetFrame(const FpdCaliFrameInfo& info);
    /// The offset run has ended (its mode is being left): its frames still
    /// in the plug-in are given up, without a loss, and any frame a plug-in
    /// thread is settling now is waited for (AwaitSettling, at most
    /// kCorrectionSettleMs), so that a run's frame is settled while the
    /// run's mode is current. On a state machine's thread. Their frame numbers,
    /// oldest first.
    std::vector<uint32_t> EndOffsetRun();
    /// The current generation: a frame that ends now is stamped with it.
    uint32_t Generation() const { return m_generation.load(std::memory_order_acquire); }
    /// A frame stamped with `generation` belongs to an acquisition given up.
    bool IsGivenUp(uint32_t generation) { return generation != Generation(); }
    /// A frame of `generation`, given up before it was handed on, is still
    /// reported lost: the last give-up that reported its losses (GiveUp)
    /// gave that generation up. False for the silent give-ups.
    bool ReportsGivenUp(uint32_t generation) const
    {
        return generation == m_reportedGeneration.load(std::memory_order_acquire);
    }

    /// The plug-in hands back the frame of `info` (null: it names none; the
    /// oldest entry is taken). An awaited frame stays counted until Settle,
    /// so that the end that waits for it sees what the driver did with it;
    /// a given-up one is forgotten at once.
    Claim ClaimReturned(const FpdCaliFrameInfo* info);
    /// The claimed frame's fate is settled: counted out; the last one out
    /// wakes the waiters. Nothing for a claim that is not kAwaited.
    void Settle(const Claim& claim);
    /// Frames counted in and not yet settled (an offset run's not included).
    int32_t Count() const;

    /// The end's wait ran out: the frames still in the plug-in are given up
    /// (not those a plug-in thread is settling now: AwaitSettling), and so
    /// is the current generation, whose frames not yet handed on stay
    /// reportable (ReportsGivenUp). Their frame numbers, oldest first.
    std::vector<uint32_t> GiveUp();
    /// An acquisition that ended without that wait (stopped, failed) left
    /// its frames here: where the stopped or failed one ends (or else where
    /// the next one starts), each frame still in the plug-in is given up as
    /// GiveUp gives it up, and logged "<classPrefix>Frame of an earlier
    /// acquisition still in the calibration plug-in given up, FrameNo:<n>".
    /// No loss is reported: that acquisition's task has ended. With no
    /// frame in the plug-in nothing changes, the generation included. One
    /// look under the lock; once per acquisition, on a state machine's
    /// thread. The frame numbers given up, oldest first.
    std::vector<uint32_t> GiveUpEarlierFrames(CLog* log, const char* classPrefix);
    /// An acquisition whose task has ended (another command cut it short, a
    /// disconnect for one, or a stop ended it): its frames in the plug-in are
    /// given up and logged as GiveUpEarlierFrames gives them up, not
    /// reported, and the generation moves on even when none is there, so
    /// that a frame of it still waiting to be handed on, or being handed on
    /// now, is not counted in (and only logged). On a state machine's
    /// thread. The frame numbers given up.
    std::vector<uint32_t> GiveUpCutFrames(CLog* log, const char* classPrefix);
    /// Waits until no claimed frame is still being settled, at most `boundMs`
    /// ticks; whether none is.
    bool AwaitSettling(uint32_t boundMs);

    /// Wakes the waiters to look at their condition again (one that also
    /// depends on something else than the count).
    void Notify();
    /// Waits until no frame is in the plug-in or being settled and
    /// `alsoDone()` holds, at most `boundMs` ticks; whether both hold. Woken
    /// by the last frame out and by Notify, so it needs no moving tick to
    /// see them. A stop of the waiting thread ends the wait with what holds
    /// then.
    template <class Done>
    bool Await(uint32_t boundMs, Done alsoDone)
    {
        boost::unique_lock<boost::mutex> lock(m_mutex);
        const auto settled = [&] { return m_awaited == 0 && alsoDone(); };
        try {
            return platform::WaitForTicks(lock, m_wake, boundMs, settled);
        } catch (const boost::thread_interrupted&) {
            return settled();
        }
    }
    /// As Await, and the wait also ends as soon as `cut()` holds (looked at
    /// whenever the waiter wakes, by Notify too): the acquisition it waits
    /// for was ended by another command meanwhile. Whether no frame is in
    /// the plug-in or being settled and `alsoDone()` holds, as it ended.
    template <class Done, class Cut>
    bool AwaitUnless(uint32_t boundMs, Done alsoDone, Cut cut)
    {
        boost::unique_lock<boost::mutex> lock(m_mutex);
        const auto settled = [&] { return m_awaited == 0 && alsoDone(); };
        try {
            platform::WaitForTicks(lock, m_wake, boundMs, [&] { return settled() || cut(); });
        } catch (const boost::thread_interrupted&) {
        }
        return settled();
    }
    bool AwaitNone(uint32_t boundMs)
    {
        return Await(boundMs, [] { return true; });
    }

private:
    enum class State : uint8_t { kInPlugIn, kSettling, kGivenUp };
    struct Entry {
        CorrectionKey key;
        uint64_t serial = 0;
        State state = State::kInPlugIn;
        /// An offset run's dark frame (CountInOffsetFrame).
        bool offsetRun = false;
    };
    /// Under m_mutex: the entries in the plug-in given up into `frames`,
    /// the generation moved on; with `reported` the generation left behind
    /// is the one whose frames are still reported (ReportsGivenUp).
    void GiveUpInPlugIn(std::vector<uint32_t>& frames, bool reported);
    /// GiveUpInPlugIn under the lock, and the waiters woken.
    std::vector<uint32_t> GiveUpAll(bool reported);
    /// The log line of each frame of `frames` an earlier acquisition left.
    static void LogEarlierFrames(CLog* log, const char* classPrefix, const std::vector<uint32_t>& frames);
    /// Under m_mutex: drops the oldest given-up entries beyond kMostGivenUp.
    void TrimGivenUp();

    mutable boost::mutex m_mutex;
    boost::condition_variable m_wake;
    /// Oldest first (under m_mutex); a handful at a time, in memory kept
    /// from frame to frame.
    std::vector<Entry> m_entries;
    uint64_t m_nextSerial = 1;
    /// Awaited entries in the plug-in or being settled; entries being
    /// settled (of those, an offset run's); entries given up.
    int32_t m_awaited = 0;
    int32_t m_settling = 0;
    int32_t m_offsetSettling = 0;
    size_t m_givenUp = 0;
    /// Written under m_mutex, read by the stamps without it.
    std::atomic<uint32_t> m_generation{0};
    /// The generation the last reporting give-up (GiveUp) left behind; none
    /// before the first (a generation the counter reaches only after 2^32
    /// give-ups). Written under m_mutex.
    std::atomic<uint32_t> m_reportedGeneration{0xFFFFFFFFu};
};

/// A frame coming back from the plug-in, for the call that handles it:
/// claimed when made, settled when the call leaves, whichever way.
class CReturnedFrame {
public:
    CReturnedFrame(CCorrectionsInFlight& record, const FpdCaliFrameInfo* info)
        : m_record(record), m_claim(record.ClaimReturned(info))
    {
    }
    ~CReturnedFrame() { m_record.Settle(m_claim); }
    CReturnedFrame(const CReturnedFrame&) = delete;
    CReturnedFrame& operator=(const CReturnedFrame&) = delete;
    ReturnedFrame Kind() const { return m_claim.kind; }

private:
    CCorrectionsInFlight& m_record;
    CCorrectionsInFlight::Claim m_claim;
};

} // namespace drv
