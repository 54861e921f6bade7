/*
 * Turns the cause of a lost frame into its words and writes the matching log line at the level
 * that the cause calls for. LogFrameLost gets its words from FrameLossText, then picks the level
 * and decides whether a frame number belongs in the line. The other functions log frames that
 * outlived their acquisition or run, with fixed texts of their own. Nothing here keeps state, and
 * each logging function returns at once on a null log.
 */
#include "drivers/shared/image/FrameLoss.h"

#include "platform/log/Log.h"

namespace drv {

const char* FrameLossText(FrameLoss cause)
{
    // Two pairs of causes are easily confused: kBufferFull and kHeldImageRefused share one text,
    // so only the level and the frame number tell their lines apart.
    switch (cause) {
    case FrameLoss::kBufferFull: return "Image buffer is full";
    case FrameLoss::kCorrectionFailed: return "Correction failed";
    case FrameLoss::kNotBackInTime: return "Not back from the calibration plug-in in time";
    case FrameLoss::kNotHandedOn: return "Not handed to the calibration plug-in before its acquisition ended";
    case FrameLoss::kIncomplete: return "Image incomplete";
    case FrameLoss::kPreviewRefused: return "Image buffer is full, can not push prev-image.";
    case FrameLoss::kHeldImageRefused: return "Image buffer is full";
    case FrameLoss::kNoPanelBuffer: return "Image transfer aborted since no transmission buffer in panel";
    case FrameLoss::kChannelBroken: return "Image transfer aborted since image channel is break";
    case FrameLoss::kRunFailed: return "Template run failed";
    }
    // Reached only by a value that is none of the enumerators, so callers get a printable text and
    // not null.
    return "Image lost";
}

void LogFrameLost(CLog* log, const char* classPrefix, uint16_t frameNo, FrameLoss cause, int64_t droppedSoFar)
{
    if (log == nullptr) return;
    const char* text = FrameLossText(cause);
    // Causes without a frame number in their line return from here; the five that break go on to
    // the numbered warning below. A new cause needs a case in both switches, or it is logged as
    // "Image lost" with a number.
    switch (cause) {
    case FrameLoss::kPreviewRefused: log->warn("%s%s", classPrefix, text); return;
    case FrameLoss::kHeldImageRefused: log->debug("%s%s", classPrefix, text); return;
    case FrameLoss::kNoPanelBuffer:
    case FrameLoss::kChannelBroken: log->alarm("%s%s", classPrefix, text); return;
    case FrameLoss::kRunFailed: return;
    case FrameLoss::kBufferFull:
    case FrameLoss::kCorrectionFailed:
    case FrameLoss::kNotBackInTime:
    case FrameLoss::kNotHandedOn:
    case FrameLoss::kIncomplete: break;
    }
    // Zero counts as given and prints "0 dropped"; only a negative value, such as the default -1,
    // leaves the count out.
    if (droppedSoFar >= 0)
        log->warn("%s%s, FrameNo:%d, %u dropped", classPrefix, text, static_cast<int32_t>(frameNo),
                  static_cast<uint32_t>(droppedSoFar));
    else
        log->warn("%s%s, FrameNo:%d", classPrefix, text, static_cast<int32_t>(frameNo));
}

void LogLateFrameDropped(CLog* log, const char* classPrefix, uint32_t frameNumber)
{
    if (log == nullptr) return;
    log->warn("%sFrame back from the calibration plug-in after its acquisition gave it up, FrameNo:%d, dropped",
              classPrefix, static_cast<int32_t>(frameNumber));
}

void LogNotHandedOnGivenUp(CLog* log, const char* classPrefix, uint32_t frameNumber)
{
    if (log == nullptr) return;
    log->info("%sFrame of an earlier acquisition not yet handed to the calibration plug-in given up, FrameNo:%d",
              classPrefix, static_cast<int32_t>(frameNumber));
}

void LogLateOffsetFrameDropped(CLog* log, const char* classPrefix, uint32_t frameNumber)
{
    if (log == nullptr) return;
    log->warn("%sFrame of an offset run back from the calibration plug-in after the run ended, FrameNo:%d, dropped",
              classPrefix, static_cast<int32_t>(frameNumber));
}

} // namespace drv
