// FennlinkCXP: the connection plug-in for a panel behind a CoaXPress frame
// grabber. Command packets go to the panel and its answers come back through
// the command mailbox in the device's port space (CxpRegisters.h); whole
// frames come from the grabber's stream. Everything it knows of the grabber
// goes through the frame-grabber library (KYFGLib.h).
//
// Threads: the driver's threads call the IFpdConnection operations. Two
// workers of period 5 ms run from Connect to Close: RecvJob polls the
// response registers and stores each packet in the receive ring; DeliverJob
// hands the ring's packets, in place, to the driver's sink (CheckPacket,
// OnPacket). The library calls OnFrame (-> OnImage) and OnDeviceEvent
// (-> OnConnectionState) on its own threads. No lock is taken: the ring has
// one writer and one reader (RecvBuffer.h), the other shared members are
// atomics, and Close stops the workers and unregisters the callbacks before
// it releases anything they use.
//
// The class is a template on its ring so that tests can run it on a small
// one; the plug-in is FennlinkCXP, with the 94,208,000-byte ring. The object
// embeds the ring and is allocated zero-filled on the heap.
//
// Logging: "Fennlink.log" in the folder given by connection parameter 5001,
// made by Connect, at the level of parameter 7; none without 5001.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "connections/cxp/RecvBuffer.h"
#include "fpd/IFpdConnection.h"
#include "framework/workers/SimpleJob.h"
#include "platform/log/Log.h"
#include "kyfg/KYFGLib.h"

template <class Ring>
class FennlinkCXPT : public IFpdConnection {
public:
    /// The largest packet: the ring's mirror length (1472).
    static constexpr uint32_t kMaxPacket = Ring::kMirrorLength;
    /// Period of both workers.
    static constexpr uint32_t kWorkerPeriodMs = 5;
    /// Without a packet for longer than this, the workers slow down and an
    /// incomplete packet at the head of the ring is dropped.
    static constexpr uint32_t kIdleMs = 1000;
    /// The extra pause of an idle worker pass.
    static constexpr uint32_t kIdleSleepMs = 20;
    /// Stream buffers of the stream Connect makes.
    static constexpr uint32_t kConnectStreamFrames = 10;
    static constexpr int32_t kDefaultSize = 1024;

    FennlinkCXPT();
    ~FennlinkCXPT() override;
    FennlinkCXPT(const FennlinkCXPT&) = delete;
    FennlinkCXPT& operator=(const FennlinkCXPT&) = delete;

    /// The object is allocated filled with zeros, then constructed; the
    /// nothrow form gives null when the memory is not there.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;
    /// Frees the block of a nothrow new whose constructor threw.
    static void operator delete(void* p, const std::nothrow_t&) noexcept;

    // IFpdConnection
    int32_t Connect(const FpdConnParams* params, IFpdConnDataSink* sink) override;
    bool IsConnected() override;
    void Close() override;
    bool SetImageParam(int32_t width, int32_t height, int32_t reserved, int32_t frameRate) override;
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

    /// One pass of RecvJob: stores every waiting response in the ring.
    void RecvProc();
    /// One pass of DeliverJob: hands every whole packet buffered to the sink.
    void DeliverProc();
    /// Reads the waiting response into the packet scratch and tells the
    /// device it was read; the bytes read (at most kMaxPacket).
    int32_t ReadPacket();

    /// The library's frame callback (context: the object).
    static void OnFrame(void* context, KyHandle stream);
    /// The library's device-event callback (context: the object).
    static void OnDeviceEvent(void* context, const KyDeviceEvent* event);

    /// Views for tests.
    const Ring& RecvBuffer() const { return m_ring; }
    uint32_t OverflowCount() const { return m_overflowCount.load(); }

protected:
    void Log(LogLevel level, const char* fmt, ...) FPD_PRINTF_FORMAT(3, 4);
    uint32_t ReadRegister(uint64_t address);
    void WriteRegister(uint64_t address, uint32_t value);
    /// AbortAcquire without the exception guard.
    void StopAcquisition();
    int32_t DoConnect(const FpdConnParams* params, IFpdConnDataSink* sink);
    void DoClose();
    void HandleFrame(KyHandle stream);
    void HandleDeviceEvent(const KyDeviceEvent* event);

    std::atomic<int32_t> m_linkState{FpdConnState_Unknown};
    std::atomic<IFpdConnDataSink*> m_sink{nullptr};        // not owned
    std::atomic<uint32_t> m_lastRecvTick{0};
    std::atomic<std::shared_ptr<CLog>> m_log;              // made by Connect, dropped by Close
    CSimpleJobT<FennlinkCXPT> m_recvJob;
    CSimpleJobT<FennlinkCXPT> m_deliverJob;
    Ring m_ring;
    std::atomic<uint32_t> m_overflowCount{0};
    uint8_t m_scratch[kMaxPacket];                         // RecvJob only
    std::atomic<KyHandle> m_stream{kKyInvalidHandle};
    std::atomic<KyHandle> m_camera{kKyInvalidHandle};
    std::atomic<KyHandle> m_grabber{kKyInvalidHandle};
    std::atomic<uint32_t> m_grabberIndex{0};
    uint32_t m_streamKey = 0;                              // driver threads only
    std::atomic<uint8_t> m_started{0};
};

using FennlinkCXP = FennlinkCXPT<CRecvBuffer<1472, 64000>>;

extern template class FennlinkCXPT<CRecvBuffer<1472, 64000>>;
