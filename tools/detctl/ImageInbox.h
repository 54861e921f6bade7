// The images of a detctl run and who asked for them. An acquisition action
// arms the inbox for the images it wants; the image events that come while
// it is armed are kept for it (bounded by memory: one past the bound is
// dropped and its place marked), the others wait (bounded) for a later
// `acquire N`, and images nobody took are counted with their frame numbers,
// apart from those an acquire asked for and did not save, those past the N
// of an acquisition that goes on until stopped, and those that arrived after
// an interrupt.
//
// Threads: Deliver runs on the driver's threads, everything else on the main
// thread, Interrupt on any; one lock guards all.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

/// An image event's content, copied during the callback.
struct CapturedImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint16_t> pixels;
    std::string make;
    std::string model;
    std::string software;  ///< the image's own Software property, or ""
    bool hasFrameNo = false;
    int32_t frameNo = 0;   ///< the image's frame number property
    int64_t arrivedAt = 0; ///< calendar seconds when the event came
    bool dropped = false;  ///< its place only: the kept images were over their bound
};

/// How a wait ended. TaskEnded: the task that was to give the images
/// ended without success and no image followed it.
enum class WaitResult { Done, TimedOut, Interrupted, TaskEnded };

class ImageInbox {
public:
    /// `maxWaitingBytes` bounds the images kept for a later `acquire N`; the
    /// oldest beyond it are dropped and counted as unasked.
    /// `maxKeptBytes` bounds the images kept for the caller and not taken
    /// yet; an image past it keeps its place only (`dropped`).
    explicit ImageInbox(size_t maxWaitingBytes, size_t maxKeptBytes = kDefaultMaxKeptBytes)
        : m_maxWaitingBytes(maxWaitingBytes), m_maxKeptBytes(maxKeptBytes)
    {
    }
    static constexpr size_t kDefaultMaxKeptBytes = size_t{512} << 20;
    /// How long a wait goes on after the task ended without success: the
    /// detector hands over the images it stored for output before the end,
    /// and a frame a driver finishes after the end comes within this.
    static constexpr uint32_t kAfterTaskEndMs = 1000;

    /// From now on the next `count` images are kept for the caller, starting
    /// with those waiting when `takeWaiting` (the frames of an acquisition
    /// that runs already), or counting those as unasked when not. With
    /// `pastCountLate`, the images that come after those `count` are the
    /// same acquisition's, which goes on until it is stopped: they are
    /// counted as late (TakeLate), not kept for a later `acquire N`.
    void Arm(int32_t count, bool takeWaiting, bool pastCountLate = false);
    /// Images kept since Arm and not yet taken count as unasked and are
    /// dropped, and as many more are wanted: they came before the exposure
    /// the caller is about to start.
    void Restart();
    /// Waits up to `timeoutMs` of real time for the next kept image; after
    /// NoteTaskEnded, for at most kAfterTaskEndMs more.
    WaitResult Wait(uint32_t timeoutMs, CapturedImage& out);
    /// The task that gives the armed images ended without success (any
    /// thread); Arm forgets it.
    void NoteTaskEnded();
    /// The kept images not taken yet, taken now; the inbox stays armed.
    std::vector<CapturedImage> TakeKept();
    /// Keeps no more images; those kept and not taken count as not saved.
    void Disarm();
    /// Whether images wait that nobody asked for yet.
    bool HasWaiting();
    /// The frame numbers (-1 for an image without) of the images nobody
    /// took, waiting ones included, and forgets them.
    std::vector<int32_t> TakeUnasked();
    /// The frame numbers of the images kept for an acquire that it did not
    /// save (kept ones still waiting included), and forgets them.
    std::vector<int32_t> TakeNotSaved();
    /// The frame numbers of the images that came after those an acquire
    /// armed with `pastCountLate` asked for, and forgets them.
    std::vector<int32_t> TakeLate();

    /// An image event's image.
    void Deliver(CapturedImage image);

    /// Ends every wait at once with Interrupted, now and from now on; the
    /// images that arrive from now on are counted apart (TakeAfterInterrupt)
    /// and neither kept nor waiting.
    void Interrupt();
    /// The frame numbers of the images that arrived after Interrupt, and
    /// forgets them.
    std::vector<int32_t> TakeAfterInterrupt();

private:
    void CountUnasked(const CapturedImage& image);
    void CountNotSavedLocked();

    const size_t m_maxWaitingBytes;
    const size_t m_maxKeptBytes;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_interrupted = false;
    bool m_taskEnded = false;
    int32_t m_wanted = 0;                ///< images still to keep for the caller
    bool m_pastCountLate = false;        ///< images past m_wanted are late, not waiting
    std::deque<CapturedImage> m_kept;    ///< kept for the caller, not taken yet
    size_t m_keptBytes = 0;
    std::deque<CapturedImage> m_waiting; ///< arrived unasked
    size_t m_waitingBytes = 0;
    std::vector<int32_t> m_unasked;      ///< frame numbers of images nobody took
    std::vector<int32_t> m_notSaved;     ///< frame numbers of kept images an acquire did not take
    std::vector<int32_t> m_late;         ///< frame numbers of images past those an acquire asked for
    std::vector<int32_t> m_afterInterrupt; ///< frame numbers of images that arrived after Interrupt
};
