/*
 * Answers which product numbers share a behaviour, from one constant table with a row per
 * CorvoFamily. The three lookups at the end go through RowOf, which uses the family's numeric
 * value as the row index, so the table must follow the order of the enum. A product may stand in
 * several rows; 45, for one, is in both kVtFormula965 and kPreviewEighth.
 */
#include "drivers/corvo/proto/CorvoProductFamilies.h"

#include <iterator>

#include "framework/util/ProductFamilyTable.h"

namespace corvo {

namespace corvofamilies {

using FamilyRow = ProductFamilyRow<CorvoFamily>;

#define CORVO_FAMILY(family, ...) FPD_PRODUCT_FAMILY(CorvoFamily, family, __VA_ARGS__)

constexpr FamilyRow kFamilies[] = {
    CORVO_FAMILY(kVtFormula965,          41, 45, 51, 52, 60),
    CORVO_FAMILY(kHumidityInHundredths,  41, 45, 51, 52, 60),
    CORVO_FAMILY(kPreviewEighth,         45, 51),
    CORVO_FAMILY(kPreviewFull,           52),
    CORVO_FAMILY(kInnerTriggerAcq2,      51, 52),
    CORVO_FAMILY(kExposureWindowDelay,   51, 52),
    CORVO_FAMILY(kLongBusyPeriod,        51, 52),
    CORVO_FAMILY(kLongPanelTemplate,     51, 52),
    CORVO_FAMILY(kSelfCaptureSwitch,     41, 45, 60),
    CORVO_FAMILY(kSyncStartInAcq2,       41, 45, 60),
    CORVO_FAMILY(kSyncCancelInAcq2,      41, 45),
    CORVO_FAMILY(kNoSyncOutsideAcq2,     45),
    CORVO_FAMILY(kAcq2PrepCapExpected,   45),
    CORVO_FAMILY(kFiveExposureWindows,   51, 52),
    CORVO_FAMILY(kWholeSecondWindows,    60),
    CORVO_FAMILY(kOffsetBaseFromIni,     45),
};

#undef CORVO_FAMILY

// A missing or swapped row would make RowOf return another family's products, so it stops the
// build here.
static_assert(std::size(kFamilies) == kCorvoFamilyCount && FamilyRowsInOrder(kFamilies),
              "one row per family, in order");

// The index is not checked, so family must be a declared enumerator.
const FamilyRow& RowOf(CorvoFamily family) { return kFamilies[static_cast<size_t>(family)]; }

} // namespace corvofamilies

bool InFamily(CorvoFamily family, int32_t product) { return FamilyRowHas(corvofamilies::RowOf(family), product); }

std::span<const int32_t> FamilyMembers(CorvoFamily family) { return FamilyRowMembers(corvofamilies::RowOf(family)); }

const char* FamilyName(CorvoFamily family) { return corvofamilies::RowOf(family).name; }

} // namespace corvo
