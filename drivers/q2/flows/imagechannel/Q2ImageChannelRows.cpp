// Q2_FSM_II: the image channel. Complete frames are handed on in every state
// (224), the announced images are counted (225, 226), an ended sequence's
// mode and composers are closed behind its last frames (228); a frame begin (30)
// moves the idle channel to receiving (23), where a silent channel ends with
// 227 and a reset. State 7 (after start-up) becomes idle the first time all
// frames are delivered and none are expected (11). Nothing posts 158 to this
// machine: its rows stay unreached.
#include "drivers/q2/common/Q2RowParts.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace image_channel_rows {

using namespace q2image;
using namespace q2state;
using namespace q2::rowparts;
using D = CQ2ImageChannelFlow;

constexpr FsmTransitionRow kRows[] = {
    // state          event                 action                                  next
    {kAnyState,       kMsgExposureAnnounced, Act<&D::AddExpectedImages>,             kFsmStay},
    {kAnyState,       kMsgFrameComplete,    Act<&D::PopImages>,                     kFsmStay},
    {kAnyState,       kMsgNoSendingBuffer,  Act<&D::DropExpectedImage>,             kFsmStay},
    {kAnyState,       kMsgSequenceEnded,    Act<&D::CloseSequenceFrames>,           kFsmStay},
    {kImageStartup,   kMsgAllDelivered,     nullptr,                                kImageIdle},
    {kImageIdle,      kMsgChannelBroken,    nullptr,                                kImageStartup},
    {kImageIdle,      kMsgFrameBegin,       nullptr,                                kImageReceiving},
    {kImageReceiving, kMsgAllDelivered,     nullptr,                                kImageIdle},
    {kImageReceiving, kMsgChannelBroken,    Act<&D::ImageChannelBroken>,            kImageStartup},
    {kImageReceiving, kTick,                Act<&D::CheckNoImage>,                  kFsmStay},
    {kImageReceiving, kMsgNoImage,          Act<&D::ResetImageChannel>,             kImageIdle},
};

} // namespace image_channel_rows

Q2FlowRows Q2ImageChannelRows() { return {"image channel", image_channel_rows::kRows, {}}; }

} // namespace q2
