// CDetectorQ2's client events and state machine posts of the received
// frames, and the attribute writes they share. Every post to a machine
// passes PostWithData or PostImageWithData, where tests may watch it.
#include "catalogue/FpdAttrManager.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "framework/attributes/Attr.h"
#include "framework/events/FpdEventManager.h"
#include "framework/fsm/Fsm.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

void CDetectorQ2::Fire(int32_t event, int32_t param1, int32_t param2, const char* text)
{
    if (CFpdEventManager* events = EventManager.Get()) events->Fire(event, text, param1, param2, nullptr, 0);
}

void CDetectorQ2::WriteAttrDouble(int32_t attrId, double value)
{
    if (CAttr* attr = Attribute.GetAt(attrId)) attr->SetDouble(value);
}

} // namespace q2
