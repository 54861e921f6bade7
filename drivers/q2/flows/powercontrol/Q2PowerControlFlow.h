// CQ2PowerControlFlow: exposure and power control and the custom user ROM,
// in Q2_FSM. The one-shot requests (their wait is kAckWait), the sync box
// during a template run, the out-exposure function (enable, window,
// re-enable, its acquisition and the disable), the synchronised start,
// power off, deep sleep and the wake-up by magic packet; and the custom user
// ROM's read and its write by read, merge, write and read-back.
//
// The out-exposure flags that the command gate and the receive side read,
// the deep sleep's wake-up data and the custom ROM buffers the gate fills
// are shared scalars (Q2SharedState); the flow keeps the out-exposure
// window's state and the custom ROM it read.
//
// Ownership: made and destroyed by CDetectorQ2 (CQ2Flow).
// Threads: every action on Q2_FSM's thread; StoreCustomUserRom on the
// waiting action's thread (the answer decoding).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "drivers/q2/flows/Q2Flow.h"
#include "drivers/q2/flows/Q2FlowWaits.h"
#include "drivers/shared/wait/StepWait.h"

namespace q2 {

class CQ2PowerControlFlow final : public CQ2Flow {
public:
    explicit CQ2PowerControlFlow(CDetectorQ2& detector) : CQ2Flow(detector) {}

    static CQ2PowerControlFlow* FromFsmOwner(FsmControlBlock* block)
    {
        return OwnerOf(block, &CQ2FlowSet::PowerControl);
    }

    // --- Q2_FSM actions --------------------------------------------------------
    // The lock and power-off answer waits, the 400 ms pause and the wake-up
    // pause block the machine's thread on the tick and end at once when the
    // machine is asked to stop.
    int32_t RequestSyncboxControl();
    int32_t ReleaseSyncboxControl();
    int32_t ReadHwFuncCondition();
    int32_t EnableAutoSleep();
    int32_t DisableAutoSleep();
    int32_t EnableOutExposure();
    int32_t DisableOutExposure();
    int32_t ActivePanel();
    int32_t DeactivePanel();
    int32_t EnterDeepSleep();
    int32_t WaitSyncboxControl();
    int32_t EnableOutExpFunction();
    int32_t WaitOutExp();
    int32_t SendOutExpEnable();
    int32_t SendSelfCapEnable();
    int32_t WaitOutExpReenable();
    int32_t OutExpSyncAcq();
    int32_t OnOutExpEnableFailed();
    int32_t WaitOutExpAcqAck();
    int32_t OnOutExpAcqError();
    int32_t DisableOutExpFunction();
    int32_t WaitOutExpDisable();
    int32_t RegisterOutExpAcq();
    int32_t SyncStart();
    int32_t WaitSyncAcq();
    int32_t SyncCancel();
    int32_t PowerOffDetector();
    int32_t WaitPowerOff();
    int32_t WaitDeepSleepAck();
    int32_t WakeOnLan();
    int32_t WaitWakeOnLan();
    // The custom user ROM: the read, and the write by read, merge, write and
    // read-back. Every end releases the buffers.
    int32_t WriteCustomUserRom();
    int32_t WaitWriteCustomUserRom();
    int32_t ReadCustomUserRom();
    int32_t WaitReadCustomUserRom();

    // --- Hand-off ----------------------------------------------------------------
    /// Custom user ROM: the 512 bytes read, or an empty span to free the buffer.
    void StoreCustomUserRom(std::span<const uint8_t> rom);

    /// Whether the flow holds a custom ROM it read.
    bool HoldsCustomRomRead() const { return m_customRomRead != nullptr; }

    /// The flow's step waits (Q2FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ2PowerControlFlow>;
        static const Wait kOutExp[4];
        static const Wait kOutExpReenable;
        static const Wait kOutExpDisable[3];
        static const Wait kSyncboxControl;
        static const Wait kDeepSleepAck;
        static const Wait kWriteCustomUserRom[3];
        static const Wait kReadCustomUserRom;
        static std::span<const drv::WaitEntry<CQ2PowerControlFlow>> All();
    };

    /// Products 45 and 60 (Cfg_ProductNo) take the preemption lock and
    /// switch self-capture.
    bool IsSelfCapturing();

private:
    // Custom user ROM.
    /// A failed custom ROM write: the task fails with `code`, Ready, the
    /// buffers released; 1.
    int32_t FailCustomRomWrite(int32_t code);
    int32_t WriteMergedCustomRom(const drv::StepCheck& check);
    void ReadBackCustomRom();
    int32_t CompareCustomRomReadBack(const drv::StepCheck& check);
    int32_t FireCustomRomRead(const drv::StepCheck& check);
    void ForgetCustomRomRead();
    // Out-exposure.
    void AllowOutExpEnable();
    int32_t SendUserExposureEnable(const drv::StepCheck& check);
    void ForgetOutExpEnable();
    void PostOutExpEnableRefused();
    /// On a self-capturing product, the rest of the clean-up time after the
    /// enable; false when the machine is stopping.
    bool PauseForCleanup();
    void OpenOutExpWindow();
    void MarkOutExpWindowExpired();
    void RegisterOutExpStart();
    void ForgetUserExposureOfEnableTask();
    void ReopenOutExpWindow();
    void FireOutExpWindowExpired();
    /// A gain or defect run resumes (0), or the state returns (1).
    int32_t ResumeTemplateOrState(const drv::StepCheck& check);
    int32_t SendSelfCaptureDisable(const drv::StepCheck& check);
    int32_t OutExpDisableRefused(const drv::StepCheck& check);
    void ForgetUserExposure();
    int32_t UnlockOrEndOutExpDisable(const drv::StepCheck& check);
    int32_t EndOutExpDisableStep(const drv::StepCheck& check);
    // Power control.
    /// Busy, or Unknown when the state saved before the task was.
    void BusyUnlessUnknown();
    /// The image that a normal or free-sync acquisition announced is pending.
    void MarkPendingImageOfPlainMode() { d.MarkPendingImageOfPlainMode(); }
    /// The out-exposure window from the enable time: the remaining wait, or
    /// the window expired and kMsgOutExpWindowOver posted.
    void StartOutExpWindow();
    /// Posts kMsgResumeGain for a gain and kMsgResumeDefect for a defect
    /// template mode; false otherwise.
    bool PostTemplateResume();
    /// The end of a disable: by the template mode, else Ready (or Unknown
    /// while disconnected); 1 when the row is to be taken.
    int32_t EndOutExpDisable();
    /// A disable the panel refused as busy becomes the out-exposure
    /// acquisition (registered by the row that kMsgOutExpDisableBusy takes).
    void BusyHandOver();
    void ReleaseCustomRomBuffers();

    std::atomic<bool> m_userExpEnabled{false};
    std::atomic<bool> m_outExpWindowExpired{false};
    std::atomic<uint32_t> m_outExpEnableTick{0};
    std::atomic<int32_t> m_outExpAcqCmd{1003};
    /// Filled by the answer decoding, on the machine's thread.
    std::unique_ptr<std::array<uint8_t, 512>> m_customRomRead;
};

} // namespace q2
