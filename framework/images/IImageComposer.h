// IImageComposer: assembles raw frames from the numbered image packets of a
// panel, in two frame buffers so that the next frame can fill while the
// current one is taken out. The detector object owns one; the protocol driver
// initialises it with the panel's geometry and feeds it from the connection
// thread.
//
// Per frame a driver adds the packets, checks IsComplete and GetInfo (the
// received flags give the lost packets), takes the image, copies the pixels
// out and releases the buffer with ClearCurrent; or it takes the pixels
// over without a copy with HandOverCurrent, giving an array of its own in
// their place.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/images/PixelArray.h"

/// Length of the frame header that the driver builds for each packet. Bytes 2
/// and 3 hold the frame number; 0xFFFF there means no frame.
constexpr int32_t kComposerHeaderSize = 6;

/// Line orders of the panels (the drive mode of the product).
enum : int32_t {
    kDriveModePlain = 0, ///< lines or packets in plain order
    kDriveModeDual = 1,  ///< lines 0, N-1, 1, N-2, ...; odd lines reversed
};

/// The state of the current frame, filled by GetInfo.
struct ComposerFrameInfo {
    uint8_t header[kComposerHeaderSize];
    uint8_t reserved[2];      ///< left as they were
    const uint8_t* flags;     ///< one byte per packet, 1 once it arrived; owned by the composer
    int32_t packetCount;
    uint32_t firstPacketTick; ///< process tick of the frame's first packet
    uint32_t lastPacketTick;  ///< process tick of its latest packet
};

class IImageComposer {
public:
    virtual ~IImageComposer() = default;

    /// Sets the geometry and allocates both buffers, discarding any frame.
    /// 0 when done; 16 when the geometry does not add up (a side of 0 or
    /// above 8192, no packets or more than 65536, pixels per packet of 0 or,
    /// in the dual order, above the width, bit depth 0, a buffer above 8192 x
    /// 8192 pixels) and 38 when the buffers cannot be allocated; the composer
    /// then stays uninitialised.
    virtual int32_t Init(int32_t driveMode, int32_t width, int32_t height, int32_t packetCount,
                         int32_t pixelsPerPacket, int32_t bitDepth) = 0;
    /// Stores one packet of `pixelCount` pixels, which must be the pixels per
    /// packet. Result codes: 0 stored, 6 not initialised, 25 packet or line
    /// number outside the frame, 16 packet length not the packet's slot, 28
    /// both buffers hold other frames.
    virtual int32_t AddPacket(const uint8_t* header, uint16_t line, uint16_t packet,
                              const uint16_t* pixels, int32_t pixelCount) = 0;
    /// The current frame's header, pixels (owned by the composer, valid until
    /// ClearCurrent, ClearAll or Init) and length in bytes; false without one.
    virtual bool TakeImage(uint8_t* header, uint16_t** pixels, int32_t* length) = 0;
    /// Releases the current buffer and makes the other one current.
    virtual void ClearCurrent() = 0;
    /// The current frame's pixels leave without a copy: `pixels` (an array
    /// of the frame's pixel count, whatever it holds) takes their place in
    /// the buffer and gets the frame (what TakeImage gives), then the buffer
    /// is released as by ClearCurrent. False, and nothing changed, without a
    /// current frame or with `pixels` null.
    virtual bool HandOverCurrent(PixelArray<uint16_t>& pixels) = 0;
    /// Empties both buffers; the current index stays.
    virtual void ClearAll() = 0;
    /// The current buffer holds a frame.
    virtual bool IsInUse() = 0;
    /// Every packet of the current buffer has arrived.
    virtual bool IsComplete() = 0;
    virtual int32_t PacketCount() = 0;
    /// 0 no frame current, 1 one frame, 2 both buffers hold frames.
    virtual int32_t State() = 0;
    /// Fills `info` for the current frame; false without one.
    virtual bool GetInfo(ComposerFrameInfo* info) = 0;
};
