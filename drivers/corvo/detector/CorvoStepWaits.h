// corvo::CDetectorQ2's step waits as data (drivers/q2/common/Q2StepWait.h):
// one descriptor per step, each defined beside the actions that run it, run
// by the detector's q2::CQ2StepWaits. Every limit is exact (no subjoin
// delay); a wait whose time-out line names the exchange's wait (AckTimeout)
// writes it with Q2LogArgs::kElapsedWait.
//
// Constant data, built at compile time; any thread.
#pragma once

#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/q2/common/Q2StepWait.h"

namespace corvo {

struct CDetectorQ2::StepWaitTable {
    using Wait = q2::Q2StepWait<CDetectorQ2>;
    using End = q2::Q2StepEnd<CDetectorQ2>;

    /// The first line of a last step's silence: the time since the step
    /// tick and the exchange's wait.
    static constexpr q2::Q2BasicOp kWaitAckLine =
        q2::q2wait::Write(LogLevel::Debug, "CDetectorQ2::WaitAck:%d, setWait:%d", q2::Q2LogArgs::kElapsedWait);

    // CorvoConfigTasks.cpp: the configuration writes; 1 when taken.
    static const Wait kWriteDConfig;
    static const Wait kDConfigWrittingRomT;
    /// The factory write: taken, the read-back's send result.
    static const Wait kDConfigWrittingRom;

    // CorvoCorrectionTasks.cpp.
    /// The first step of a gain or defect switch: kSwitchEnded or
    /// kSwitchAnswered (the caller logs the answer).
    static constexpr int32_t kSwitchEnded = 1;
    static constexpr int32_t kSwitchAnswered = 2;
    static const Wait kSwitchAnswer;
    /// The offset switch's write (1 when taken) and its read-back (0).
    static const Wait kSettingHWOffset;
    static const Wait kWaitConfigAfterHWOffset;

    // CorvoServiceTasks.cpp: the template list (1 when it ended) and the
    // pre-offset template's first answer (1 when taken).
    static const Wait kWaitTemplateFileList;
    static const Wait kWaitHwGenTemplateAck;

    // CorvoSingleRequests.cpp: the answer to the last request (given).
    static const Wait kWaitTransferAck;
};

} // namespace corvo
