// Why a frame of an acquisition is lost, as the lost frame's log line names
// it. Every driver reports a lost frame the same way (its ReportFrameLost):
// one warning "<class prefix><cause>, FrameNo:<n>" and Evt_ImageAbandoned
// with the frame number, whose catalogue text stays the same whatever the
// cause. Constant data; any thread.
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
};

/// The cause's words in the log line, without the class prefix and the frame
/// number ("Image buffer is full").
const char* FrameLossText(FrameLoss cause);

/// The log line of a frame the plug-in gave back after its acquisition's end
/// had given it up (and reported it lost): "<class prefix>Frame back from
/// the calibration plug-in after its acquisition gave it up, FrameNo:<n>,
/// dropped". Nothing with a null `log`.
void LogLateFrameDropped(CLog* log, const char* classPrefix, uint32_t frameNumber);

/// The log line of an offset run's dark frame the plug-in gave back after
/// the run ended: "<class prefix>Frame of an offset run back from the
/// calibration plug-in after the run ended, FrameNo:<n>, dropped". Nothing
/// with a null `log`.
void LogLateOffsetFrameDropped(CLog* log, const char* classPrefix, uint32_t frameNumber);

} // namespace drv
