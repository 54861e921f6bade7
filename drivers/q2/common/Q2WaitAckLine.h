// The line a step's silence starts with in the drivers that speak Q2 frames:
// "CDetectorQ2::WaitAck:%d, setWait:%d" at debug level, the milliseconds
// since the step tick, then the wait they are measured against. One text and
// one builder; each measure has its constant: Brisa's steps log against the
// step's limit, Corvo's against the exchange's wait (AckTimeout), and the two
// differ whenever a step's limit is not the exchange's wait.
//
// Constant data, built at compile time; any thread.
#pragma once

#include "drivers/shared/wait/StepWait.h"
#include "platform/log/Log.h"

namespace q2 {

/// The line's text: the ms waited, then the wait they are measured against.
inline constexpr const char* kWaitAckText = "CDetectorQ2::WaitAck:%d, setWait:%d";

/// The line as a step's operation, at debug level: the ms since the step
/// tick and, as `against` says, the step's limit (drv::LogArgs::kElapsedLimit)
/// or the exchange's wait (drv::LogArgs::kElapsedWait).
constexpr drv::BasicOp WaitAckLine(drv::LogArgs against)
{
    return drv::stepwait::Write(LogLevel::Debug, kWaitAckText, against);
}

/// Measured against the step's limit (without Cfg_SubjoinDelayTime): Brisa's.
inline constexpr drv::BasicOp kWaitAckLineToLimit = WaitAckLine(drv::LogArgs::kElapsedLimit);
/// Measured against the exchange's wait (AckTimeout): Corvo's.
inline constexpr drv::BasicOp kWaitAckLineToWait = WaitAckLine(drv::LogArgs::kElapsedWait);

} // namespace q2
