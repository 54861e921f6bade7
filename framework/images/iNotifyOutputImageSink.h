// iNotifyOutputImageSink: how an image return policy reaches the detector
// object's output list and hands images out. The detector object implements
// it over its CFpdImageList<10>.
//
// PushImage runs on the threads that finish images; OnImageReady only on the
// policy's output thread. No operation may throw.
#pragma once

#include <cstdint>

#include "framework/images/FpdImage.h"

class iNotifyOutputImageSink {
public:
    virtual ~iNotifyOutputImageSink() = default;

    /// Delivers the front image of the output list to the client, or drops
    /// it; nothing when the list is empty. Callers ignore the result.
    virtual bool OnImageReady() = 0;
    virtual bool IsEmpty() = 0;
    virtual int32_t GetCapacity() = 0;
    /// Stores a copy of `image`: 1 stored, 0 the list is full.
    virtual int32_t PushImage(const CFpdImageT<unsigned short>& image, uint32_t frameNumber) = 0;
    /// Stores `image` itself, as IFpdImageBuf::PushTaken: 1 stored (`image`
    /// then holds memory to refill), 0 the list is full (`image` unchanged).
    /// By default a copy.
    virtual int32_t PushImageTaken(CFpdImageT<unsigned short>& image, uint32_t frameNumber)
    {
        return PushImage(image, frameNumber);
    }
    /// The front image of the output list, which must not be empty; it stays
    /// owned by the list.
    virtual CFpdImageT<unsigned short>* GetFront(uint32_t frameNumber) = 0;
};
