// The product families of the Q2 driver: for each way in which some panels
// behave apart from the others, the products (Cfg_ProductNo, or the user or
// factory ROM's product number, as the caller reads it) that do. One constant
// table (Q2ProductFamilies.cpp) holds the numbers; the driver asks by family
// instead of listing products where it decides. It lives beside the
// configuration block's mapping (DeviceConfigMapping.h) because the block's
// VT formula is one of its questions. Constant data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace q2 {

enum class Q2Family : uint8_t {
    // ---- Panel records and answers
    /// The shock log comes without levels (the others' by level).
    kPlainShockLog,
    /// The humidity answer is sensor counts, converted by formula.
    kHumidityFromSensorCounts,
    /// The configuration block's VT voltage takes the second formula.
    kHighVtFormula,
    /// The factory configuration check leaves the serial number's length and its length flag alone.
    kSerialLengthUnchecked,

    // ---- Image
    /// The preview is a quarter of the image's size.
    kPreviewQuarter,
    /// The preview is an eighth (the others' half).
    kPreviewEighth,
    /// A reconnect retrieves the fresh images the panel holds.
    kFreshImagesOnReconnect,

    // ---- Exposure
    /// The exposure mode continuous exists (no other product takes it).
    kContinuousExposure,
    /// A soft-trigger exposure gets the 210000 ms window and the long finish wait.
    kLongSoftExposure,
    /// A change of exposure mode turns the correction off.
    kTemplatesPerExposureMode,
    /// The end of a single acquisition is marked.
    kSingleAcqEndMark,
    /// The exposure delay is the user ROM's, not Cfg_ClearAcqParam_DelayTime.
    kExposureDelayFromRom,
    /// The Acq2 flow also runs with the inner trigger's clear sub-flow.
    kAcq2InInnerClear,
    /// Self-capture is switched on (and preemption locked) around Acq2 and dark captures.
    kSelfCaptureSwitch,
    /// Out-of-panel exposure is controlled by the host; its acquisition is Acq2.
    kOutExposureControl,
    /// The sync start of the prepare Acq2 flow goes through the sync box (as for kOutExposureControl).
    kSyncbox,
    /// The user configuration warns unless the prepare capture mode is Acq2.
    kAcq2PrepCapExpected,
    /// The AEC pre-exposure command exists.
    kAecPreExposure,

    // ---- Free-sync
    /// The panel is asked whether free-sync is busy.
    kFreeSyncBusyQuery,
    /// The panel is never asked whether free-sync is busy.
    kNoFreeSyncBusyQuery,
    /// Free-sync sub-flows 3 and 4 refuse only the hardware pre-offset.
    kFreeSyncSwPreOffsetAllowed,

    // ---- Offset procedures
    /// The offset is free-sync's without a hardware offset, never the soft one.
    kFreeSyncOffset,
    /// The offset is never free-sync's.
    kNoFreeSyncOffset,
    /// The offset is soft unless the hardware post-offset is on.
    kSoftOffsetUnlessHwPostOffset,
    /// In soft trigger the offset is soft, as far as the exposure mode allows.
    kSoftOffsetInSoftTrigger,
    /// An offset template taken in soft trigger is a soft offset.
    kOffsetTemplateSoftInSoftTrigger,
    /// The offset is never the prepare Acq2 one.
    kNoPrepAcq2Offset,
    /// The offset base comes from the work directory's INI file.
    kOffsetBaseFromIni,

    // ---- Configuration checks
    /// The set delay is one of three steps (and the user configuration takes no prepare trigger).
    kThreeDelaySteps,
    /// The delays are among five steps.
    kFiveDelaySteps,
    /// No prepare trigger.
    kNoPrepTrigger,
    /// The user configuration may take the cycle acquisition.
    kCycleAcqInUserConfig,
    /// The factory configuration may take the cycle acquisition.
    kCycleAcqInFactoryConfig,

    // ---- Stitching and file transfer
    /// The stitching flow exists.
    kStitching,
    /// Stitching needs the hardware post-offset.
    kStitchingNeedsPostOffset,
    /// Stitching takes its offset mode from the hardware post-offset option, not from the command.
    kStitchingOffsetFromOption,
    /// A correction-file update takes these panels' variant.
    kTransferVariant,
};

/// Number of families.
inline constexpr size_t kQ2FamilyCount = static_cast<size_t>(Q2Family::kTransferVariant) + 1;

/// Whether `product` belongs to `family`.
bool InFamily(Q2Family family, int32_t product);

/// The products of `family`, ascending.
std::span<const int32_t> FamilyMembers(Q2Family family);

/// The family's name in the table ("PlainShockLog"), for messages.
const char* FamilyName(Q2Family family);

} // namespace q2
