/*
 * Plays a detector without hardware. StartMonitor fills the product and size attributes, and
 * TestImage reads them again for each image, so an image follows the values of that moment.
 * DoInvoke turns commands into pushed images, task events or a plain 0. A task's outcome is fired
 * before DoInvoke returns kPending, and without an event manager it is left out.
 */
#include "sim/stubdetector/StubDetector.h"

#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdImageTag.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "framework/events/FpdEventManager.h"
#include "framework/fsm/FsmTable.h"

namespace {

// The main state machine: it stays in its start state and lets the tick pass.
constexpr FsmTransitionRow kStubRows[] = {
    {kFsmAnyState, kFsmTickMessage, nullptr, kFsmStay},
    {kFsmTableEnd, 0, nullptr, 0},
};
constexpr FsmTable kStubTransitions{"Stub_FSM_Transitions", kStubRows};

// Zero, negative values and sides above kMaxSide all become 256, so the narrowing to uint16_t
// cannot change a value.
uint16_t SideOf(int32_t value)
{
    return value > 0 && value <= static_cast<int32_t>(CStubDetector::Image::kMaxSide)
               ? static_cast<uint16_t>(value)
               : CStubDetector::kFallbackSide;
}

} // namespace

// Activity has to stop in this body: once it ends, virtual calls no longer reach this class's
// overrides.
CStubDetector::~CStubDetector() { StopActivity(); }

int32_t CStubDetector::InitAttributes() { return 0; }

int32_t CStubDetector::StartMonitor()
{
    const CAttr* productNo = Attribute.GetAt(ids::Cfg_ProductNo);
    const int32_t prodNo = productNo != nullptr ? productNo->GetInt() : 0;
    // For an unknown product the size is left alone and the state machine starts all the same.
    if (InitProductInfo(prodNo)) InitActualSizeAttr(prodNo, 0, 0);
    return StartMainFsm("Stub_FSM", "CStubDetector", nullptr, &kStubTransitions) ? 0 : fpd::kUnknownError;
}

int32_t CStubDetector::DoInvoke(int32_t cmdId, FpdParam* params, int32_t count)
{
    CFpdEventManager* events = EventManager.Get();
    switch (cmdId) {
    case ids::Cmd_StartAcq: return PushImage(TestImage()) ? 0 : fpd::kFrameLost;
    // Three commands run as tasks, so that a client's wait for a task's end
    // meets each outcome: success, failure, and no end at all.
    case ids::Cmd_Sleep:
        if (events != nullptr) events->FireTaskSucceed(cmdId);
        return fpd::kPending;
    case ids::Cmd_Wakeup:
        if (events != nullptr) events->FireTaskFailed(cmdId, fpd::kTaskTimeout);
        return fpd::kPending;
    case ids::Cmd_Reset: return fpd::kPending;
    // A continuous acquisition that loses frames on the way: the first half
    // of its frames reach the client, then its task fails with 29.
    case ids::Cmd_ForceContinuousAcq: {
        // The count and the pointer are tested before params[0] is read; a missing or non-integer
        // parameter means 0 frames.
        const int32_t frames = count >= 1 && params != nullptr && params[0].kind == FpdParamKind_Value &&
                                       params[0].value.type == FpdValueType_Int
                                   ? params[0].value.intValue
                                   : 0;
        // Integer division: 5 frames asked for give 2 images, and 1, 0 or a negative number gives
        // none.
        for (int32_t i = 0; i < frames / 2; ++i) PushImage(TestImage());
        if (events != nullptr) events->FireTaskFailed(cmdId, fpd::kFrameLost);
        return fpd::kPending;
    }
    default: return 0;
    }
}

int32_t CStubDetector::DoAbort() { return 0; }

bool CStubDetector::IsCorrectionPrepared() { return true; }

CStubDetector::Image CStubDetector::TestImage() const
{
    const CAttr* widthAttr = Attribute.GetAt(ids::Attr_Width);
    const CAttr* heightAttr = Attribute.GetAt(ids::Attr_Height);
    const uint16_t width = SideOf(widthAttr != nullptr ? widthAttr->GetInt() : 0);
    const uint16_t height = SideOf(heightAttr != nullptr ? heightAttr->GetInt() : 0);

    Image image(width, height, nullptr);
    uint16_t* pixels = image.Pixels();
    // The largest x + y is width + height - 2, which makes the last pixel exactly 65535. A 1 x 1
    // image would give 0, hence the minimum of 1 for the divisor. At 256 x 256 the span is 510,
    // and the second pixel is 65535 / 510 = 128.
    const uint64_t span = std::max<uint64_t>(1, uint64_t{width} + height - 2);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[size_t{y} * width + x] = static_cast<uint16_t>((uint64_t{x} + y) * 65535 / span);

    const CAttr* model = Attribute.GetAt(ids::Attr_Prod_Description);
    image.Properties().SetText(fpd::kImageTagMaker, "Vantor");
    image.Properties().SetText(fpd::kImageTagModel, model != nullptr ? model->GetString() : std::string());
    return image;
}
