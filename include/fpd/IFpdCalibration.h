// The calibration plug-in's object: it corrects raw frames and builds the
// offset, gain, defect, lag and grid templates. A plug-in library exports
// CreateFpdCalibrationObj and DestroyFpdCalibrationObj (C linkage); the
// driver creates one object at initialisation, keeps it for its lifetime and
// destroys it through the destroy export (there is no destructor slot).
//
// Texts are UTF-8, zero-terminated. Every int32_t result is an error code, 0
// for success, that the drivers pass on to the client unchanged (codes from
// 3001 on), except where an operation says otherwise. The drivers call these
// operations from their state-machine threads; the plug-in answers on its own
// threads through ICalibrationEventSink. No operation may throw.
//
// The slots the drivers never call keep their place with a default body, so
// that the slots after them stay where a plug-in built elsewhere has them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fpd/FpdCaliFrameInfo.h"
#include "fpd/FpdPluginExport.h"
#include "fpd/ICalibrationEventSink.h"

/// Size in bytes of the path buffers of the template getters and of
/// GetTemplateDir, the terminating zero included.
constexpr size_t kFpdCaliPathSize = 512;
/// The smallest path buffer a driver hands to ExportDefectMap, in bytes with
/// the terminating zero.
constexpr size_t kFpdCaliExportPathSize = 260;

/// The operations in their slot order.
class IFpdCalibration {
public:
    /// Slot 0. Once, after the frame size is known: the sink, the frame width
    /// and height (twice), the work directory, the default calibration subset
    /// and the log level. The result is not used.
    virtual int32_t Init(ICalibrationEventSink* sink, int32_t width, int32_t height, int32_t width2,
                         int32_t height2, const char* workDir, const char* subset, int32_t logLevel) = 0;
    /// Slot 1.
    virtual void SetLogLevel(int32_t level) = 0;
    /// Slot 2, not called.
    virtual int32_t Reserved2() { return 0; }
    /// Slot 3. The calibration subset (a folder name); template paths follow it.
    virtual int32_t SetCaliSubset(const char* subset) = 0;
    /// Slot 4. The software corrections to apply (Enm_CorrectOption bits).
    virtual int32_t SetCorrectOption(int32_t option) = 0;
    /// Slot 5. Takes a copy of one raw frame of `byteCount` bytes with its
    /// record; the corrected frame comes back later through
    /// ICalibrationEventSink::CorrectFinished on the plug-in's thread.
    virtual int32_t CorrectImage(const uint8_t* data, int32_t byteCount, const FpdCaliFrameInfo* info) = 0;
    /// Slot 6.
    virtual int32_t PrepareOffsetGeneration() = 0;
    /// Slot 7.
    virtual int32_t OffsetGeneration() = 0;
    /// Slot 8. Writes the current template's path (empty when there is none)
    /// into `path`, a buffer of kFpdCaliPathSize bytes.
    virtual int32_t GetOffsetTemplateFile(char* path) = 0;
    /// Slot 9.
    virtual int32_t GainInit() = 0;
    /// Slot 10. Negative on failure.
    virtual int32_t GainSelectCurrent(int32_t image, int32_t param) = 0;
    /// Slot 11.
    virtual void SelectDynamicImage(int32_t index) = 0;
    /// Slot 12.
    virtual int32_t GainGeneration() = 0;
    /// Slot 13. As GetOffsetTemplateFile.
    virtual int32_t GetGainTemplateFile(char* path) = 0;
    /// Slot 14.
    virtual int32_t DefectInit() = 0;
    /// Slot 15. Loads defect file `index` of the template directory into
    /// `pixels` (`byteCount` bytes) and fills `info`.
    virtual int32_t LoadTemporaryDefectFile(int32_t index, uint16_t* pixels, int32_t byteCount,
                                            FpdCaliFrameInfo* info) = 0;
    /// Slot 16. Negative on failure.
    virtual int32_t DefectSelectCurrent(int32_t image, int32_t param) = 0;
    /// Slot 17.
    virtual int32_t DefectGeneration() = 0;
    /// Slot 18. As GetOffsetTemplateFile.
    virtual int32_t GetDefectTemplateFile(char* path) = 0;
    /// Slot 19. The template directory, as GetOffsetTemplateFile.
    virtual int32_t GetTemplateDir(char* path) = 0;
    /// Slot 20. Exports the defect map of the template at `path`; the plug-in
    /// may rewrite `path` (a buffer of at least kFpdCaliExportPathSize bytes)
    /// with the exported file's path. `value` receives a value of the
    /// plug-in's own that the drivers do not read.
    virtual int32_t ExportDefectMap(char* path, int32_t* value) = 0;
    /// Slot 21.
    virtual void LagInit() = 0;
    /// Slots 22 to 24, not called.
    virtual int32_t Reserved22() { return 0; }
    virtual int32_t Reserved23() { return 0; }
    virtual int32_t Reserved24() { return 0; }
    /// Slot 25.
    virtual void GridInit() = 0;
    /// Slot 26.
    virtual int32_t GridGeneration() = 0;
    /// Slot 27. As GetOffsetTemplateFile.
    virtual int32_t GetGridTemplateFile(char* path) = 0;
    /// Slot 28. Ends a template run.
    virtual void FinishGenerationProcess() = 0;
    /// Slot 29, not called.
    virtual int32_t Reserved29() { return 0; }
    /// Slot 30. Applies the defect correction to a frame in place.
    virtual int32_t ApplyDefectCorrection(uint16_t* pixels, int32_t value) = 0;
    /// Slot 31, not called.
    virtual int32_t Reserved31() { return 0; }
    /// Slot 32. Drops a running template generation.
    virtual void AbortCalibration() = 0;

protected:
    ~IFpdCalibration() = default;
};

extern "C" {
/// A new calibration object, or null.
typedef IFpdCalibration* (*CreateFpdCalibrationObjFn)();
/// Deletes an object made by the same library's CreateFpdCalibrationObj.
typedef void (*DestroyFpdCalibrationObjFn)(IFpdCalibration* calibration);

FPD_PLUGIN_EXPORT IFpdCalibration* CreateFpdCalibrationObj();
FPD_PLUGIN_EXPORT void DestroyFpdCalibrationObj(IFpdCalibration* calibration);
}
