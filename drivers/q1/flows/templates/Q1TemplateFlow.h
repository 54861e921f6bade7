// CQ1TemplateFlow: the calibration template tasks of Q1_FSM and the sync
// box. The offset flow takes dark frames until the calibration plug-in has
// counted enough and then has it make the template; the gain and defect
// flows (kGainFlow, kDefectFlow) switch the plug-in's correction option for the flow,
// take the client's template images one by one and put the option back at
// the end. The sync box: the machine waits in kSyncStarted between a sync-box
// start and the synchronised acquisition, reports once when none came in
// time, and goes back through kSyncCancelling to where the start found it when the
// client cancels.
//
// An offset run is under way from the gate's acceptance to its one end
// (template made, a step failed, aborted, the link lost). An abort is taken
// while the run goes on: from then on the run takes no further dark frame
// and makes no template, and the abort's message ends it, cancelled. Once
// the run's last step (the plug-in's generation) has begun, an abort is too
// late and answers that nothing ran: one atomic decides which came first.
//
// Ownership: made and destroyed by CDetectorQ1 (CQ1Flow).
// Threads: the actions, ContinueOffsetGeneration, CutOffsetRun and
// TakeSyncBox on Q1_FSM's thread; SaveState, SavedState, MarkFinishByAbort,
// BeginOffsetRun, ForgetOffsetRun and AbortOffsetRun on the client's (the
// gate and the abort, under the command lock); OffsetRunUnderWay and
// OffsetRunGoesOn on any thread (the calibration plug-in's too). The flow's
// state is relaxed atomics, but the offset run's course, whose changes are
// ordered (acquire-release); the pause between dark frames waits on its own
// lock. The plug-in counts the offset flow's frames in
// Attr_OffsetValidFrames and Attr_OffsetTotalFrames (RequestAttrWrite, on
// the thread that hands it the frame) before CorrectImage returns.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "drivers/q1/flows/Q1Flow.h"

namespace q1 {

class CQ1TemplateFlow final : public CQ1Flow {
public:
    explicit CQ1TemplateFlow(CDetectorQ1& detector) : CQ1Flow(detector) {}

    static CQ1TemplateFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ1FlowSet::Templates); }

    // --- Q1_FSM actions ------------------------------------------------------
    /// The offset flow: the first dark frame (kMsgOffsetGeneration), the template made
    /// (kMsgOffsetGenerated) or a step failed (kMsgTemplateStepFailed, the code in data).
    int32_t StartOffsetGeneration();
    int32_t OnOffsetGenerated();
    int32_t OnTemplateFailed();
    /// The gain and defect flows (kGainFlow, kDefectFlow): the start with its
    /// correction option, a template image delivered or failed, the end.
    int32_t StartGainFlow();
    int32_t StartDefectFlow();
    int32_t OnTemplateImageDelivered();
    int32_t OnTemplateImageFailed();
    int32_t FinishTemplateFlow();
    /// The sync box (kSyncStarted, kSyncCancelling): its start, the wait for an acquisition
    /// (its time-out reported once), the cancel, and the synchronised
    /// template acquisitions.
    int32_t StartSync();
    int32_t SyncStarting();
    int32_t CancelSync();
    int32_t SyncAcqGain();
    int32_t SyncAcqDefect();

    // --- The acquisition's steps (the machine's thread) ----------------------
    /// The offset flow's step on entering kImageReceived with a dark frame.
    void ContinueOffsetGeneration(int32_t type);
    /// The link's loss ended the offset run under way (if any): the plug-in's
    /// run is aborted with it.
    void CutOffsetRun();
    /// Whether the sync box started the acquisition that now sends its
    /// request; the mark is taken.
    bool TakeSyncBox() { return m_syncBox.exchange(false, std::memory_order_relaxed); }

    // --- The gate and the abort (the client's thread) -------------------------
    /// The machine state that Cmd_SyncStart found, and its read.
    void SaveState(int32_t state) { m_savedState.store(state, std::memory_order_relaxed); }
    int32_t SavedState() const { return m_savedState.load(std::memory_order_relaxed); }
    /// The template flow that the abort ends was aborted, not completed.
    void MarkFinishByAbort() { m_finishByAbort.store(true, std::memory_order_relaxed); }
    /// Cmd_OffsetGeneration is accepted: its run is under way.
    void BeginOffsetRun() { m_offsetRun.store(OffsetRun::kRunning, std::memory_order_release); }
    /// The plug-in refused to prepare the run: none is under way.
    void ForgetOffsetRun() { m_offsetRun.store(OffsetRun::kNone, std::memory_order_release); }
    /// What an abort does to the offset run.
    enum class OffsetAbort : uint8_t {
        kNoRun,        ///< none is under way: the abort is not the run's
        kTaken,        ///< taken now: its message is to end the run
        kTakenEarlier, ///< an earlier abort was taken; its message ends the run
        kTooLate,      ///< the run's last step has begun: nothing is aborted
    };
    OffsetAbort AbortOffsetRun();
    /// An offset run is under way (aborted or making its template included).
    bool OffsetRunUnderWay() const { return m_offsetRun.load(std::memory_order_acquire) != OffsetRun::kNone; }
    /// The offset run under way goes on: not aborted, its template not yet
    /// begun. A dark frame is started only then.
    bool OffsetRunGoesOn() const { return m_offsetRun.load(std::memory_order_acquire) == OffsetRun::kRunning; }
    /// The correction option the running gain or defect flow replaced.
    int32_t SavedCorrectOption() const { return m_savedCorrectOption.load(std::memory_order_relaxed); }

private:
    /// The course of an offset run.
    enum class OffsetRun : uint8_t {
        kNone,       ///< none under way
        kRunning,    ///< taking dark frames
        kAborted,    ///< an abort was taken: no further frame, no template
        kGenerating, ///< the last step (the plug-in's generation) has begun
    };
    /// The run's end: its course back to kNone, and what it was.
    OffsetRun EndOffsetRunCourse() { return m_offsetRun.exchange(OffsetRun::kNone, std::memory_order_acq_rel); }
    /// The aborted offset run's end (kMsgFinishTemplateFlow): cancelled, no
    /// template, the plug-in's run aborted, the correction option back.
    int32_t EndAbortedOffsetRun();
    /// The pause between two dark frames (Cfg_PostOffsetStart_DelayTime),
    /// cut short by an abort: whether the run goes on.
    bool PauseBetweenDarkFrames();

    /// The start of a gain (true) or defect flow.
    int32_t StartTemplateFlow(bool gain);
    /// A synchronised template image of the gain flow, or of the defect
    /// flow (q1acq::TemplateImageType).
    int32_t StartSyncTemplateAcquisition(bool gain);

    /// Attr_CurrentCorrectOption before a gain or defect flow changed it.
    std::atomic<int32_t> m_savedCorrectOption{0};
    /// Set by the abort before it posts the end of a template flow; cleared
    /// by the end.
    std::atomic<bool> m_finishByAbort{false};
    /// A sync-box start waits for its acquisition.
    std::atomic<bool> m_syncBox{false};
    std::atomic<int32_t> m_savedState{0};
    std::atomic<OffsetRun> m_offsetRun{OffsetRun::kNone};
    /// Wakes the pause between dark frames when an abort is taken.
    boost::mutex m_pauseMutex;
    boost::condition_variable m_pauseWake;
};

} // namespace q1
