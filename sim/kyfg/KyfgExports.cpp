// The C functions of libKYFGLib.so: each forwards to the one stand-in
// instance. None lets an exception out: a failure gives the stand-in's
// invalid-handle status (or -1, 0 or null where the function returns those).
#include "sim/kyfg/KyfgSim.h"

namespace {

// The exports call this inside their guarded lambdas, so an exception from obtaining the instance
// is caught as well.
CKyfgSim& Sim() { return CKyfgSim::Instance(); }

// R is deduced from `onError` alone, and the call's result is converted to it. The failure value
// must therefore have the export's exact return type: a plain 0 would make R an int and narrow a
// 64-bit result. Catching everything matters because the callers use a C interface and cannot be
// expected to handle C++ exceptions.
template <class F, class R>
R Guard(F call, R onError)
{
    try {
        return call();
    } catch (...) {
        return onError;
    }
}

// Serves only the exports that return a KyStatus; those returning a handle, count, index or
// pointer name their own failure value.
constexpr KyStatus kError = CKyfgSim::kInvalidHandle;

} // namespace

extern "C" {

// Both arguments are ignored. A failure gives 0, the same answer as a scan that finds nothing.
KYFG_API int32_t KYFG_Scan(void*, int32_t)
{
    return Guard([] { return Sim().Scan(); }, int32_t{0});
}

KYFG_API KyStatus KY_DeviceInfo(int32_t index, KyDeviceInfo* info)
{
    return Guard([&] { return Sim().DeviceInfo(index, info); }, kError);
}

// The result is a handle and not a status, so a failure gives kKyInvalidHandle instead of kError.
KYFG_API KyHandle KYFG_Open(int32_t index)
{
    return Guard([&] { return Sim().Open(index); }, kKyInvalidHandle);
}

KYFG_API KyStatus KYFG_Close(KyHandle grabber)
{
    return Guard([&] { return Sim().Close(grabber); }, kError);
}

KYFG_API KyStatus KYFG_UpdateCameraList(KyHandle grabber, KyHandle* cameras, int32_t* count)
{
    return Guard([&] { return Sim().UpdateCameraList(grabber, cameras, count); }, kError);
}

KYFG_API KyStatus KYFG_CameraOpen2(KyHandle camera, const char* reserved)
{
    return Guard([&] { return Sim().CameraOpen(camera, reserved); }, kError);
}

KYFG_API KyStatus KYFG_CameraClose(KyHandle camera)
{
    return Guard([&] { return Sim().CameraClose(camera); }, kError);
}

// The three setters share SetCameraValue, which takes the export's own name, an integer, a
// floating-point number and a text. A setter fills the slots it does not use with 0, 0.0 or
// nullptr; here the text is null because the value is a number.
KYFG_API KyStatus KYFG_SetCameraValueInt(KyHandle camera, const char* name, int64_t value)
{
    return Guard([&] { return Sim().SetCameraValue("KYFG_SetCameraValueInt", camera, name, value, 0.0, nullptr); },
                 kError);
}

// The value is passed twice, once cut toward zero: 2.75 arrives as the integer 2 and as 2.75.
KYFG_API KyStatus KYFG_SetCameraValueFloat(KyHandle camera, const char* name, double value)
{
    return Guard(
        [&] {
            return Sim().SetCameraValue("KYFG_SetCameraValueFloat", camera, name, static_cast<int64_t>(value), value,
                                        nullptr);
        },
        kError);
}

// A null value name becomes an empty text, so a null text still marks the two number setters and
// an enum call stays distinct from them.
KYFG_API KyStatus KYFG_SetCameraValueEnum_ByValueName(KyHandle camera, const char* name, const char* valueName)
{
    return Guard(
        [&] {
            return Sim().SetCameraValue("KYFG_SetCameraValueEnum_ByValueName", camera, name, 0, 0.0,
                                        valueName == nullptr ? "" : valueName);
        },
        kError);
}

KYFG_API KyStatus KYFG_StreamCreateAndAlloc(KyHandle camera, KyHandle* stream, uint32_t frames, int32_t reserved)
{
    return Guard([&] { return Sim().StreamCreate(camera, stream, frames, reserved); }, kError);
}

KYFG_API KyStatus KYFG_StreamDelete(KyHandle stream)
{
    return Guard([&] { return Sim().StreamDelete(stream); }, kError);
}

// The int64_t failure value keeps R at 64 bits, so a large size passes through whole.
KYFG_API int64_t KYFG_StreamGetSize(KyHandle stream)
{
    return Guard([&] { return Sim().StreamGetSize(stream); }, int64_t{0});
}

// A failure gives -1, because 0 could be taken for the index of a first frame.
KYFG_API int32_t KYFG_StreamGetFrameIndex(KyHandle stream)
{
    return Guard([&] { return Sim().StreamGetFrameIndex(stream); }, int32_t{-1});
}

// The cast makes R a void*. A bare nullptr would make it std::nullptr_t, to which the pointer
// returned by the call cannot convert.
KYFG_API void* KYFG_StreamGetPtr(KyHandle stream, int32_t frame)
{
    return Guard([&] { return Sim().StreamGetPtr(stream, frame); }, static_cast<void*>(nullptr));
}

// The guard covers the registration only. An exception the callback throws later, outside this
// call, does not pass through here.
KYFG_API KyStatus KYFG_CameraCallbackRegister(KyHandle camera, KyStreamCallback callback, void* context)
{
    return Guard([&] { return Sim().RegisterFrameCallback(camera, callback, context); }, kError);
}

KYFG_API KyStatus KYFG_CameraCallbackUnregister(KyHandle camera, KyStreamCallback callback)
{
    return Guard([&] { return Sim().UnregisterFrameCallback(camera, callback); }, kError);
}

// Device events are registered on the grabber's handle, whereas the frame callback above is
// registered on a camera's.
KYFG_API KyStatus KYDeviceEventCallBackRegister(KyHandle grabber, KyDeviceEventCallback callback, void* context)
{
    return Guard([&] { return Sim().RegisterEventCallback(grabber, callback, context); }, kError);
}

KYFG_API KyStatus KYDeviceEventCallBackUnregister(KyHandle grabber, KyDeviceEventCallback callback)
{
    return Guard([&] { return Sim().UnregisterEventCallback(grabber, callback); }, kError);
}

KYFG_API KyStatus KYFG_CameraStart(KyHandle camera, KyHandle stream, uint32_t frames)
{
    return Guard([&] { return Sim().CameraStart(camera, stream, frames); }, kError);
}

KYFG_API KyStatus KYFG_CameraStop(KyHandle camera)
{
    return Guard([&] { return Sim().CameraStop(camera); }, kError);
}

// The size travels as a pointer and is handed on unread, so a null one reaches the instance as it
// is.
KYFG_API KyStatus KYFG_WritePortBlock(KyHandle grabber, uint32_t index, uint64_t address, const void* buffer,
                                      uint32_t* size)
{
    return Guard([&] { return Sim().WritePort(grabber, index, address, buffer, size); }, kError);
}

KYFG_API KyStatus KYFG_ReadPortBlock(KyHandle grabber, uint32_t index, uint64_t address, void* buffer,
                                     uint32_t* size)
{
    return Guard([&] { return Sim().ReadPort(grabber, index, address, buffer, size); }, kError);
}

/// Test only: see KyfgSimControl.h.
KYFG_API IKyfgSimControl* KyfgSimControl()
{
    // Hands out the same object that serves the exports, so what a test sets through the control
    // interface acts on the library calls. Both casts name the interface type so that the result
    // and the failure value agree on R.
    return Guard([] { return static_cast<IKyfgSimControl*>(&Sim()); }, static_cast<IKyfgSimControl*>(nullptr));
}

} // extern "C"
