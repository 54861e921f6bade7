// The product families of the Corvo driver: for each way in which some
// panels behave apart from the others, the products (Cfg_ProductNo, or the
// user or factory ROM's product number, as the caller reads it) that do. One
// constant table (CorvoProductFamilies.cpp) holds the numbers, shaped like
// Brisa's (framework/util/ProductFamilyTable.h); the driver and its codecs
// ask by family instead of listing products where they decide. It lives
// beside the codecs because the configuration block's VT formula is one of
// its questions. Constant data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvo {

enum class CorvoFamily : uint8_t {
    // ---- Panel records and answers
    /// The configuration block's VT voltage takes the formula around raw 965 (the others' the linear one).
    kVtFormula965,
    /// The humidity answer is hundredths of a percent (the others' sensor counts, converted by formula).
    kHumidityInHundredths,

    // ---- Image
    /// The preview is an eighth of the image's size (the others' half).
    kPreviewEighth,
    /// The preview is the image's full size.
    kPreviewFull,

    // ---- Exposure
    /// The inner trigger runs the Acq2 flow.
    kInnerTriggerAcq2,
    /// The exposure delay is the user ROM's exposure window, not Cfg_ClearAcqParam_DelayTime.
    kExposureWindowDelay,
    /// A busy period of the panel may last 270000 ms (the others' 90000 ms).
    kLongBusyPeriod,
    /// The panel's own pre-offset template may take 270000 ms (the others' 90000 ms).
    kLongPanelTemplate,
    /// Self-capture is switched on (and preemption locked) around Acq2 and dark captures.
    kSelfCaptureSwitch,
    /// The sync start of the prepare Acq2 flow arms the out-of-panel exposure.
    kSyncStartInAcq2,
    /// The sync cancel of the prepare Acq2 flow disables the out-of-panel exposure.
    kSyncCancelInAcq2,
    /// Sync acquisition, sync start and sync cancel are refused outside the Acq2 flows.
    kNoSyncOutsideAcq2,

    // ---- Configuration
    /// The user configuration is refused unless the prepare capture mode is Acq2.
    kAcq2PrepCapExpected,
    /// In the windowed modes the exposure window is one of 700, 1200, 2200, 3200 and 4200 ms.
    kFiveExposureWindows,
    /// In the inner trigger the exposure window is one of 1000, 2000, 3000, 4000 and 5000 ms.
    kWholeSecondWindows,
    /// The offset base comes from the calibration plug-in's INI file and goes into the panel's configuration.
    kOffsetBaseFromIni,
};

/// Number of families.
inline constexpr size_t kCorvoFamilyCount = static_cast<size_t>(CorvoFamily::kOffsetBaseFromIni) + 1;

/// Whether `product` belongs to `family`.
bool InFamily(CorvoFamily family, int32_t product);

/// The products of `family`, ascending.
std::span<const int32_t> FamilyMembers(CorvoFamily family);

/// The family's name in the table ("VtFormula965"), for messages.
const char* FamilyName(CorvoFamily family);

} // namespace corvo
