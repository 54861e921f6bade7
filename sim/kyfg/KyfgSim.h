// The state of the frame-grabber library stand-in: one instance per process
// (Instance), behind both the library's C functions (KyfgExports.cpp) and
// the test control (KyfgSimControl.h).
//
// Threads: every member may be called from any thread. One lock guards the
// state and serialises the port calls; the callbacks run on the stand-in's
// callback thread with that lock released, so they may call the stream
// queries. Unregistering a callback waits until a call of it in flight has
// returned, unless it is called on the callback thread itself. An attached
// device model is called with the lock released and calls back into the
// stand-in under its own locks: the stand-in's lock is always the last taken.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/common/SimTaskThread.h"
#include "sim/kyfg/KyfgPortDevice.h"
#include "sim/kyfg/KyfgSimControl.h"

class CKyfgSim final : public IKyfgSimControl {
public:
    /// Status of a call on a handle that is not open, or of a null argument.
    static constexpr KyStatus kInvalidHandle = 0x3FFF;

    static CKyfgSim& Instance();

    CKyfgSim();
    ~CKyfgSim();

    // The library's functions.
    int32_t Scan();
    KyStatus DeviceInfo(int32_t index, KyDeviceInfo* info);
    KyHandle Open(int32_t index);
    KyStatus Close(KyHandle grabber);
    KyStatus UpdateCameraList(KyHandle grabber, KyHandle* cameras, int32_t* count);
    KyStatus CameraOpen(KyHandle camera, const char* reserved);
    KyStatus CameraClose(KyHandle camera);
    KyStatus SetCameraValue(const char* function, KyHandle camera, const char* name, int64_t intValue,
                            double floatValue, const char* valueName);
    KyStatus StreamCreate(KyHandle camera, KyHandle* stream, uint32_t frames, int32_t reserved);
    KyStatus StreamDelete(KyHandle stream);
    int64_t StreamGetSize(KyHandle stream);
    int32_t StreamGetFrameIndex(KyHandle stream);
    void* StreamGetPtr(KyHandle stream, int32_t frame);
    KyStatus RegisterFrameCallback(KyHandle camera, KyStreamCallback callback, void* context);
    KyStatus UnregisterFrameCallback(KyHandle camera, KyStreamCallback callback);
    KyStatus RegisterEventCallback(KyHandle grabber, KyDeviceEventCallback callback, void* context);
    KyStatus UnregisterEventCallback(KyHandle grabber, KyDeviceEventCallback callback);
    KyStatus CameraStart(KyHandle camera, KyHandle stream, uint32_t frames);
    KyStatus CameraStop(KyHandle camera);
    KyStatus WritePort(KyHandle grabber, uint32_t index, uint64_t address, const void* buffer, uint32_t* size);
    KyStatus ReadPort(KyHandle grabber, uint32_t index, uint64_t address, void* buffer, uint32_t* size);

    // IKyfgSimControl
    void Reset() override;
    void SetDevices(const std::vector<KyfgSimDevice>& devices) override;
    void SetOpenResult(KyHandle grabber) override;
    void SetCameraList(const KyfgSimCameraList& list) override;
    void SetCameraOpenStatus(KyStatus status) override;
    void SetStreamCreateStatus(KyStatus status) override;
    void SetCameraStartStatus(KyStatus status) override;
    void SetReportedSizes(int64_t writeSize, int64_t readSize) override;
    void QueueResponse(const std::vector<uint8_t>& bytes, uint32_t address) override;
    void QueueResponseOfLength(const std::vector<uint8_t>& bytes, uint32_t length, uint32_t address) override;
    void QueueAnswer(const std::vector<uint8_t>& bytes) override;
    size_t PendingResponses() const override;
    std::vector<std::vector<uint8_t>> Commands() const override;
    uint32_t Register(uint32_t address) const override;
    std::vector<KyfgCall> Calls() const override;
    std::vector<KyfgCall> CallsOf(const std::string& function) const override;
    void ClearCalls() override;
    size_t PortAccessCount() const override;
    void PushFrames(const std::vector<std::vector<uint16_t>>& frames) override;
    void StartStreaming(const std::vector<uint16_t>& frame) override;
    void StopStreaming() override;
    size_t FramesDelivered() const override;
    void RaiseDeviceEvent(uint32_t eventId) override;
    bool WaitIdle(uint32_t realTimeoutMs) override;
    bool HasFrameCallback() const override;
    bool HasDeviceEventCallback() const override;
    void AttachPanel(std::shared_ptr<ISimPanel> panel) override;
    bool CameraRunning() const override;
    KyfgSimPanelFrames PanelFrames() const override;
    double FrameCallbackCpuSeconds() const override;

private:
    /// The stand-in's side of an attached device model. Any thread.
    class PanelLink final : public ISimPanelLink {
    public:
        explicit PanelLink(CKyfgSim& sim) : m_sim(sim) {}
        virtual ~PanelLink() = default;
        PanelLink(const PanelLink&) = delete;
        PanelLink& operator=(const PanelLink&) = delete;
        void Push(const uint8_t* data, size_t length) override { m_sim.PanelPush(data, length); }
        void PushImage(const uint16_t* pixels, size_t pixelCount) override { m_sim.PanelPushImage(pixels, pixelCount); }
        void ReportConnectionState(int32_t state) override;
        void ReportCommandChannel(bool /*connected*/) override {}

