// The connection plug-in's object: the only way a detector driver reaches its
// panel. A plug-in library exports CreateFpdConnectionObj and
// DestroyFpdConnectionObj (C linkage); the driver loads it by name, creates
// one object, connects it later with its IFpdConnDataSink and destroys it
// through the destroy export.
//
// Threads: the driver calls these operations from its state-machine threads
// and, for a few sends, from inside its sink callbacks on the connection's
// own threads; an implementation must accept that. No operation may throw.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fpd/FpdAttrValue.h"
#include "fpd/FpdConnParams.h"
#include "fpd/FpdPluginExport.h"
#include "fpd/IFpdConnDataSink.h"

#pragma pack(push, 4)

/// One device that IFpdConnection::Scan found.
struct FpdScanEntry {
    FpdAttrValue index;       ///< FpdValueType_Int: the device index
    FpdAttrValue description; ///< FpdValueType_Text: the device's description
};

#pragma pack(pop)

static_assert(sizeof(FpdScanEntry) == 1048);
static_assert(offsetof(FpdScanEntry, index) == 0);
static_assert(offsetof(FpdScanEntry, description) == 524);

/// The operations in their slot order.
class IFpdConnection {
public:
    /// DestroyFpdConnectionObj deletes the object through it.
    virtual ~IFpdConnection() = default;

    /// Opens the link. `params` and its entries belong to the caller and are
    /// valid only during the call; `sink` is the driver's and is called from
    /// now until Close. 0 when the link is up, else an error code that the
    /// driver reports as the connect's failure.
    virtual int32_t Connect(const FpdConnParams* params, IFpdConnDataSink* sink) = 0;
    /// Every send of the drivers asks it first; false fails the send at once.
    virtual bool IsConnected() = 0;
    /// Ends the link; no sink call runs after it returns. A later Connect
    /// may open the link again.
    virtual void Close() = 0;
    /// Frame-grabber stream geometry (the third value is unused).
    virtual bool SetImageParam(int32_t width, int32_t height, int32_t reserved, int32_t framesPerSecond) = 0;
    /// True for a connection that itself starts and stops the image stream
    /// (a frame grabber): the Q1 driver then mirrors its start and stop
    /// commands to StartAcquire and AbortAcquire.
    virtual bool HasAcquireControl() = 0;
    /// The link state, an FpdConnState_* value.
    virtual int32_t GetState() = 0;
    /// 1 for a single frame, any other value for a continuous stream.
    virtual bool StartAcquire(int32_t mode) = 0;
    /// Stops a running stream; does nothing when none runs.
    virtual void AbortAcquire() = 0;
    /// Writes (part of) a command frame and returns the bytes taken, 0 on a
    /// broken link. The caller offers the rest again after 1 ms until its
    /// budget ends. The flag's meaning is the plug-in's own.
    virtual int32_t Send(const uint8_t* data, uint16_t length, uint8_t flag) = 0;
    /// As Send, to every panel on the link (discovery).
    virtual int32_t Broadcast(const uint8_t* data, uint16_t length) = 0;
    /// As Send, on the image channel; a negative result is an error.
    virtual int32_t SendImageChannel(const uint8_t* data, uint16_t length) = 0;
    /// Discards buffered received bytes.
    virtual int32_t ResetRecvBuffer() = 0;
    /// Sets the plug-in's own log level.
    virtual int32_t SetLogLevel(int32_t level) = 0;
    /// Lists attached devices: fills at most *count entries (none when
    /// `entries` is null) and stores the number found in *count. 0, or 19
    /// when `count` is null.
    virtual int32_t Scan(FpdScanEntry* entries, int32_t* count) = 0;
};

extern "C" {
/// A new, unconnected connection object, or null.
typedef IFpdConnection* (*CreateFpdConnectionObjFn)();
/// Deletes an object made by the same library's CreateFpdConnectionObj.
typedef void (*DestroyFpdConnectionObjFn)(IFpdConnection* connection);

FPD_PLUGIN_EXPORT IFpdConnection* CreateFpdConnectionObj();
FPD_PLUGIN_EXPORT void DestroyFpdConnectionObj(IFpdConnection* connection);
}
