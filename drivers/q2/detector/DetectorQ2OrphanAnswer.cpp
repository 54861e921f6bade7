// Two decisions the panel's answers feed: the orphan-image answer (0x69)
// that the packet dispatch hands over on the receive thread, and whether the
// panel reported free-sync busy (on the waiting action's thread).

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Dispatch.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "drivers/q2/modes/Q2ModeKinds.h"
#include "drivers/q2/proto/Q2Command.h"
#include "framework/util/OneOf.h"

namespace q2 {

namespace {
// Turns the panel's orphan-image answer into one message for the state machine, and decides
// whether the panel is busy in free-sync. The answer's tests run from the most specific to the
// fallback, and the first that matches posts its message and returns. The busy check first settles
// from product and trigger whether the question applies, and only then looks for a parked answer.
constexpr uint8_t kImagesLeftInStitching = 0x40;
constexpr uint8_t kOrphanImageKind = 3;
} // namespace

void CQ2Dispatch::OrphanImageAnswer(CQ2Response& answer)
{
    uint8_t b = 0;
    answer.ReadU8(b);
    if (b == 0) {
        d.Post(q2msg::kMsgNoOrphanImage);
        return;
    }
    uint8_t c = 0;
    answer.ReadU8(c);
    // A bit test, so 0x43 matches as well as 0x40. It precedes the kind test and therefore wins
    // even when b is 3.
    if ((c & kImagesLeftInStitching) != 0) {
        d.PostWithData(q2msg::kMsgRetrieveFreshImages, 1, 0);
        return;
    }
    if (b == kOrphanImageKind) {
        // Set before the post, so that the message's handler finds the flag already raised.
        d.Receive().orphanImage.store(true);
        d.Post(q2msg::kMsgQueryLastImageId);
        return;
    }
    const std::shared_ptr<AcquireImgMode> mode = d.Modes().Current();
    const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
    // The image is retrieved only in a plain mode with none of the three offset methods in use;
    // one of them is enough to fall through to the no-image message.
    if ((kind == kModeNormal || kind == kModeFreeSync) && !d.Capabilities().UsesFreeSyncOffset(false) && !d.Capabilities().UsesSoftOffset() &&
        !d.Capabilities().UsesPrepAcq2Offset()) {
        d.Post(q2msg::kMsgRetrieveOrphanImage);
        return;
    }
    d.Post(q2msg::kMsgNoOrphanImage);
}

bool CDetectorQ2::IsFreeSyncBusy()
{
    const int32_t product = ReadAttrInt(ids::Attr_UROM_ProductNo);
    // Product families decide first. The trigger mode counts only for a product in neither family.
    bool asks = InFamily(Q2Family::kFreeSyncBusyQuery, product);
    if (!asks) {
        if (InFamily(Q2Family::kNoFreeSyncBusyQuery, product)) return false;
        const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
        asks = trigger == ids::Enm_TriggerMode_FreeSync ||
               (trigger == ids::Enm_TriggerMode_Inner &&
                ReadAttrInt(ids::Attr_UROM_InnerSubFlow) == ids::Enm_InnerSubFlow_CycleAcq);
    }
    if (!asks) return false;
    uint32_t result = 0;
    // The presence of the answer means busy; the code in result is not looked at.
    if (GetAck(Q2CMD_FREESYNC_BUSY, result)) return true;
    // Not present: the oldest parked answer goes.
    ResponseRing().Pop();
    return false;
}

} // namespace q2
