// The image path's steps for corvo::CDetectorQ2 (CorvoImagePath.cpp), over
// the detector's public surface, shared with the acquiring state's frame
// completion (PlaceTakenFrame). Internal to the driver's sources.
#pragma once

#include <cstdint>

#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/q2/proto/Q2Ack2Detector.h"

class CLog;

namespace corvo {

/// The steps of an image control frame, and the placing of a complete
/// frame that the acquiring state's frame completion shares.
struct CCorvoImageAssembly {
    using Image = CDetectorQ2::Image;

    CDetectorQ2& d;
    CLog* log;
    uint16_t frame;
    uint8_t kind;

    void Begin();
    /// The end of a frame; true when the frame is incomplete and its tail is
    /// to be asked for.
    bool End(q2::CQ2Ack2Detector& ack);
    void EndPreview();
    /// Logs what a composer received of its current frame; a complete one
    /// becomes the last taken frame with its information word.
    void NoteReceived(uint16_t word, uint16_t heldFrame, uint16_t subFrame, int32_t lost, int32_t packets);
    bool EndMain(q2::CQ2Ack2Detector& ack);
    /// Takes the complete current frame out of the main composer; true when
    /// its buffer went with it (the composer's current buffer is released).
    bool DeliverMain(CImageComposer& composer);
    /// A complete frame taken out: an orphan to the client (with the
    /// exposure line when `exposureLine`), a pre-expose frame to the client
    /// (when `preExpose`), else into its slot with the mode's message. The
    /// frame's memory goes into the slot, or back to the slots' spares.
    void Place(FramePixels&& pixels, bool preExpose, bool exposureLine);
    /// Slot 1 outside the dark-first and Acq2 flows: the only slot, so the
    /// frames the machine has not yet handed on wait there in order.
    bool QueuesSlot(int32_t slot);
    /// The frame's first incomplete end resets the planner; an end after a
    /// re-sent block continues the plan, so its cycle limit holds.
    void ResetPlannerOnce();
    /// A main frame's begin or end: the open frame (begun, or ended
    /// incomplete, and not yet delivered) of another number is reported lost,
    /// outside the dark-first and Acq2 flows. The panel holds only the frame
    /// it began last, so the open one can no longer come (its end or its
    /// re-sent packets were lost on the way).
    void ReportOpenFrameLost();
    /// Takes the current frame of an incomplete end; true when its number is
    /// the control frame's.
    bool TakeMatching(CImageComposer& composer);
    bool FillImage(Image& image, const uint16_t* pixels, int32_t length, int32_t width, int32_t height);
    void TagFullImage(Image& image, bool exposureLine);
    /// A full image of the frame, tagged, of `imageKind`, to the client.
    void PushFull(const uint16_t* pixels, int32_t bytes, int32_t imageKind, bool exposureLine);
    int32_t SlotIndex();
    uint32_t SlotMessage(int32_t slot);
    void SendAck(q2::CQ2Ack2Detector& ack);
};

} // namespace corvo
