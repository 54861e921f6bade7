// Q2_FSM_II: the image channel. Complete frames are handed on in every state
// (224), the announced images are counted (225, 226), an ended sequence's
// mode and composers are closed behind its last frames (228); a frame begin (30)
// moves the idle channel to receiving (23), where a silent channel ends with
// 227 and a reset. State 7 (after start-up) becomes idle the first time all
// frames are delivered and none are expected (11). Nothing posts 158 to this
// machine: its rows stay unreached.
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace image_channel_rows {

using namespace q2image;
using namespace q2state;
using D = CQ2ImageChannelFlow;

constexpr FsmTransitionRow kRows[] = {
    // state          event                 action                                  next
    {kAnyState,       kEvExposureAnnounced, Q2Action<&D::AddExpectedImages>::Row,   kFsmStay},
    {kAnyState,       kEvFrameComplete,     Q2Action<&D::PopImages>::Row,           kFsmStay},
    {kAnyState,       kEvNoSendingBuffer,   Q2Action<&D::DropExpectedImage>::Row,   kFsmStay},
    {kAnyState,       kEvSequenceEnded,     Q2Action<&D::CloseSequenceFrames>::Row, kFsmStay},
    {kImageStartup,   kEvAllDelivered,      nullptr,                                kImageIdle},
    {kImageIdle,      kEvChannelBroken,     nullptr,                                kImageStartup},
    {kImageIdle,      kEvFrameBegin,        nullptr,                                kImageReceiving},
    {kImageReceiving, kEvAllDelivered,      nullptr,                                kImageIdle},
    {kImageReceiving, kEvChannelBroken,     Q2Action<&D::ImageChannelBroken>::Row,  kImageStartup},
    {kImageReceiving, kFsmTickMessage,      Q2Action<&D::CheckNoImage>::Row,        kFsmStay},
    {kImageReceiving, kEvNoImage,           Q2Action<&D::ResetImageChannel>::Row,   kImageIdle},
};

} // namespace image_channel_rows

Q2FlowRows Q2ImageChannelRows() { return {"image channel", image_channel_rows::kRows, {}}; }

} // namespace q2
