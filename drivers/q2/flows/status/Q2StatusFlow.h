// CQ2StatusFlow: the status query tasks of Q2_FSM. Battery, living time,
// hall sensor, Wi-Fi status, scan list and settings, shock log and
// thresholds, and the panel's clock. Each start action sends the task's
// first request; single-request tasks end in the generic acknowledgement
// wait (kAckWait), the others in the flow's own waits, which send the
// further requests. What the panel answers is decoded by the detector's
// answer decoding, which reads the level of the shock-log read in progress
// (Q2SharedState::shockLogLevel).
//
// Ownership: made and destroyed by CDetectorQ2 (CQ2Flow).
// Threads: every action on Q2_FSM's thread.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/q2/flows/Q2Flow.h"
#include "drivers/q2/flows/Q2FlowWaits.h"
#include "drivers/shared/wait/StepWait.h"

namespace q2 {

class CQ2StatusFlow final : public CQ2Flow {
public:
    explicit CQ2StatusFlow(CDetectorQ2& detector) : CQ2Flow(detector) {}

    static CQ2StatusFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ2FlowSet::Status); }

    // --- Q2_FSM actions --------------------------------------------------------
    // Start actions (each sends its first request) and the waits of their own
    // states (kBatteryRead, kWritingNetworkConfig, kReadingShockLog,
    // kReadingClock).
    int32_t ReadBatteryInfo();
    int32_t QueryLivingTime();
    int32_t ReadHallSensor();
    int32_t ReadWifiStatus();
    /// The scan-list start; its rows come with the asynchronous-command wait.
    int32_t ReadWifiScanList();
    int32_t WriteNetworkConfig();
    int32_t ReadNetworkConfig();
    int32_t ReadShockLog();
    int32_t ClearShockLog();
    int32_t WriteShockThreshold();
    int32_t ReadShockThreshold();
    int32_t SetRtcTime();
    int32_t ReadRtcTime();
    int32_t WaitBatteryInfo();
    int32_t WaitRtcTime();
    int32_t WaitWriteNetworkConfig();
    int32_t WaitShockLog();

    /// The flow's step waits (Q2FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ2StatusFlow>;
        static const Wait kBatteryInfo[2];
        static const Wait kRtcTime[2];
        static const Wait kWriteNetworkConfig[2];
        static const Wait kShockLog[4];
        static std::span<const drv::WaitEntry<CQ2StatusFlow>> All();
    };

private:
    // The further requests: sent after the answer to the last one (0), or
    // the task failed with 22 (1).
    int32_t SendNextStatusRequest(CQ2Request request, const char* text);
    int32_t ReadBatteryState(const drv::StepCheck& check);
    int32_t ReadGmtTime(const drv::StepCheck& check);
    int32_t ReadBackWifiConfig(const drv::StepCheck& check);
    int32_t ReadShockLogOfLevel(uint8_t level, const char* text);
    int32_t ReadLowRiskShockLog(const drv::StepCheck& check);
    int32_t ReadMiddleRiskShockLog(const drv::StepCheck& check);
    int32_t ReadHighRiskShockLog(const drv::StepCheck& check);
};

} // namespace q2
