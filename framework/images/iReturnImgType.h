// iReturnImgType: an image return policy. It stores each finished image in
// the detector object's output list (through iNotifyOutputImageSink) and
// hands the images out on a thread of its own, so that the thread that
// finished an image never runs the client's callback.
#pragma once

#include <cstdint>

#include "framework/images/FpdImage.h"

/// The policies, as ReturnImgHolder::Select takes them.
enum : int32_t {
    kReturnImgInstance = 0,
    kReturnImgTimer = 1,
    kReturnImgSorted = 2,
};

/// Results of iReturnImgType::PushImage; 0 or less is a refusal.
enum : int32_t {
    kPushImageRefused = 0,
    kPushImageStored = 1,
    kPushImageGivenUp = 2,   ///< the frame was given up already (frame-ordering policy)
    kPushImageRepeated = 3,  ///< the frame came before (frame-ordering policy)
};

class iReturnImgType {
public:
    virtual ~iReturnImgType() = default;

    /// Stores a copy of `image` for output. Any thread.
    virtual int32_t PushImage(const CFpdImageT<unsigned short>& image, uint32_t frameNumber) = 0;
    /// Stores `image` itself where the policy can (its pixels are not
    /// copied; on success `image` holds memory to refill, see
    /// IFpdImageBuf::PushTaken); by default a copy, as PushImage.
    virtual int32_t PushImageTaken(CFpdImageT<unsigned short>& image, uint32_t frameNumber)
    {
        return PushImage(image, frameNumber);
    }
    virtual int32_t GetType() = 0;
    /// Back to the starting state; images already stored stay for output.
    virtual int32_t Reset() = 0;
    virtual void Stop() = 0;
};