    private:
        CKyfgSim& m_sim;
    };

    using Buffer = std::shared_ptr<std::vector<uint8_t>>;

    struct Stream {
        KyHandle camera = kKyInvalidHandle;
        std::vector<Buffer> buffers;
        int32_t current = -1;
        int64_t size = 0;
    };

    struct Settings {
        std::vector<KyfgSimDevice> devices;
        KyHandle openResult = 0x100;
        KyfgSimCameraList cameraList;
        KyStatus cameraOpenStatus = kKyStatusOk;
        KyStatus streamCreateStatus = kKyStatusOk;
        KyStatus cameraStartStatus = kKyStatusOk;
        int64_t reportedWriteSize = kSizeAsAsked;
        int64_t reportedReadSize = kSizeAsAsked;
    };

    void Record(KyfgCall call);
    void ResetLocked();
    /// Detaches the attached device model, if any (OnClose without the lock).
    void DetachPanel();
    void PanelPush(const uint8_t* data, size_t length);
    void PanelPushImage(const uint16_t* pixels, size_t pixelCount);
    /// The camera's newest stream, moved on to its next buffer; null when
    /// the camera has none. Lock held.
    Stream* NextStreamBufferLocked(KyHandle& handle);
    /// Calls the frame callback taken under the lock, then counts the frame.
    void CallFrameCallback(KyStreamCallback callback, void* context, KyHandle stream, bool fromPanel);
    void DeliverFrame(const std::vector<uint16_t>& frame);
    void DeliverPanelFrame(Buffer frame);
    /// Keeps a buffer nobody else holds for the next panel frame. Lock held.
    void RecycleLocked(Buffer buffer);
    void StreamOnce();
    void DeliverEvent(uint32_t eventId);
    static uint32_t Reported(int64_t setting, uint32_t asked);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;

    Settings m_settings;
    CKyfgPortDevice m_device;
    // A deque: a growing log never moves its records, which the library's
    // callers (the driver's threads) would otherwise pay for now and then.
    std::deque<KyfgCall> m_calls;
    size_t m_portAccesses = 0;
    std::set<KyHandle> m_openGrabbers;
    std::set<KyHandle> m_openCameras;
    std::map<KyHandle, Stream> m_streams;
    KyHandle m_nextStream = 0x300;

    KyStreamCallback m_frameCallback = nullptr;
    void* m_frameContext = nullptr;
    KyHandle m_frameCamera = kKyInvalidHandle;
    KyDeviceEventCallback m_eventCallback = nullptr;
    void* m_eventContext = nullptr;
    KyHandle m_eventGrabber = kKyInvalidHandle;
    bool m_frameInFlight = false;
    bool m_eventInFlight = false;
    size_t m_framesDelivered = 0;
    std::atomic<int64_t> m_frameCallbackNanos{0};

    bool m_streaming = false;
    std::vector<uint16_t> m_streamFrame;

    std::shared_ptr<ISimPanel> m_panel;
    PanelLink m_panelLink{*this};
    bool m_cameraRunning = false;
    KyfgSimPanelFrames m_panelFrames;
    static constexpr size_t kMaxSpareBuffers = 16;
    std::vector<Buffer> m_spareBuffers;

    // Last member: stopped first, before the state its tasks use goes.
    CSimTaskThread m_callbackThread;
};
