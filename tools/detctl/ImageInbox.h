// The images of a detctl run and who asked for them. An acquisition action
// arms the inbox for the images it wants; the image events that come while
// it is armed are kept for it, the others wait (bounded) for a later
// `acquire N`, and images nobody took are counted with their frame numbers.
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
};

/// How a wait ended.
enum class WaitResult { Done, TimedOut, Interrupted };

class ImageInbox {
public:
    /// `maxWaitingBytes` bounds the images kept for a later `acquire N`; the
    /// oldest beyond it are dropped and counted as unasked.
    explicit ImageInbox(size_t maxWaitingBytes) : m_maxWaitingBytes(maxWaitingBytes) {}

    /// From now on the next `count` images are kept for the caller, starting
    /// with those waiting when `takeWaiting` (the frames of an acquisition
    /// that runs already), or counting those as unasked when not.
    void Arm(int32_t count, bool takeWaiting);
    /// Images kept since Arm and not yet taken count as unasked and are
    /// dropped, and as many more are wanted: they came before the exposure
    /// the caller is about to start.
    void Restart();
    /// Waits up to `timeoutMs` of real time for the next kept image.
    WaitResult Wait(uint32_t timeoutMs, CapturedImage& out);
    /// Keeps no more images; those kept and not taken count as unasked.
    void Disarm();
    /// Whether images wait that nobody asked for yet.
    bool HasWaiting();
    /// The frame numbers (-1 for an image without) of the images nobody
    /// took, waiting ones included, and forgets them.
    std::vector<int32_t> TakeUnasked();

    /// An image event's image.
    void Deliver(CapturedImage image);

    /// Ends every wait at once with Interrupted, now and from now on.
    void Interrupt();

private:
    void CountUnasked(const CapturedImage& image);

    const size_t m_maxWaitingBytes;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_interrupted = false;
    int32_t m_wanted = 0;                ///< images still to keep for the caller
    std::deque<CapturedImage> m_kept;    ///< kept for the caller, not taken yet
    std::deque<CapturedImage> m_waiting; ///< arrived unasked
    size_t m_waitingBytes = 0;
    std::vector<int32_t> m_unasked;      ///< frame numbers of images nobody took
};
