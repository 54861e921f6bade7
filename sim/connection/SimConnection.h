// SimConnection: a connection plug-in without a network, for tests. What the
// driver sends is recorded (and handed to the selected panel simulator);
// what the "panel" sends is pushed by the simulator or the test and reaches
// the driver's sink on the connection's own receive thread, cut into packets
// with the sink's CheckPacket as a real link cuts its byte stream.
//
// Threads: the IFpdConnection operations come from the driver's threads (a
// send also from inside a sink callback); the sink is called only on the
// receive thread, with no lock of this object held, from Connect until
// Close returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fpd/FpdResult.h"
#include "fpd/IFpdConnection.h"
#include "sim/common/SimTaskThread.h"
#include "sim/connection/SimConnectionControl.h"

class CSimConnection final : public IFpdConnection, public ISimConnectionControl {
public:
    /// The most parameter entries Connect accepts.
    static constexpr int32_t kMaxParams = 4096;
    /// Real-time bound of WaitDelivered calls made by the object itself.
    static constexpr uint32_t kDrainMs = 10000;

    CSimConnection();
    ~CSimConnection() override;

    // IFpdConnection
    int32_t Connect(const FpdConnParams* params, IFpdConnDataSink* sink) override;
    bool IsConnected() override;
    void Close() override;
    bool SetImageParam(int32_t width, int32_t height, int32_t reserved, int32_t framesPerSecond) override;
    bool HasAcquireControl() override;
    int32_t GetState() override;
    bool StartAcquire(int32_t mode) override;
    void AbortAcquire() override;
    int32_t Send(const uint8_t* data, uint16_t length, uint8_t flag) override;
    int32_t Broadcast(const uint8_t* data, uint16_t length) override;
    int32_t SendImageChannel(const uint8_t* data, uint16_t length) override;
    int32_t ResetRecvBuffer() override;
    int32_t SetLogLevel(int32_t level) override;
    int32_t Scan(FpdScanEntry* entries, int32_t* count) override;

    // ISimPanelLink
    void Push(const uint8_t* data, size_t length) override;
    void PushImage(const uint16_t* pixels, size_t pixelCount) override;
    void ReportConnectionState(int32_t state) override;
    void ReportCommandChannel(bool connected) override;

    // ISimConnectionControl
    void QueueAnswer(SimChannel channel, const uint8_t* data, size_t length) override;
    void ScriptSends(SimChannel channel, int32_t result, int32_t calls) override;
    void SetConnectResult(int32_t code) override;
    void SetAcquireControl(bool hasControl) override;
    void BreakLink() override;
    void RestoreLink() override;
    std::vector<SimSentRecord> Sent() const override;
    void ClearSent() override;
    SimConnectionStats Stats() const override;
    std::vector<FpdAttrEntry> ConnectParams() const override;
    ISimPanel* Panel() const override;
    std::string PanelAddress() const override;
    bool WaitDelivered(uint32_t realTimeoutMs) override;

    /// The live object whose IFpdConnection is `connection` (null: the
    /// newest live object), or null.
    static CSimConnection* Find(IFpdConnection* connection);
    /// CPU seconds of every receive thread of this library so far, the ended
    /// ones included: the time the drivers' receive callbacks took.
    static double ReceiveCpuSeconds();
    /// The newest live object linked to the device at `address`, or null.
    static CSimConnection* FindLinkedTo(const std::string& address);

private:
    void StopReceiver();
    struct SendScript {
        int32_t result;
        int32_t calls; // negative: for ever
    };
    static constexpr size_t kChannels = 3;

    int32_t Transfer(SimChannel channel, const uint8_t* data, uint16_t length, uint8_t flag);
    void CloseLink(bool countCall);
    /// Queues a sink call for the current link; it is dropped when the link
    /// is closed or reopened before it runs.
    void PostEvent(std::function<void(IFpdConnDataSink&)> call);
    void PostBytes(std::vector<uint8_t> bytes);
    /// Receive thread: appends the bytes and hands out every whole packet.
    void DeliverBytes(const std::vector<uint8_t>& bytes, uint32_t rxEpoch);

    mutable std::mutex m_mutex;
    IFpdConnDataSink* m_sink = nullptr;
    int32_t m_state = FpdConnState_Unknown;
    std::shared_ptr<ISimPanel> m_panel; // the device reached, while linked
    std::string m_panelAddress;
    std::deque<std::vector<uint8_t>> m_answers[kChannels];
    std::deque<SendScript> m_scripts[kChannels];
    std::vector<SimSentRecord> m_sent;
    SimConnectionStats m_stats;
    std::vector<FpdAttrEntry> m_params;
    int32_t m_connectResult = 0;
    bool m_acquireControl = false;

    // Advanced by Connect and Close (m_linkEpoch) and also by ResetRecvBuffer
    // (m_rxEpoch): queued work of an older epoch is dropped.
    std::atomic<uint32_t> m_linkEpoch{0};
    std::atomic<uint32_t> m_rxEpoch{0};

    // Receive thread only.
    std::vector<uint8_t> m_rxBuffer;
    uint32_t m_bufferEpoch = 0;

    // Last member: stopped first, before anything its tasks use goes.
    CSimTaskThread m_receiver;
};
