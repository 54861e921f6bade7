// CCorvoStatusFlow: the single-request commands of Q2_FSM: one request, one
// answer, the task reported. The start actions of kSingleRequest send the request
// and set the answer's limit; WaitSingleAck waits for the answer of whatever
// was sent last. Beside them, with states of their own: the Wi-Fi scan list
// (the answer, then the panel's list; its wait also holds the uploads' ticks)
// and the Wi-Fi settings write with its read-back. What an answer carries is
// decoded by the detector's GetAck.
//
// Ownership: made and destroyed by CDetectorQ2 (CCorvoFlow).
// Threads: every action and member on the machine's thread.
#pragma once

#include <cstdint>

#include "drivers/corvo/flows/CorvoFlow.h"
#include "drivers/shared/wait/StepWait.h"

namespace corvo {

class CCorvoStatusFlow final : public CCorvoFlow {
public:
    explicit CCorvoStatusFlow(CDetectorQ2& detector) : CCorvoFlow(detector) {}

    static CCorvoStatusFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CCorvoFlowSet::Status); }

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t StartRecover();
    int32_t ReadHumidity();
    int32_t ReadTemperature();
    int32_t StartSelectCaliFile();
    int32_t ReadBatteryStatus();
    int32_t QueryLivingTime();
    int32_t ReadWifiStatus();
    int32_t ReadWifiConfig();
    int32_t ReadShockLog();
    int32_t ClearShockLog();
    int32_t WriteShockThreshold();
    int32_t ReadShockThreshold();
    int32_t SetTimeByDiff();
    int32_t WaitSingleAck();
    int32_t ReadWifiScanList();
    /// The answer to the last request, then the report it announces (the
    /// scan list, an upload's file) within its limit: the tick of the scan
    /// list's state and of the two upload states.
    int32_t WaitTransferAck();
    int32_t WifiScanListReceived();
    int32_t WriteWifiConfig();
    int32_t WaitWifiConfig();

    /// The flow's step waits: the answer to the last request (given), a
    /// single request's (1 when it ended), the Wi-Fi write's and its
    /// read-back's (1 when refused).
    struct Waits {
        using Wait = drv::StepWait<CCorvoStatusFlow>;
        static const Wait kWaitTransferAck;
        static const Wait kWaitSingleAck;
        static const Wait kWifiWriteAnswer;
        static const Wait kWifiReadBackAnswer;
    };

private:
    /// A request taken and its report not come within `limitMs` of the
    /// answer: the task fails with 24 (`text` logged with the limit), kMsgStepFailed is
    /// posted and the state resumed, once.
    void ReportOverdue(uint32_t limitMs, const char* text);
    /// The Wi-Fi write, its read-back answered.
    void NoteWifiWriteAnswered();
    void NoteWifiReadBackAnswered();

    /// Whether the Wi-Fi write and its read-back were answered.
    bool m_wifiWriteAnswered = false;
    bool m_wifiReadBackAnswered = false;
};

} // namespace corvo
