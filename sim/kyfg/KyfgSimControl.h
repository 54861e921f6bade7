// Test-only control of the frame-grabber library stand-in (libKYFGLib.so):
// sets up the devices and the outcome of each library call, runs a device
// behind the port calls, records every call, and pushes frames and device
// events. Not part of the library's interface; only tests include it.
//
// Reaching it: libKYFGLib.so exports the C function KyfgSimControl, which
// returns the one control of the loaded library (the library is one instance
// per process, shared by FennlinkCXP.so and a test that links it).
//
// Any thread. Frames and device events are delivered on the stand-in's own
// callback thread, one at a time, in the order they were pushed.
//
// A device model (a panel simulator, sim/common/SimPanel.h) can sit
// behind the mailbox instead of scripted responses: see AttachPanel.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kyfg/KYFGLib.h"
#include "sim/common/SimPanel.h"

/// One device of the scan.
struct KyfgSimDevice {
    KyDeviceInfo info{};             ///< what KY_DeviceInfo fills in
    KyStatus status = kKyStatusOk;   ///< what KY_DeviceInfo returns
};

/// A usable device with `name` (cut at 256 bytes, no terminator then).
inline KyfgSimDevice MakeKyfgSimDevice(const std::string& name, uint8_t flag = 0)
{
    KyfgSimDevice device;
    std::memcpy(device.info.name, name.data(), std::min(name.size(), sizeof device.info.name));
    device.info.flag = flag;
    return device;
}

/// One call of a library function, with its arguments as numbers in the
/// order of the signature (handles, indexes, sizes, addresses; pointers as
/// their address; a double as its value truncated), its text arguments, the
/// bytes it wrote to the device, and its result (status, handle, count, a
/// pointer's address; for the two port calls the size reported back).
struct KyfgCall {
    std::string function;
    std::vector<int64_t> args;
    std::vector<std::string> texts;
    std::vector<uint8_t> bytes;
    int64_t result = 0;
    double value = 0;                ///< the double argument of SetCameraValueFloat
};

/// Outcome of KYFG_UpdateCameraList.
struct KyfgSimCameraList {
    KyStatus status = kKyStatusOk;
    int32_t count = 1;               ///< the count reported back
    KyHandle camera = 0x200;         ///< the handle written when count >= 1
};

/// What became of the frames an attached device model offered (PushImage).
struct KyfgSimPanelFrames {
    size_t offered = 0;
    size_t delivered = 0;          ///< handed to the frame callback
    size_t droppedStopped = 0;     ///< the camera was not running
    size_t droppedNoCallback = 0;  ///< running, but no frame callback held
};

class IKyfgSimControl {
public:
    /// The register addresses of the device's command mailbox.
    static constexpr uint32_t kRegCmdStart = 0x8000;
    static constexpr uint32_t kRegCmdAddr = 0x8004;
    static constexpr uint32_t kRegCmdLen = 0x8008;
    static constexpr uint32_t kRegRspReady = 0x800C;
    static constexpr uint32_t kRegRspAddr = 0x8010;
    static constexpr uint32_t kRegRspLen = 0x8014;
    static constexpr uint32_t kCmdWindow = 0x8100;
    static constexpr uint32_t kWindowSize = 1472;
    /// Where responses sit unless a test gives another address.
    static constexpr uint32_t kDefaultResponseAddress = 0x10000;
    /// "Report the size that was asked" (see SetReportedSizes).
    static constexpr int64_t kSizeAsAsked = -1;

    /// Back to the start: one usable device "Sim CoaXPress grabber", every
    /// call succeeding (grabber 0x100, camera 0x200, streams from 0x300),
    /// no callbacks, no responses, an empty call log. Stops a running frame
    /// stream and waits for the callback thread to be idle first.
    virtual void Reset() = 0;

    // --- Set-up -----------------------------------------------------------
    virtual void SetDevices(const std::vector<KyfgSimDevice>& devices) = 0;
    /// What KYFG_Open returns for a device that exists (kKyInvalidHandle:
    /// the open fails). An index without a device always gives -1.
    virtual void SetOpenResult(KyHandle grabber) = 0;
    virtual void SetCameraList(const KyfgSimCameraList& list) = 0;
    virtual void SetCameraOpenStatus(KyStatus status) = 0;
    virtual void SetStreamCreateStatus(KyStatus status) = 0;
    virtual void SetCameraStartStatus(KyStatus status) = 0;
    /// The sizes that block writes and reads outside the six registers
    /// report back (kSizeAsAsked: the size asked; any other value, also
    /// one above the size asked, is reported as it is, cut to 32 bits).
    virtual void SetReportedSizes(int64_t writeSize, int64_t readSize) = 0;

