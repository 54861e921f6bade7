#include "drivers/shared/image/FrameLoss.h"

#include "platform/log/Log.h"

namespace drv {

const char* FrameLossText(FrameLoss cause)
{
    switch (cause) {
    case FrameLoss::kBufferFull: return "Image buffer is full";
    case FrameLoss::kCorrectionFailed: return "Correction failed";
    case FrameLoss::kNotBackInTime: return "Not back from the calibration plug-in in time";
    case FrameLoss::kNotHandedOn: return "Not handed to the calibration plug-in before its acquisition ended";
    case FrameLoss::kIncomplete: return "Image incomplete";
    }
    return "Image lost";
}

void LogLateFrameDropped(CLog* log, const char* classPrefix, uint32_t frameNumber)
{
    if (log == nullptr) return;
    log->warn("%sFrame back from the calibration plug-in after its acquisition gave it up, FrameNo:%d, dropped",
              classPrefix, static_cast<int32_t>(frameNumber));
}

void LogLateOffsetFrameDropped(CLog* log, const char* classPrefix, uint32_t frameNumber)
{
    if (log == nullptr) return;
    log->warn("%sFrame of an offset run back from the calibration plug-in after the run ended, FrameNo:%d, dropped",
              classPrefix, static_cast<int32_t>(frameNumber));
}

} // namespace drv
