// Why a frame of an acquisition is lost, as the lost frame's log line names
// it. Every driver reports a lost frame the same way (its ReportFrameLost):
// the cause's log line (LogFrameLost; most causes one warning
// "<class prefix><cause>, FrameNo:<n>") and Evt_ImageAbandoned with the
// frame number (0 when the frame has none), whose catalogue text stays the
// same whatever the cause. Constant data; any thread.
#pragma once

#include <cstdint>

class CLog;

namespace drv {

enum class FrameLoss : uint8_t {
    /// The client's image output refused the image, or the driver's frame
    /// buffers had no room for the frame.
    kBufferFull,
    /// The calibration plug-in could not correct it.
    kCorrectionFailed,
    /// Still in the calibration plug-in when its acquisition's end had
    /// waited as long as it waits (kCorrectionSettleMs).
    kNotBackInTime,
    /// Still waiting to be handed to the calibration plug-in when its
    /// acquisition's end gave up (behind a frame the plug-in held).
    kNotHandedOn,
    /// Packets of it were missing when it was given up.
    kIncomplete,
    /// The client's image output refused a preview.
    kPreviewRefused,
    /// The client's image output refused the template image a run held
    /// until its end.
    kHeldImageRefused,
    /// The panel announced an image and then had no buffer to send it from
    /// (no frame number).
    kNoPanelBuffer,
    /// The image channel broke during the transfer (no frame number).
    kChannelBroken,
    /// A template run failed: the frame it waited for is not delivered (no
    /// frame number; the failed task says why, so no line of its own).
    kRunFailed,
};

/// The cause's words in the log line, without the class prefix and the frame
/// number ("Image buffer is full").
const char* FrameLossText(FrameLoss cause);

/// The log line of a frame lost for `cause`, on `log` with the driver's
/// class prefix: the five causes of an acquisition's frame warn
/// "<class prefix><cause>, FrameNo:<n>" (with ", <k> dropped" when
/// `droppedSoFar` is given); a refused preview warns and a refused held
/// image logs at debug level without the number; an aborted transfer is an
/// alarm without it; a failed run writes nothing. Nothing with a null `log`.
void LogFrameLost(CLog* log, const char* classPrefix, uint16_t frameNo, FrameLoss cause,
                  int64_t droppedSoFar = -1);

/// The log line of a frame the plug-in gave back after its acquisition's end
/// had given it up (and reported it lost): "<class prefix>Frame back from
/// the calibration plug-in after its acquisition gave it up, FrameNo:<n>,
/// dropped". Nothing with a null `log`.
void LogLateFrameDropped(CLog* log, const char* classPrefix, uint32_t frameNumber);

/// The log line of a frame that was still waiting to be handed to the
/// calibration plug-in when its acquisition, whose task had ended, was given
/// up: "<class prefix>Frame of an earlier acquisition not yet handed to the
/// calibration plug-in given up, FrameNo:<n>". Logged, not reported: nothing
/// of a task reaches the client after its end. Nothing with a null `log`.
void LogNotHandedOnGivenUp(CLog* log, const char* classPrefix, uint32_t frameNumber);

/// The log line of an offset run's dark frame the plug-in gave back after
/// the run ended: "<class prefix>Frame of an offset run back from the
/// calibration plug-in after the run ended, FrameNo:<n>, dropped". Nothing
/// with a null `log`.
void LogLateOffsetFrameDropped(CLog* log, const char* classPrefix, uint32_t frameNumber);

} // namespace drv
