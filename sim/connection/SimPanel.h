// The plug point of the panel simulators inside SimConnection.so. A protocol
// simulator implements ISimPanel and registers a factory under a name; a
// connection selects it at Connect by the text of the connection parameter
// Cfg_USBConnStr. An empty text selects none: the test
// then scripts every answer through ISimConnectionControl.
//
// A simulator is created at each Connect that selects it and deleted after
// Close. It sees every byte the driver's sends take and answers through the
// link, whose reports reach the driver's sink in order on the connection's
// receive thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "catalogue/CatalogueIds.h"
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

/// A simulated panel behind a SimConnection.
class ISimPanel {
public:
    virtual ~ISimPanel() = default;
    /// The driver connects; `params` is valid during the call only. A
    /// nonzero result refuses the connect with that code. Driver's thread.
    virtual int32_t OnConnect(ISimPanelLink& /*link*/, const FpdConnParams& /*params*/) { return 0; }
    /// The bytes that one send call of the driver took (a partial send gives
    /// a part of a frame). Called on the driver's sending thread, which may
    /// be the receive thread itself (a send from inside a sink callback), and
    /// from several threads at once: the simulator guards its own state.
    virtual void OnReceive(ISimPanelLink& link, SimChannel channel, const uint8_t* data, size_t length,
                           uint8_t flag) = 0;
    /// The driver closed the link; no further call follows.
    virtual void OnClose() {}
};

using SimPanelFactory = std::unique_ptr<ISimPanel> (*)();

/// Registers a simulator when SimConnection.so is loaded, as a static object
/// of the simulator's source:
///   static const SimPanelRegistration kQ2("q2", [] { return std::unique_ptr<ISimPanel>(new CSimQ2Panel); });
/// A name registered twice keeps its first factory.
class SimPanelRegistration {
public:
    SimPanelRegistration(const char* name, SimPanelFactory factory);
};

/// A new simulator of the registered name, or null when there is none.
std::unique_ptr<ISimPanel> CreateSimPanel(const std::string& name);
