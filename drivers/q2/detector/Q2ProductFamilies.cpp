/*
 * Answers which products share a trait, from one constant table. A Q2Family value is itself the
 * index of its row, so RowOf needs no search, and a compile-time check keeps rows and enumerators
 * in step. FamilyMembers cuts the unused slots off a row, and InFamily searches what is left.
 */
#include "drivers/q2/detector/Q2ProductFamilies.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace q2 {

namespace {

/// Products of a family, ascending; the unused slots are 0 (no product).
using Members = std::array<int32_t, 10>;

struct FamilyRow {
    Q2Family family;
    const char* name;
    // Room for ten products; an eleventh does not compile until Members grows.
    Members members;
};

// The name without the constant's leading "k".
#define Q2_FAMILY(family, ...) {Q2Family::family, &(#family)[1], {__VA_ARGS__}}

// A row's position must equal its enumerator's value. Q2_FAMILY(kSyncbox, 60) gives the name
// "Syncbox" and the slots 60 followed by nine zeros.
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

constexpr bool RowsInFamilyOrder()
{
    for (size_t i = 0; i < std::size(kFamilies); ++i)
        if (static_cast<size_t>(kFamilies[i].family) != i) return false;
    return true;
}
// The size is compared too, because the loop alone would pass a table whose last row is left out.
static_assert(std::size(kFamilies) == kQ2FamilyCount && RowsInFamilyOrder(), "one row per family, in order");

constexpr size_t MemberCount(const Members& members)
{
    // The first 0 ends the list: kPreviewEighth holds 45, 51, 52 and then zeros, which gives 3. In
    // a full row find returns end(), which gives 10.
    return static_cast<size_t>(std::find(members.begin(), members.end(), 0) - members.begin());
}

// The value is used directly as an index, so family must be a real enumerator, below
// kQ2FamilyCount.
const FamilyRow& RowOf(Q2Family family) { return kFamilies[static_cast<size_t>(family)]; }

} // namespace

bool InFamily(Q2Family family, int32_t product)
{
    const std::span<const int32_t> members = FamilyMembers(family);
    // 0 marks an unused slot, so it belongs to no family. The search is linear and does not depend
    // on the ascending order.
    return product != 0 && std::find(members.begin(), members.end(), product) != members.end();
}

std::span<const int32_t> FamilyMembers(Q2Family family)
{
    const Members& members = RowOf(family).members;
    // Views the row in static storage, so the span stays valid and nothing is copied.
    return {members.data(), MemberCount(members)};
}

const char* FamilyName(Q2Family family) { return RowOf(family).name; }

} // namespace q2
