// The detector interface: what a client application (or the service host on
// its behalf) calls on a detector object, and the two exports through which a
// driver library makes and deletes such objects.
//
// A driver library exports CreateDetectorObj and DestroyDetectorObj (C
// linkage). The object lives from a successful CreateDetectorObj to
// DestroyDetectorObj; the interface has no destructor slot, so a client never
// deletes it itself.
//
// Every int32_t result is a result code: 0 done, 1 pending (the outcome follows
// as a task event), any other value an error whose text the error catalogue
// gives (7 not found, 8 not writable, 18 parameter count, 19 parameter type,
// 20 invalid or null parameter, ...). Records and texts handed in belong to
// the caller; output records are written straight into the caller's memory.
//
// Threads: any client thread may call any operation. Invoke calls are
// serialised with each other; the attribute operations may run beside them.
// No operation lets an exception out.
#pragma once

#include <cstdint>

#include "fpd/FpdAttrInfo.h"
#include "fpd/FpdAttrValue.h"
#include "fpd/FpdCommand.h"
#include "fpd/FpdDeviceInfo.h"
#include "fpd/FpdEventCallback.h"
#include "fpd/FpdPluginExport.h"

/// The operations in their slot order.
class IDetector {
public:
    /// Slot 0. The client's answer to a scan request: a device a broadcast
    /// scan found. Drivers that do not scan ignore it.
    virtual void OnDeviceFound(const FpdDeviceInfo* device) = 0;
    /// Slot 1. Exports the value of attribute `attrId` into `value`.
    virtual int32_t GetAttr(int32_t attrId, FpdAttrValue* value) = 0;
    /// Slot 2. Checks and imports `value` into attribute `attrId`.
    virtual int32_t SetAttr(int32_t attrId, const FpdAttrValue* value) = 0;
    /// Slot 3. Runs command `cmdId` with `count` parameter records; the data
    /// blocks they point at must live until the call returns.
    virtual int32_t Invoke(int32_t cmdId, FpdParam* params, int32_t count) = 0;
    /// Slot 4. Asks the running task to stop.
    virtual int32_t Abort() = 0;
    /// Slot 5. The number of attributes.
    virtual int32_t GetAttrCount(int32_t* count) = 0;
    /// Slot 6. Writes the `count` attribute ids in ascending order; `count`
    /// must be GetAttrCount's number exactly.
    virtual int32_t GetAttrIDList(int32_t* ids, int32_t count) = 0;
    /// Slot 7. Describes attribute `attrId`.
    virtual int32_t GetAttrInfo(int32_t attrId, FpdAttrInfo* info) = 0;
    /// Slot 8. The number of commands.
    virtual int32_t GetCmdCount(int32_t* count) = 0;
    /// Slot 9. Writes the `count` commands in ascending id order; `count` must
    /// be GetCmdCount's number exactly.
    virtual int32_t GetCmdList(FpdCmdInfo* list, int32_t count) = 0;
    /// Slot 10. The number of parameters of command `cmdId`.
    virtual int32_t GetCmdParamCount(int32_t cmdId, int32_t* count) = 0;
    /// Slot 11. Describes the `count` parameters of command `cmdId` in call
    /// order; `count` must be GetCmdParamCount's number exactly.
    virtual int32_t GetCmdParamInfo(int32_t cmdId, FpdCmdParamInfo* info, int32_t count) = 0;

protected:
    ~IDetector() = default;
};

extern "C" {
/// Makes a detector object on the work directory `workDir` (narrow text) for
/// the client's `callback`, which receives `detectorId` with every event.
/// Null when the object cannot be made or initialised ("Detector.log" in the
/// work directory says why).
typedef IDetector* (*CreateDetectorObjFn)(const char* workDir, FpdEventCallback callback, int32_t detectorId);
/// Deletes an object of the same library; null and foreign objects are ignored.
typedef void (*DestroyDetectorObjFn)(IDetector* detector);

FPD_PLUGIN_EXPORT IDetector* CreateDetectorObj(const char* workDir, FpdEventCallback callback, int32_t detectorId);
FPD_PLUGIN_EXPORT void DestroyDetectorObj(IDetector* detector);
}
