// CQ2AcquisitionFlow: the acquisition tasks of Q2_FSM. The start by trigger
// mode, the single, prep, prep-single-time, ACQ2 and ACQ2 pre-exposure
// exchanges, the sequence, the close of the exposure window, the stop, the
// end of an acquisition with its task result, and the time-outs that end a
// silent acquisition. The stitching flow's exposures run through the single
// exchange and end here too.
//
// The marks the answer decoding sets and the image path reads (the end
// marks, the pending image, the settle delay, the sequence's stop) are
// shared scalars (Q2SharedState); the flow keeps the entry tick of
// kExposureWait and the state a stop found.
//
// Ownership: made and destroyed by CDetectorQ2 (CQ2Flow).
// Threads: every action runs on Q2_FSM's thread. The receive thread parks
// the answers and stamps the last-activity tick; the image path meets the
// flow only through messages and the shared scalars.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "drivers/q2/flows/Q2Flow.h"
#include "drivers/q2/flows/Q2FlowWaits.h"
#include "drivers/shared/wait/StepWait.h"

namespace q2 {

class CQ2AcquisitionFlow final : public CQ2Flow {
public:
    explicit CQ2AcquisitionFlow(CDetectorQ2& detector) : CQ2Flow(detector) {}

    static CQ2AcquisitionFlow* FromFsmOwner(FsmControlBlock* block)
    {
        return OwnerOf(block, &CQ2FlowSet::Acquisition);
    }

    // --- Q2_FSM actions --------------------------------------------------------
    // Start actions answer 1 once their request went out; wait actions 1
    // when their exchange is through.
    int32_t StartAcquisition();
    int32_t SendPrep();
    int32_t WaitPrepAck();
    int32_t WaitSingleEnd();
    int32_t FinishSingle();
    int32_t SendSingleAcq();
    int32_t WaitSingleAcqAck();
    int32_t SendPrepSingleTime();
    int32_t WaitPrepSingleTimeAck();
    int32_t WaitPrepSingleTimeEnd();
    int32_t SendAcq2();
    int32_t SendAcq2PreExp();
    int32_t WaitAcq2Ack();
    int32_t WaitAcq2End();
    int32_t WaitAcq2PreExpAck();
    int32_t BeginReceiving();
    int32_t WaitAcquisitionEnd();
    int32_t EndAcquisition();
    int32_t AcquisitionTimeout();
    int32_t AfterAcqCmdFailed();
    int32_t StopAcquisition();
    int32_t SendExposureWindowClose();
    int32_t WaitExposureWindowClose();
    int32_t StartSequence();
    int32_t WaitSequenceAck();
    int32_t WatchSequence();
    int32_t StopSequence();
    int32_t CheckBusyTimeout();
    /// Enter actions: receiving (kReceivingImages and kSequenceRunning), and
    /// the entry ticks of kExposureWait and kAcqStopped.
    int32_t EnterAcquiring();
    int32_t MarkExposureWaitEntry();
    int32_t MarkAcqStoppedEntry();

    /// The flow's step waits (Q2FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ2AcquisitionFlow>;
        static const Wait kPrepAck[2];
        static const Wait kSingleAcqAck;
        static const Wait kPrepSingleTimeAck[2];
        static const Wait kPrepSingleTimeEnd;
        static const Wait kAcq2Ack[2];
        static const Wait kAcq2End;
        static const Wait kAcq2PreExpAck[3];
        static const Wait kExposureWindowClose;
        static const Wait kSequenceAck;
        static std::span<const drv::WaitEntry<CQ2AcquisitionFlow>> All();
    };

private:
    int32_t SendAcq2Request(bool preExposure);
    /// Trigger Inner with the cycle-acquisition sub-flow.
    bool IsCycleAcquisition();

    // The flow's own steps of its step waits.
    int32_t PrepAcknowledged(const drv::StepCheck& check);
    /// The image that a normal or free-sync acquisition announced is pending.
    void MarkPendingImageOfPlainMode() { d.MarkPendingImageOfPlainMode(); }
    /// The running task fails with `code` when it is Cmd_StopAcq.
    void FailStopTask(int32_t code);
    /// The message of a failed window close, by the state the stop found.
    void PostWindowCloseFailed();
    void InstallDefaultMode() { d.Modes().Install(d.NewDefaultMode()); }
    /// An acquisition ended without the end's wait for its frames in the
    /// calibration plug-in (stopped, failed, timed out) left them there:
    /// each start gives them up, and so do a stop's end, the window closed,
    /// and the finish's time-out (CQ2ImageChannelFlow::GiveUpEarlierFrames),
    /// so that none of them reaches the client after the task's end or
    /// counts in a later acquisition.
    void GiveUpEarlierFrames();
    /// A stopped single shot has ended (the exposure window closed, or its
    /// time-out came with the stop on it): what it left in the calibration
    /// plug-in and what is composed but not yet handed on are given up
    /// unreported (GiveUpCutFrames), and its frames still on the wire are
    /// given up as they come (CloseToStoppedFrames).
    void EndStoppedShot();
    /// The tasks an acquisition's end reports to, as they stood when the end
    /// began: the acquisition's own (the top task, or the one below a stop)
    /// and a stop on it, 0 for none; `cut` when a command that takes any
    /// task's place (a disconnect, for one) had already ended the
    /// acquisition's.
    struct EndTasks {
        uint64_t acquisition = 0;
        uint64_t stop = 0;
        bool cut = false;
    };
    EndTasks EndingTasks();
    /// Another command ended the end's tasks meanwhile (a disconnect, a
    /// reset or a power off replaced them): the end is cut short.
    bool EndCut(const EndTasks& tasks);
    /// The end's result, to its own tasks only: a stop on the acquisition
    /// succeeds (the acquisition's losses were reported frame by frame, and
    /// the stop's end cancels it), after the image channel is closed to the
    /// stopped acquisition's late frames; else the acquisition's task takes
    /// `type` and `code`; a task that took their place takes nothing.
    void ReportEnd(const EndTasks& tasks, int32_t type, int32_t code);
    /// The end of a single-image acquisition waits (bounded) until each of
    /// its frames is back from the calibration plug-in: true when the
    /// plug-in failed one (reported lost) or one is not back in time. A wait
    /// that `cut` ends gives its frames up unreported (false).
    bool SingleImageLost(const std::function<bool()>& cut);
    /// A sequence's end (the machine's thread): hands its last frames on,
    /// waits (bounded, or until `cut` holds) until each is settled, logs
    /// its summary, and answers how many frames it lost (0 when cut short).
    int32_t EndSequence(const std::function<bool()>& cut);

    std::atomic<uint32_t> m_exposureWaitTick{0}; ///< kExposureWait entered
    std::atomic<uint32_t> m_stopSavedState{0};   ///< the state a stop found
};

} // namespace q2
