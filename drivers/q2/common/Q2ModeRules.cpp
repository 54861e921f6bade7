/*
 * Decides from the arguments alone and keeps no state, so the answers do not depend on the order
 * of calls.
 */
#include "drivers/q2/common/Q2ModeRules.h"

#include <initializer_list>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/proto/Q2FrameKind.h"

namespace q2 {

namespace {

constexpr int32_t kAcq2NoOffsetProduct = 45;

} // namespace

int32_t GainTemplateOption(int32_t recorded, bool acq2, int32_t productNo, bool darkFirst)
{
    if (acq2) {
        // Product 45 comes before darkFirst: it gets no option even when the dark frame is first.
        if (productNo == kAcq2NoOffsetProduct) return 0;
        return darkFirst ? ids::Enm_CorrectOp_SW_PreOffset : 0;
    }
    // The list order is the priority: with both the hardware post- and software pre-offset bits
    // set, the hardware one alone is returned.
    for (const int32_t offset :
         {ids::Enm_CorrectOp_HW_PreOffset, ids::Enm_CorrectOp_HW_PostOffset, ids::Enm_CorrectOp_SW_PreOffset})
        if ((recorded & offset) != 0) return offset;
    return ids::Enm_CorrectOp_SW_PostOffset;
}

int32_t DefectTemplateOption(bool acq2) { return acq2 ? 0 : ids::Enm_CorrectOp_SW_PostOffset; }

bool OffsetSkipCounts(int32_t triggerMode, int32_t frameKind)
{
    return triggerMode != ids::Enm_TriggerMode_FreeSync || frameKind == kQ2WordImage23;
}

} // namespace q2
