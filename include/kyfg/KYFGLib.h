// The frame-grabber library's C interface (libKYFGLib.so), as far as the
// CoaXPress plug-in FennlinkCXP uses it: device scan, grabber and camera,
// stream buffers, the frame and device-event callbacks, and block access to
// the device's port address space.
//
// The library is outside the kit; this is the kit's own declaration of what
// the plug-in calls and relies on, so that the plug-in builds against it
// alone. Whatever library provides these functions at run time (the grabber
// vendor's, or the stand-in the tests link) must keep to it.
//
// Handles are 32-bit values, kKyInvalidHandle (-1) meaning none. Statuses
// are 32-bit values, kKyStatusOk (0x3000) meaning success; the meaning of
// the others is the library's. Every function may be called from any thread;
// port accesses are serialised by the library. Callbacks run on threads of
// the library; unregistering a callback waits for a call of it in flight
// (unless called from inside that callback).
#pragma once

#include <cstddef>
#include <cstdint>

#define KYFG_API __attribute__((visibility("default")))

extern "C" {

typedef uint32_t KyHandle;
typedef uint32_t KyStatus;

#pragma pack(push, 4)

/// One device as KY_DeviceInfo describes it (288 bytes).
struct KyDeviceInfo {
    uint32_t reserved0;
    char name[256];         ///< display name; fills the field, no terminator when 256 long
    uint8_t reserved1[16];
    uint8_t flag;           ///< nonzero: the device is not offered to applications
    uint8_t reserved2[11];
};

/// The record a device-event callback receives; only the first field is
/// defined here.
struct KyDeviceEvent {
    uint32_t eventId;       ///< 1: the link to the camera broke
    uint32_t reserved[3];
};

#pragma pack(pop)

/// Called for each frame the stream filled: `stream` is the stream handle
/// (0 when the camera has no stream). The frame is read with the stream
/// queries during the call and belongs to the library.
typedef void (*KyStreamCallback)(void* context, KyHandle stream);
/// Called for each device event; the record is valid during the call.
typedef void (*KyDeviceEventCallback)(void* context, const KyDeviceEvent* event);

/// Number of devices the library sees; call with (null, 0).
KYFG_API int32_t KYFG_Scan(void* reserved, int32_t reservedSize);
/// Fills `info` for device `index`.
KYFG_API KyStatus KY_DeviceInfo(int32_t index, KyDeviceInfo* info);

/// Opens the grabber of device `index`; its handle, or kKyInvalidHandle.
KYFG_API KyHandle KYFG_Open(int32_t index);
KYFG_API KyStatus KYFG_Close(KyHandle grabber);
/// Finds the cameras behind the grabber: writes at most *count handles to
/// `cameras` and sets *count to the number found.
KYFG_API KyStatus KYFG_UpdateCameraList(KyHandle grabber, KyHandle* cameras, int32_t* count);
KYFG_API KyStatus KYFG_CameraOpen2(KyHandle camera, const char* reserved);
KYFG_API KyStatus KYFG_CameraClose(KyHandle camera);
KYFG_API KyStatus KYFG_SetCameraValueInt(KyHandle camera, const char* name, int64_t value);
KYFG_API KyStatus KYFG_SetCameraValueFloat(KyHandle camera, const char* name, double value);
KYFG_API KyStatus KYFG_SetCameraValueEnum_ByValueName(KyHandle camera, const char* name, const char* valueName);

/// Makes a stream of `frames` buffers for the camera; *stream gets its handle.
KYFG_API KyStatus KYFG_StreamCreateAndAlloc(KyHandle camera, KyHandle* stream, uint32_t frames, int32_t reserved);
KYFG_API KyStatus KYFG_StreamDelete(KyHandle stream);
/// Byte size of the stream's current frame.
KYFG_API int64_t KYFG_StreamGetSize(KyHandle stream);
/// Buffer index of the stream's current frame.
KYFG_API int32_t KYFG_StreamGetFrameIndex(KyHandle stream);
/// The bytes of buffer `frame` of the stream, or null.
KYFG_API void* KYFG_StreamGetPtr(KyHandle stream, int32_t frame);

KYFG_API KyStatus KYFG_CameraCallbackRegister(KyHandle camera, KyStreamCallback callback, void* context);
KYFG_API KyStatus KYFG_CameraCallbackUnregister(KyHandle camera, KyStreamCallback callback);
KYFG_API KyStatus KYDeviceEventCallBackRegister(KyHandle grabber, KyDeviceEventCallback callback, void* context);
KYFG_API KyStatus KYDeviceEventCallBackUnregister(KyHandle grabber, KyDeviceEventCallback callback);

/// Starts the camera's acquisition into `stream` (`frames` 0: until stopped).
KYFG_API KyStatus KYFG_CameraStart(KyHandle camera, KyHandle stream, uint32_t frames);
KYFG_API KyStatus KYFG_CameraStop(KyHandle camera);

/// Writes *size bytes to the device's port space at `address`; *size is set
/// to the number of bytes the library reports as written.
KYFG_API KyStatus KYFG_WritePortBlock(KyHandle grabber, uint32_t index, uint64_t address, const void* buffer, uint32_t* size);
/// Reads *size bytes from `address`; *size is set to the number reported read.
KYFG_API KyStatus KYFG_ReadPortBlock(KyHandle grabber, uint32_t index, uint64_t address, void* buffer, uint32_t* size);

} // extern "C"

constexpr KyHandle kKyInvalidHandle = 0xFFFFFFFFu;
constexpr KyStatus kKyStatusOk = 0x3000;

static_assert(sizeof(KyDeviceInfo) == 288);
static_assert(offsetof(KyDeviceInfo, name) == 4);
static_assert(offsetof(KyDeviceInfo, flag) == 276);
