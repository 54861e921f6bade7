// CQ1FirmwareFlow: the firmware upgrade of Q1_FSM (kEnteringUpgrade and kDownloadingFirmware). The
// gate takes the client's request (the firmware type and the pack's path);
// from Ready the pack's image is announced (0xE0) and, once acknowledged,
// sent packet by packet (0xE1), each after the panel accepted the one
// before; the packets' time-out and the panel's refusal fail the task.
//
// Ownership: made and destroyed by CDetectorQ1 (CQ1Flow); owns the upgrade
// controller and the request the gate took.
// Threads: the actions on Q1_FSM's thread; TakeRequest on the client's
// thread (the gate, under the command lock); HandleFirmwareAnswer on the
// connection's receive thread. The path is kept under its own lock, the
// type is an atomic; the controller's counters are atomics (its header).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "drivers/q1/firmware/Q1FwUpgradeController.h"
#include "drivers/q1/flows/Q1Flow.h"
#include "drivers/shared/wait/StepWait.h"

namespace q1 {

class CQ1FirmwareFlow final : public CQ1Flow {
public:
    explicit CQ1FirmwareFlow(CDetectorQ1& detector) : CQ1Flow(detector) {}

    static CQ1FirmwareFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ1FlowSet::Firmware); }

    // --- Q1_FSM actions ------------------------------------------------------
    /// kMsgFirmwareUpgrade in Ready: the pack's image announced (kEnteringUpgrade), or the
    /// task failed at once.
    int32_t StartFirmwareUpgrade();
    /// kEnteringUpgrade: the announcement acknowledged within 2000 ms (to kDownloadingFirmware, the
    /// first packet due), or the task failed with 24.
    int32_t WaitEnterUpgrade();
    /// kMsgNextFirmwarePacket in kDownloadingFirmware: the next packet sent.
    int32_t SendFirmwarePacket();
    /// kDownloadingFirmware: no packet acknowledged within 5000 ms fails the task with 24.
    int32_t WaitFirmwarePacket();
    /// kMsgFirmwareComplete: every packet acknowledged; succeeded (to kReady).
    int32_t FinishFirmwareUpgrade();

    // --- The gate (the client's thread) --------------------------------------
    /// Keeps the client's firmware type and pack path for the upgrade the
    /// gate is about to post.
    void TakeRequest(int32_t type, std::string path);
    /// The pack's path and the firmware type of the request last taken.
    std::string Path();
    int32_t Type() const { return m_type.load(std::memory_order_relaxed); }

    // --- The panel's answers (the receive thread) -----------------------------
    /// The panel's answer `ack` to a firmware packet, in machine state `state`.
    void HandleFirmwareAnswer(uint8_t ack, int32_t state);

    /// The flow's step waits, as data run by the detector's drv::CStepRunner.
    struct Waits {
        using Wait = drv::StepWait<CQ1FirmwareFlow>;
        /// The upgrade's entry.
        static const Wait kEnterUpgrade;
    };

private:
    /// The upgrade was not acknowledged in time: message 'upgrade refused'.
    void PostUpgradeRefusedTimeout();

    /// The upgrade controller's view of the detector.
    class Host final : public IQ1FirmwareHost {
    public:
        explicit Host(CDetectorQ1& detector) : m_detector(detector) {}
        bool SendFirmwareRequest(CQ1Request& request) override;
        int32_t FirmwareProgress() override;
        void SetFirmwareProgress(int32_t percent) override;
        CLog* FirmwareLog() override;

    private:
        CDetectorQ1& m_detector;
    };
    Host m_host{d};
    CFwUpgradeController m_firmware{m_host};
    std::mutex m_pathLock;
    std::string m_path;
    std::atomic<int32_t> m_type{0};
};

} // namespace q1
