/*
 * Answers product questions from one constant table whose rows are indexed by the family's enum
 * value. The three public lookups all go through RowOf, so row order is part of the lookup, and it
 * is checked at compile time. Nothing here changes at run time.
 */
#include "drivers/q2/proto/Q2ProductFamilies.h"

#include <iterator>

#include "framework/util/ProductFamilyTable.h"

namespace q2 {

namespace {

using FamilyRow = ProductFamilyRow<Q2Family>;

#define Q2_FAMILY(family, ...) FPD_PRODUCT_FAMILY(Q2Family, family, __VA_ARGS__)

// A product may stand in several rows, as 42 does in kPreviewQuarter and kStitching. Opposite
// families do not cover every product: 45 is in neither kFreeSyncBusyQuery nor
// kNoFreeSyncBusyQuery, so a false answer for one does not imply the other. Keep the numbers of a
// row ascending, as FamilyMembers promises.
constexpr FamilyRow kFamilies[] = {
    Q2_FAMILY(kPlainShockLog,                    32, 37, 59, 62),
    Q2_FAMILY(kHumidityFromSensorCounts,         32, 37, 59, 62),
    Q2_FAMILY(kHighVtFormula,                    32, 37, 59, 62),
    Q2_FAMILY(kSerialLengthUnchecked,            32, 37, 39, 45, 59, 62),
    Q2_FAMILY(kPreviewQuarter,                   41, 42, 53, 85, 92, 119, 123, 166, 167),
    Q2_FAMILY(kPreviewEighth,                    45, 51, 52),
    Q2_FAMILY(kFreshImagesOnReconnect,           60, 88, 91),
    Q2_FAMILY(kContinuousExposure,               61, 123, 166, 167),
    Q2_FAMILY(kLongSoftExposure,                 61, 123, 166, 167),
    Q2_FAMILY(kTemplatesPerExposureMode,         61, 98, 123, 166, 167),
    Q2_FAMILY(kSingleAcqEndMark,                 42, 53),
    Q2_FAMILY(kExposureDelayFromRom,             51, 52),
    Q2_FAMILY(kAcq2InInnerClear,                 51, 52),
    Q2_FAMILY(kSelfCaptureSwitch,                45, 60),
    Q2_FAMILY(kOutExposureControl,               45),
    Q2_FAMILY(kSyncbox,                          60),
    Q2_FAMILY(kAcq2PrepCapExpected,              45),
    Q2_FAMILY(kAecPreExposure,                   32, 37, 59, 62, 92, 119),
    Q2_FAMILY(kFreeSyncBusyQuery,                42, 51, 52, 53, 93, 101),
    Q2_FAMILY(kNoFreeSyncBusyQuery,              41, 85, 92, 119),
    Q2_FAMILY(kFreeSyncSwPreOffsetAllowed,       72),
    Q2_FAMILY(kFreeSyncOffset,                   41, 85, 92, 93, 101, 119),
    Q2_FAMILY(kNoFreeSyncOffset,                 42, 53, 123, 166, 167),
    Q2_FAMILY(kSoftOffsetUnlessHwPostOffset,     42, 53),
    Q2_FAMILY(kSoftOffsetInSoftTrigger,          123, 166, 167),
    Q2_FAMILY(kOffsetTemplateSoftInSoftTrigger,  42, 53),
    Q2_FAMILY(kNoPrepAcq2Offset,                 41, 42, 53, 85, 92, 93, 101, 119),
    Q2_FAMILY(kOffsetBaseFromIni,                45),
    Q2_FAMILY(kThreeDelaySteps,                  41, 93, 101),
    Q2_FAMILY(kFiveDelaySteps,                   51, 52),
    Q2_FAMILY(kNoPrepTrigger,                    60, 85, 88),
    Q2_FAMILY(kCycleAcqInUserConfig,             42, 53, 92, 119, 123, 166, 167),
    Q2_FAMILY(kCycleAcqInFactoryConfig,          42, 53, 85, 92, 119, 123, 166, 167),
    Q2_FAMILY(kStitching,                        42, 53, 85, 92),
    Q2_FAMILY(kStitchingNeedsPostOffset,         85, 92),
    Q2_FAMILY(kStitchingOffsetFromOption,        42, 53),
    Q2_FAMILY(kTransferVariant,                  42, 53, 61, 85, 92, 119, 123, 166, 167),
};

#undef Q2_FAMILY

// A missing or swapped row would make RowOf answer for another family. The count comes from
// kTransferVariant, so a family added after it must also become the one kQ2FamilyCount is computed
// from.
static_assert(std::size(kFamilies) == kQ2FamilyCount && FamilyRowsInOrder(kFamilies), "one row per family, in order");

// The index is not range-checked, so the family must be a declared enumerator. For example,
// kPreviewEighth has the value 5 and selects the sixth row: 45, 51, 52.
const FamilyRow& RowOf(Q2Family family) { return kFamilies[static_cast<size_t>(family)]; }

} // namespace

bool InFamily(Q2Family family, int32_t product) { return FamilyRowHas(RowOf(family), product); }

std::span<const int32_t> FamilyMembers(Q2Family family) { return FamilyRowMembers(RowOf(family)); }

const char* FamilyName(Q2Family family) { return RowOf(family).name; }

} // namespace q2
