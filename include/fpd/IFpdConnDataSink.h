// The detector's side of a connection plug-in. The detector object implements
// it as one of its bases and hands it to IFpdConnection::Connect; the
// connection calls it from then until Close returns, on the connection's own
// threads (receive or delivery thread, frame-grabber callback threads), also
// while the detector's threads call the connection. The bytes and pixels
// handed over belong to the connection and are valid only during the call:
// the sink copies what it keeps. No operation may throw.
//
// The sink may call the connection's send operations from inside a callback.
// It has no destructor slot: nobody deletes a detector through this base.
#pragma once

#include <cstdint>

/// The link states of OnConnectionState and IFpdConnection::GetState.
enum : int32_t {
    FpdConnState_Unknown = 0,       ///< not initialised, or closed
    FpdConnState_HardwareBreak = 1, ///< the link broke
    FpdConnState_NotConnected = 2,
    FpdConnState_LowRate = 3,
    FpdConnState_OK = 4,            ///< connected
};

class IFpdConnDataSink {
public:
    /// Do the `length` buffered bytes at `data` begin a packet? False: they
    /// cannot, and the connection discards everything it has buffered. True
    /// with *complete set: a whole packet of *packetLength bytes (at least 1,
    /// at most `length`) begins at `data`. True with *complete clear: the
    /// connection waits for more bytes. The sink reads no further than
    /// `length` bytes.
    virtual bool CheckPacket(const uint8_t* data, int32_t length, bool* complete, int32_t* packetLength) = 0;
    /// One complete packet as CheckPacket cut it; `reserved` is 0.
    virtual void OnPacket(const uint8_t* data, int32_t length, int32_t reserved) = 0;
    /// A whole frame from a frame grabber: `pixelCount` pixels of
    /// `bytesPerPixel` (2) bytes each.
    virtual void OnImage(const uint16_t* pixels, int32_t pixelCount, int32_t bytesPerPixel) = 0;
    /// The command channel broke (false) or came back (true); `reserved` is 0.
    virtual void OnCommandChannelState(bool connected, int32_t reserved) = 0;
    /// The link's state (FpdConnState_*) changed; for the Q2 drivers, that of
    /// the image channel. Values above 2 count as connected. `reserved` is 0.
    virtual void OnConnectionState(int32_t state, int32_t reserved) = 0;

protected:
    ~IFpdConnDataSink() = default;
};
