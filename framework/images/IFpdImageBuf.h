// IFpdImageBuf: a buffer of image copies, as the output sink of the detector
// object sees its output list. Images are pushed as copies and stay owned by
// the buffer until popped or cleared.
#pragma once

#include <cstdint>

#include "framework/images/FpdImage.h"

class IFpdImageBuf {
public:
    virtual ~IFpdImageBuf() = default;

    /// Number of images held; read without the lock, so it may be stale.
    virtual uint32_t Count() = 0;
    virtual uint32_t Capacity() = 0;
    virtual bool IsFull() = 0;
    virtual bool IsEmpty() = 0;
    /// Removes and destroys the front image; false when empty.
    virtual bool Pop() = 0;
    /// Appends a copy of `image`; false when full.
    virtual bool Push(const CFpdImageT<unsigned short>& image) = 0;
    /// Appends `image` itself without copying its pixels; `image` is left
    /// holding an earlier image's memory (its content unspecified), to be
    /// refilled. False when full, `image` then unchanged. By default a copy.
    virtual bool PushTaken(CFpdImageT<unsigned short>& image) { return Push(image); }
    /// The same as the other Push; false also for a null image.
    virtual bool Push(const CFpdImageT<unsigned short>* image) = 0;
    /// Destroys all images.
    virtual void Clear() = 0;
    /// The front image, owned by the buffer and valid until it is popped or
    /// the buffer cleared; null when empty (callers test IsEmpty first).
    virtual CFpdImageT<unsigned short>* Front() = 0;
    virtual const CFpdImageT<unsigned short>* Front() const = 0;
    /// Kept for the layout of the interface; answers 1.
    virtual int32_t Reserved() = 0;
};