    // --- The device behind the port calls ----------------------------------
    /// Makes a response wait at `address`: RegRspReady reads 1, RegRspAddr
    /// and RegRspLen the head's address and length, reads there give its
    /// bytes; writing RegRspReady 0 drops the head. Any length, 0 included.
    virtual void QueueResponse(const std::vector<uint8_t>& bytes,
                               uint32_t address = kDefaultResponseAddress) = 0;
    /// As QueueResponse, but RegRspLen reads `length` whatever the bytes
    /// hold (reads past the bytes give 0): a device that announces more, or
    /// less, than it has.
    virtual void QueueResponseOfLength(const std::vector<uint8_t>& bytes, uint32_t length,
                                       uint32_t address = kDefaultResponseAddress) = 0;
    /// As QueueResponse, but the response appears only when the next
    /// command is started (RegCmdStart 1), in the order queued.
    virtual void QueueAnswer(const std::vector<uint8_t>& bytes) = 0;
    /// Responses waiting now (not counting queued answers).
    virtual size_t PendingResponses() const = 0;
    /// The commands started so far: the first RegCmdLen bytes of the window
    /// (at most its 1472) each time RegCmdStart was written 1.
    virtual std::vector<std::vector<uint8_t>> Commands() const = 0;
    /// The value a register holds (what the host wrote last; RegRspReady,
    /// RegRspAddr and RegRspLen as a read would see them).
    virtual uint32_t Register(uint32_t address) const = 0;

    // --- Calls ----------------------------------------------------------
    virtual std::vector<KyfgCall> Calls() const = 0;
    /// The calls of one function, in order.
    virtual std::vector<KyfgCall> CallsOf(const std::string& function) const = 0;
    /// Forgets the calls and the commands started so far (a long run, a
    /// fuzzer's, keeps them bounded this way).
    virtual void ClearCalls() = 0;
    /// Port accesses (KYFG_ReadPortBlock and KYFG_WritePortBlock) so far.
    virtual size_t PortAccessCount() const = 0;

    // --- Callbacks --------------------------------------------------------
    /// Fills the next buffer of the registered camera's stream with each
    /// frame in turn and calls the frame callback for it (nothing is called
    /// while no callback is registered; the frame is then dropped).
    virtual void PushFrames(const std::vector<std::vector<uint16_t>>& frames) = 0;
    /// Delivers `frame` again and again until StopStreaming or Reset.
    virtual void StartStreaming(const std::vector<uint16_t>& frame) = 0;
    virtual void StopStreaming() = 0;
    /// Frames handed to the frame callback so far.
    virtual size_t FramesDelivered() const = 0;
    /// Calls the registered device-event callback with `eventId`.
    virtual void RaiseDeviceEvent(uint32_t eventId) = 0;
    /// True once everything pushed so far has been delivered (or dropped),
    /// waiting up to `realTimeoutMs` ms of real time. False while streaming.
    virtual bool WaitIdle(uint32_t realTimeoutMs) = 0;
    /// True while a frame callback and a device-event callback are held.
    virtual bool HasFrameCallback() const = 0;
    virtual bool HasDeviceEventCallback() const = 0;

    // --- A device model behind the mailbox --------------------------------
    /// Attaches `panel` (OnConnect with no parameters; a panel attached
    /// before is closed first, null only detaches). From then on every
    /// command the host starts (RegCmdStart 1: the first RegCmdLen bytes of
    /// the window) is handed to its OnReceive on the command channel, on the
    /// host's thread, with no lock of the stand-in held. The panel answers
    /// through the stand-in's ISimPanelLink: Push queues responses as
    /// QueueResponse does, at most kWindowSize bytes each (a push that fits
    /// is one response, a longer one is cut); PushImage offers a frame to the
    /// camera's stream, delivered on the callback thread only while the
    /// camera runs (else dropped and counted, see PanelFrames);
    /// ReportConnectionState(1) raises device event 1, other states and
    /// ReportCommandChannel have no counterpart on this link. The stand-in
    /// holds the panel until it is replaced, detached or Reset (OnClose).
    virtual void AttachPanel(std::shared_ptr<ISimPanel> panel) = 0;
    /// True from a successful KYFG_CameraStart to KYFG_CameraStop or
    /// KYFG_CameraClose.
    virtual bool CameraRunning() const = 0;
    virtual KyfgSimPanelFrames PanelFrames() const = 0;
    /// Thread CPU seconds the callback thread spent so far in the frame
    /// callbacks it called: the time the grabber's user (the connection
    /// plug-in and its driver) took to take the frames in.
    virtual double FrameCallbackCpuSeconds() const = 0;

protected:
    ~IKyfgSimControl() = default;
};

extern "C" {
/// The control of the stand-in library loaded in this process.
KYFG_API IKyfgSimControl* KyfgSimControl();
}
