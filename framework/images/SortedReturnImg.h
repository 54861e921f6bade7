// SortedReturnImg: the return policy that hands images out in frame-number
// order. An image whose frame number is the next expected one goes into the
// output list at once, followed by the held-back images that now follow it;
// a later one is held back until the frames before it have come. A missing
// frame is given up once a held-back frame is the gap limit ahead of it (4,
// or a quarter of the output list's capacity when that is 16 or more): a
// substitute (a zero image of the size and kind of the first held-back
// image) goes out in its place, and output goes on in order. The first frame
// after construction or Reset sets where the order starts; frame numbers may
// wrap around.
//
// The detector object never selects this policy (it passes frame number 0
// with every image).
//
// Ownership: made and owned by ReturnImgHolder; the sink (the detector
// object) is not owned and must outlive the policy. The worker runs from
// construction to destruction; the destructor stops and joins it. PushImage
// and Reset from any thread; the order state has a lock of its own, held
// while images go into the output list (so the list's lock comes after it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "framework/images/iNotifyOutputImageSink.h"
#include "framework/images/iReturnImgType.h"
#include "framework/workers/Semaphore.h"
#include "framework/workers/SimpleJob.h"

class CLog;

class SortedReturnImg : public iReturnImgType {
public:
    using Image = CFpdImageT<unsigned short>;

    /// The gap limit of an output list smaller than 16 images.
    static constexpr uint32_t kMinGap = 4;
    /// How many given-up frame numbers are remembered for result 2.
    static constexpr size_t kGivenUpMemory = 256;

    /// Starts the worker. `log` (not owned, may be null) receives errors of
    /// the sink.
    explicit SortedReturnImg(iNotifyOutputImageSink* sink, CLog* log = nullptr);
    ~SortedReturnImg() override;
    SortedReturnImg(const SortedReturnImg&) = delete;
    SortedReturnImg& operator=(const SortedReturnImg&) = delete;

    /// 1 stored (handed to the output list, or held back), 2 the frame was
    /// given up already, 3 the frame came before (delivered or held back),
    /// 0 when the output list refused an image this push released.
    int32_t PushImage(const Image& image, uint32_t frameNumber) override;
    int32_t GetType() override { return kReturnImgSorted; }
    /// Forgets the order (the next push starts it again), the held-back
    /// images and the given-up frames; images already in the output list
    /// stay for output.
    int32_t Reset() override;
    void Stop() override {}

    /// The gap limit for the sink's output list.
    uint32_t GapLimit() const;

private:
    /// Hands the next frames that are here to the output list; false when
    /// the list refused one (which is then lost). Under m_mutex.
    bool ReleaseInOrder();
    /// Hands one image to the output list and moves the order on. Under m_mutex.
    bool Release(const Image& image);
    /// Gives the next frame up and hands out its substitute. Under m_mutex.
    bool GiveUpNext();
    /// One pass of the worker, as InstanceReturnImg's.
    void OutputProc();

    iNotifyOutputImageSink* const m_sink;
    CLog* const m_log;

    // The order state, guarded by m_mutex. A frame's place in the order is
    // its distance from the first frame (64 bits, so that the order goes on
    // across the frame numbers' wrap-around): m_nextPlace belongs to m_next.
    std::mutex m_mutex;
    bool m_started = false;
    uint32_t m_next = 0;
    uint64_t m_nextPlace = 0;
    std::map<uint64_t, Image> m_held;
    std::deque<uint32_t> m_givenUp; // most recent last

    CSemaphore m_wakeUp;
    CSimpleJobT<SortedReturnImg> m_worker;
};
