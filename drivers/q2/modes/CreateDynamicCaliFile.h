// CreateDynamicCaliFile: the common part of the three modes that build the
// dynamic templates of the continuous special products from frame
// sequences (offset 10, gain 11, defect 12). Every frame goes to the
// calibration plug-in with an all-zero record. On entering, a mode records
// the applied correction option and asks Q2_FSM (kMsgDynamicOption) to apply the
// option its template is generated under and to start the generator; on
// leaving it asks for the recorded option back
// (kMsgRestoreDynamicOption).
//
// A gain or defect mode is "planned" by the client's selection of an image
// (Plan): it then drops its warm-up frames, hands the selected frames to
// the generator and stops the sequence when it has them all. Unplanned, its
// frames are only corrected.
//
// Threads: OnImage on the image machine's thread, OnAcquireEnd on the
// calibration plug-in's thread, Plan on the client's thread (the command
// gate), Enter and Leave on the installing thread. The plan and the counters
// are atomics for that reason; the recorded option is written at Enter and
// read at Leave.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/q2/modes/Q2HostedMode.h"

namespace q2 {

class CreateDynamicCaliFile : public Q2HostedMode {
public:
    using Q2HostedMode::Q2HostedMode;

    /// Plans the frames of a point: `point` is the image (point) index,
    /// `count` the images per point. 0.
    virtual int32_t Plan(int32_t point, int32_t count);
    /// Back to unplanned.
    virtual void Reset();
    /// Records the applied option and posts kMsgDynamicOption with the
    /// generation option.
    virtual void BeginCorrection();
    /// Posts 171 with the recorded option.
    virtual void RestoreCorrection();
    /// True while the mode still expects frames of its point.
    virtual bool IsPending() = 0;

    bool IsPlanned() const { return m_planned.load(); }
    int32_t PointIndex() const { return m_point.load(); }
    int32_t ImagesPerPoint() const { return m_imagesPerPoint.load(); }

protected:
    /// The option the template is generated under: 0 for offset,
    /// software pre-offset for gain and defect.
    virtual int32_t GenerationOption() const = 0;
    /// Hands a frame to the calibration plug-in with an all-zero record.
    void ForwardDynamic(const uint8_t* data, int32_t length) const;
    /// Posts the progress event (kMsgDynamicProgress) of a handled frame.
    void PostProgress() const;
    /// Drops a warm-up frame when any are left: true then.
    bool TakeWarmUp();

    std::atomic<bool> m_planned{false};
    std::atomic<int32_t> m_point{0};
    std::atomic<int32_t> m_imagesPerPoint{0};
    std::atomic<int32_t> m_recordedOption{0};
    std::atomic<int32_t> m_frames{0};
    std::atomic<int32_t> m_warmUp{0};
};

} // namespace q2
