// Test-only control of a SimConnection object: scripts what the "panel" does
// and shows what the driver did. Not part of the plug-in contract; only
// tests include this header.
//
// Reaching it: SimConnection.so exports the C functions SimConnectionControl
// (by the connection object, or the newest one) and SimConnectionControlOf
// (by the address of the simulated device it is linked to, the text of its
// Cfg_USBConnStr: how a test holding two detectors tells their connections
// apart). A test looks them up in the library it loaded
// (CConnectionLoader::Library(), or a sysutil::sysdll of its own on
// "SimConnection.so": a library that a driver of the same process loaded
// from the same folder is the same loaded instance, with the same objects).
// The control pointer is valid while its connection object lives.
//
// Any thread. The sink calls that the control causes run on the
// connection's receive thread, never on the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fpd/FpdAttrValue.h"
#include "fpd/IFpdConnection.h"
#include "sim/common/SimPanel.h"

/// One call of Send, Broadcast or SendImageChannel.
struct SimSentRecord {
    SimChannel channel = SimChannel::Command;
    uint8_t flag = 0;                ///< the flag of Send; 0 for the others
    int32_t offered = 0;             ///< the length the driver offered
    int32_t result = 0;              ///< what the call returned
    std::vector<uint8_t> bytes;      ///< the bytes the call took
};

/// Counters and last values of the other operations.
struct SimConnectionStats {
    int32_t connectCalls = 0;
    int32_t closeCalls = 0;
    int32_t startAcquireCalls = 0;
    int32_t lastAcquireMode = 0;
    int32_t abortAcquireCalls = 0;
    int32_t resetRecvBufferCalls = 0;
    int32_t logLevel = 0;
    /// Buffers dropped because CheckPacket refused their bytes.
    int32_t discardedBuffers = 0;
};

class ISimConnectionControl : public ISimPanelLink {
public:
    /// Queues an answer on `channel`: it is pushed to the sink after the next
    /// call on that channel that takes every byte it was offered (the call
    /// that completes the driver's frame).
    virtual void QueueAnswer(SimChannel channel, const uint8_t* data, size_t length) = 0;
    /// The next `calls` calls on `channel` (every further call when `calls`
    /// is negative) return `result`: a result of 0 or more takes at most that
    /// many bytes, a negative one takes none and is returned as it is.
    /// Scripts run in the order they were given; unscripted calls take all.
    virtual void ScriptSends(SimChannel channel, int32_t result, int32_t calls) = 0;
    /// The next Connect calls return `code` (0: connect normally) and leave
    /// the object closed.
    virtual void SetConnectResult(int32_t code) = 0;
    /// What HasAcquireControl answers (false at creation).
    virtual void SetAcquireControl(bool hasControl) = 0;
    /// The link breaks: GetState gives 1, IsConnected false, sends take
    /// nothing, and the sink gets OnConnectionState(1, 0).
    virtual void BreakLink() = 0;
    /// A broken link comes back: state 4, and OnConnectionState(4, 0).
    virtual void RestoreLink() = 0;

    /// Every send call since creation or ClearSent, in order.
    virtual std::vector<SimSentRecord> Sent() const = 0;
    virtual void ClearSent() = 0;
    virtual SimConnectionStats Stats() const = 0;
    /// The entries of the last Connect's parameters (copied).
    virtual std::vector<FpdAttrEntry> ConnectParams() const = 0;
    /// The device the connection is linked to (from a Connect that reached
    /// one until Close), or null.
    virtual ISimPanel* Panel() const = 0;
    /// The address (Cfg_USBConnStr) of that device; empty while none.
    virtual std::string PanelAddress() const = 0;
    /// True once everything queued for the sink so far has been delivered,
    /// waiting up to `realTimeoutMs` milliseconds of real time.
    virtual bool WaitDelivered(uint32_t realTimeoutMs) = 0;

protected:
    ~ISimConnectionControl() = default;
};

extern "C" {
/// The control of `connection` when it is a live SimConnection object of
/// this library, else null; with null, the control of the newest live one.
typedef ISimConnectionControl* (*SimConnectionControlFn)(IFpdConnection* connection);
/// The control of the newest live connection linked to the simulated device
/// at `address` (its Cfg_USBConnStr, see SimPanel.h), or null.
typedef ISimConnectionControl* (*SimConnectionControlOfFn)(const char* address);
/// CPU seconds used so far by every receive thread of SimConnection.so, those
/// of closed and destroyed connections included. Each such thread does
/// little but call the driver's receive sink, so its time is the time the
/// driver took to take in what the panel sent.
typedef double (*SimConnectionReceiveCpuSecondsFn)();
}

/// Names of the test-only control exports of SimConnection.so.
constexpr const char* kSimConnectionControlExport = "SimConnectionControl";
constexpr const char* kSimConnectionControlOfExport = "SimConnectionControlOf";
constexpr const char* kSimConnectionReceiveCpuSecondsExport = "SimConnectionReceiveCpuSeconds";
