// The plug point of the panel simulators inside SimConnection.so. A protocol
// simulator implements ISimPanel and registers a factory under the name of
// its kind on the bench (sim/connection/SimPanelRegistry.h). A simulated
// panel is a device: one object per device, made the first time a
// connection (or a test) reaches its address and kept, with its state, while
// the library stays loaded, as a panel keeps its configuration while hosts
// connect, disconnect and come back.
//
// Addresses: a connection reaches a device by the text of its connection
// parameter Cfg_USBConnStr, as a real link reaches a device by its connection
// string: "<kind>" (the device of that kind at the default place, e.g. "q2")
// or "<kind>:<unit>" (another device of the kind, e.g. "q2:left"; any unit
// text). Two connections on two addresses reach two devices; a connection
// that comes back on an address finds that device as it was left. An empty
// text reaches no device: the test then scripts every answer through
// ISimConnectionControl.
//
// A device sees every byte its connection's sends take and answers through
// the link, whose reports reach the driver's sink in order on the
// connection's receive thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fpd/FpdConnParams.h"

/// The three ways out of the driver.
enum class SimChannel : int32_t {
    Command = 0,   ///< IFpdConnection::Send
    Broadcast = 1, ///< IFpdConnection::Broadcast
    Image = 2,     ///< IFpdConnection::SendImageChannel
};

/// What the panel side can do to the driver. Every call only queues: the
/// sink is called later on the receive thread, in the order of the calls.
/// Any thread.
class ISimPanelLink {
public:
    /// Bytes from the panel, in any cuts: the receive thread buffers them and
    /// hands the sink whole packets as its CheckPacket cuts them.
    virtual void Push(const uint8_t* data, size_t length) = 0;
    /// A whole frame-grabber frame (IFpdConnDataSink::OnImage, 2 bytes per pixel).
    virtual void PushImage(const uint16_t* pixels, size_t pixelCount) = 0;
    /// IFpdConnDataSink::OnConnectionState(state, 0), the link left as it is.
    virtual void ReportConnectionState(int32_t state) = 0;
    /// IFpdConnDataSink::OnCommandChannelState(connected, 0).
    virtual void ReportCommandChannel(bool connected) = 0;

protected:
    ~ISimPanelLink() = default;
};

/// A simulated panel (one device) behind SimConnection objects. The calls of
/// one connection come between its OnConnect and its OnClose; connections of
/// other threads may call at the same time: the device guards its own state.
class ISimPanel {
public:
    virtual ~ISimPanel() = default;
    /// A driver connects through `link`; `params` is valid during the call
    /// only. A nonzero result refuses the connect with that code (OnClose of
    /// the link follows). Driver's thread.
    virtual int32_t OnConnect(ISimPanelLink& /*link*/, const FpdConnParams& /*params*/) { return 0; }
    /// The bytes that one send call of the driver took (a partial send gives
    /// a part of a frame). Called on the driver's sending thread, which may
    /// be the receive thread itself (a send from inside a sink callback), and
    /// from several threads at once.
    virtual void OnReceive(ISimPanelLink& link, SimChannel channel, const uint8_t* data, size_t length,
                           uint8_t flag) = 0;
    /// The connection of `link` closed; no further call of it follows.
    virtual void OnClose(ISimPanelLink& /*link*/) {}
};
