// Q2_FSM_II: the image channel. Complete frames are handed on in every state
// (kMsgFrameComplete), the announced images are counted
// (kMsgExposureAnnounced, kMsgNoSendingBuffer), an ended sequence's mode and
// composers are closed behind its last frames (kMsgSequenceEnded), a single
// image's end is marked behind its frames (kMsgAcquisitionEnded); a frame
// begin (kMsgFrameBegin) moves the idle channel to kImageReceiving, where a
// silent channel ends with kMsgNoImage and a reset. kImageStartup (after
// start-up) becomes idle the first time all frames are delivered and none are
// expected (kMsgAllDelivered). Nothing posts kMsgChannelBroken to this
// machine: its rows stay unreached.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace image_channel_rows {

using namespace q2imagemsg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2ImageChannelFlow;

constexpr FsmTransitionRow kRows[] = {
    // state          message               action                                  next
    {kAnyState,       kMsgExposureAnnounced, Act<&D::AddExpectedImages>,             kFsmStay},
    {kAnyState,       kMsgFrameComplete,    Act<&D::PopImages>,                     kFsmStay},
    {kAnyState,       kMsgNoSendingBuffer,  Act<&D::DropExpectedImage>,             kFsmStay},
    {kAnyState,       kMsgSequenceEnded,    Act<&D::CloseSequenceFrames>,           kFsmStay},
    {kAnyState,       kMsgAcquisitionEnded, Act<&D::PassAcquisitionMark>,           kFsmStay},
    {kImageStartup,   kMsgAllDelivered,     nullptr,                                kImageIdle},
    {kImageIdle,      kMsgChannelBroken,    nullptr,                                kImageStartup},
    {kImageIdle,      kMsgFrameBegin,       nullptr,                                kImageReceiving},
    {kImageReceiving, kMsgAllDelivered,     nullptr,                                kImageIdle},
    {kImageReceiving, kMsgChannelBroken,    Act<&D::ImageChannelBroken>,            kImageStartup},
    {kImageReceiving, kTick,                Act<&D::CheckNoImage>,                  kFsmStay},
    {kImageReceiving, kMsgNoImage,          Act<&D::ResetImageChannel>,             kImageIdle},
};

} // namespace image_channel_rows

drv::FlowRows Q2ImageChannelRows() { return {"image channel", image_channel_rows::kRows, {}}; }

} // namespace q2
