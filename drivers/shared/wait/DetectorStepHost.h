// CDetectorStepHost<Detector>: the step host (IStepHost) of a detector class,
// written once: a wait's post, task ends and log go to the detector's
// Post, FailTask, SucceedTask, CancelTask and Log. What differs between
// drivers stays with the driver's own host that derives from this one:
// StepState (how the driver sets a state and which state a task resumes),
// and StepFail where a failure names more than its code.
//
// `Detector` offers, publicly: Post(uint32_t), FailTask(int32_t),
// SucceedTask(), CancelTask() and a property Log with Get() giving CLog*.
//
// Ownership: a member of its detector, referring to it; lives no longer.
// Threads: the machine's thread that runs the step waits.
#pragma once

#include <cstdint>

#include "drivers/shared/wait/StepRunner.h"

namespace drv {

template <class Detector>
class CDetectorStepHost : public IStepHost {
public:
    explicit CDetectorStepHost(Detector& detector) : m_detector(detector) {}
    CDetectorStepHost(const CDetectorStepHost&) = delete;
    CDetectorStepHost& operator=(const CDetectorStepHost&) = delete;

    void StepPost(uint32_t event) override { m_detector.Post(event); }
    void StepFail(int32_t code) override { m_detector.FailTask(code); }
    void StepSucceed() override { m_detector.SucceedTask(); }
    void StepCancel() override { m_detector.CancelTask(); }
    CLog* StepLog() override { return m_detector.Log.Get(); }

protected:
    ~CDetectorStepHost() = default;
    /// The detector the calls go to.
    Detector& Target() const { return m_detector; }

private:
    Detector& m_detector;
};

} // namespace drv
