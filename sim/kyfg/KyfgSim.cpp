/*
 * Imitates a frame-grabber library in memory, so that code written against its functions can run
 * and be checked without a board. Library calls validate their handles against the sets of open
 * grabbers, cameras and streams, return what the control half has configured, and are logged in
 * m_calls. Frames and device events travel as tasks to one callback thread, which copies the
 * registered callback under m_mutex, releases the lock and then makes the call. A panel model can
 * be attached: it receives the commands written to the port and pushes back responses and images.
 * A caller opens a grabber, then a camera, then creates a stream and registers a callback; panel
 * images also need CameraStart.
 */
#include "sim/kyfg/KyfgSim.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <boost/thread/thread.hpp>

#include "fpd/IFpdConnDataSink.h"
#include "sim/common/SimThreadCpu.h"

namespace {

constexpr uint32_t kResetWaitMs = 10000;
/// Real-time pause between two frames of a continuous stream.
constexpr int kStreamIntervalMs = 1;

// Pointers are logged as integers so that a test can compare them with its own; a null pointer is
// logged as 0.
int64_t AddressOf(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }

// Building a std::string from a null pointer is undefined, so null becomes an empty text.
std::string TextOf(const char* text) { return text == nullptr ? std::string() : std::string(text); }

} // namespace

CKyfgSim& CKyfgSim::Instance()
{
    // Built on the first call, which C++ makes safe against several threads arriving at once, and
    // destroyed at process exit.
    static CKyfgSim instance;
    return instance;
}

CKyfgSim::CKyfgSim()
{
    // The lock is not needed yet: the callback thread starts only on the next line, after the
    // state it reads has been set.
    ResetLocked();
    m_callbackThread.Start();
}

CKyfgSim::~CKyfgSim()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Without this a running StreamOnce would go on posting itself while the thread is being
        // stopped.
        m_streaming = false;
    }
    // Called with the lock released, because the tasks still running need m_mutex to finish.
    m_callbackThread.Stop();
    DetachPanel();
}

void CKyfgSim::Record(KyfgCall call) { m_calls.push_back(std::move(call)); }

// Chooses the byte count a port call claims to have moved. kSizeAsAsked echoes the request;
// another setting is cut to 32 bits and returned whatever was asked, which lets a test imitate a
// short transfer. Register addresses bypass this and report the asked size.
uint32_t CKyfgSim::Reported(int64_t setting, uint32_t asked)
{
    return setting == kSizeAsAsked ? asked : static_cast<uint32_t>(setting);
}

// ---------------------------------------------------------------------------
// The library's functions

int32_t CKyfgSim::Scan()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto n = static_cast<int32_t>(m_settings.devices.size());
    // The fields of a record are the function name, the integer arguments, the texts, the bytes
    // and last the result.
    Record({"KYFG_Scan", {}, {}, {}, n});
    return n;
}

KyStatus CKyfgSim::DeviceInfo(int32_t index, KyDeviceInfo* info)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    KyStatus status = kInvalidHandle;
    // The index is checked for a negative value before the cast to size_t, which would turn -1
    // into a huge number. The info is filled in even when the device's configured status is a
    // failure.
    if (info != nullptr && index >= 0 && static_cast<size_t>(index) < m_settings.devices.size()) {
        *info = m_settings.devices[static_cast<size_t>(index)].info;
        status = m_settings.devices[static_cast<size_t>(index)].status;
    }
    Record({"KY_DeviceInfo", {index}, {}, {}, status});
    return status;
}

KyHandle CKyfgSim::Open(int32_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    KyHandle grabber = kKyInvalidHandle;
    // Every valid index gives the same configured handle. As m_openGrabbers is a set, opening
    // twice leaves one entry, and a single Close removes it.
    if (index >= 0 && static_cast<size_t>(index) < m_settings.devices.size()) grabber = m_settings.openResult;
    if (grabber != kKyInvalidHandle) m_openGrabbers.insert(grabber);
    Record({"KYFG_Open", {index}, {}, {}, static_cast<int64_t>(grabber)});
    return grabber;
}

KyStatus CKyfgSim::Close(KyHandle grabber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // erase returns the number of entries removed, so a second Close of the same handle gets
    // kInvalidHandle.
    const KyStatus status = m_openGrabbers.erase(grabber) > 0 ? kKyStatusOk : kInvalidHandle;
    Record({"KYFG_Close", {grabber}, {}, {}, status});
    return status;
}

KyStatus CKyfgSim::UpdateCameraList(KyHandle grabber, KyHandle* cameras, int32_t* count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    KyStatus status = kInvalidHandle;
    // count works both ways: it brings in the room in the cameras array and takes back the
    // configured number of cameras. The value brought in is kept here for the log before it is
    // overwritten.
    const int32_t asked = count == nullptr ? 0 : *count;
    if (count != nullptr && m_openGrabbers.count(grabber) > 0) {
        const KyfgSimCameraList& list = m_settings.cameraList;
        // Only the first slot is ever filled, even if the configured count is larger. A null array
        // or no room still yields the count.
        if (cameras != nullptr && asked >= 1 && list.count >= 1) cameras[0] = list.camera;
        *count = list.count;
        status = list.status;
    }
    Record({"KYFG_UpdateCameraList", {grabber, AddressOf(cameras), asked}, {}, {}, status});
    return status;
}

KyStatus CKyfgSim::CameraOpen(KyHandle camera, const char* reserved)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A configured failure comes first; the handle is examined only when the configured status is
    // OK.
    KyStatus status = m_settings.cameraOpenStatus;
    if (status == kKyStatusOk) {
        if (camera == kKyInvalidHandle)
            status = kInvalidHandle;
        else
            m_openCameras.insert(camera);
    }
    Record({"KYFG_CameraOpen2", {camera, AddressOf(reserved)}, {}, {}, status});
    return status;
}

KyStatus CKyfgSim::CameraClose(KyHandle camera)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const KyStatus status = m_openCameras.erase(camera) > 0 ? kKyStatusOk : kInvalidHandle;
    // One flag serves all cameras, so closing any open camera stops panel frames. Streams and the
    // registered callback are left as they are.
    if (status == kKyStatusOk) m_cameraRunning = false;
    Record({"KYFG_CameraClose", {camera}, {}, {}, status});
    return status;
}

// Shared body for setters of different value types: function is the name to log, and the value
// goes into the log only, with no effect on the simulation.
KyStatus CKyfgSim::SetCameraValue(const char* function, KyHandle camera, const char* name, int64_t intValue,
                                  double floatValue, const char* valueName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const KyStatus status = m_openCameras.count(camera) > 0 && name != nullptr ? kKyStatusOk : kInvalidHandle;
    KyfgCall call{function, {camera, intValue}, {TextOf(name)}, {}, status};
    // The second text is present only when a value name was given, so a record holds one or two
    // texts.
    if (valueName != nullptr) call.texts.push_back(valueName);
    call.value = floatValue;
    Record(std::move(call));
    return status;
}

KyStatus CKyfgSim::StreamCreate(KyHandle camera, KyHandle* stream, uint32_t frames, int32_t reserved)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    KyStatus status = m_settings.streamCreateStatus;
    // A bad argument overrides the configured status, so even a configured failure is reported as
    // kInvalidHandle here.
    if (stream == nullptr || m_openCameras.count(camera) == 0) status = kInvalidHandle;
    if (status == kKyStatusOk) {
        // Handles only grow between resets, so the highest key in m_streams is the newest stream.
        // NextStreamBufferLocked relies on this.
        const KyHandle handle = m_nextStream++;
        Stream& created = m_streams[handle];
        created.camera = camera;
        // At least one slot is made, even for zero frames, because the ring index is taken modulo
        // this size. The slots start as null pointers and get their memory when a frame arrives.
        created.buffers.resize(std::max<uint32_t>(frames, 1));
        *stream = handle;
    }
    // *stream is read only after success; otherwise it may be null or unset, and -1 is logged in
    // its place.
    Record({"KYFG_StreamCreateAndAlloc",
            {camera, status == kKyStatusOk ? static_cast<int64_t>(*stream) : -1, frames, reserved}, {}, {}, status});
    return status;
}

KyStatus CKyfgSim::StreamDelete(KyHandle stream)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // This drops the map's references to the buffers. A frame being handed to the callback
    // survives, since the delivering method holds its own reference.
    const KyStatus status = m_streams.erase(stream) > 0 ? kKyStatusOk : kInvalidHandle;
    Record({"KYFG_StreamDelete", {stream}, {}, {}, status});
    return status;
}

int64_t CKyfgSim::StreamGetSize(KyHandle stream)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_streams.find(stream);
    // The size is that of the last frame delivered into the stream, in bytes: 0 before the first
    // frame, and 0 for an unknown handle.
    const int64_t size = it == m_streams.end() ? 0 : it->second.size;
    Record({"KYFG_StreamGetSize", {stream}, {}, {}, size});
    return size;
}

int32_t CKyfgSim::StreamGetFrameIndex(KyHandle stream)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_streams.find(stream);
    // -1 stands both for an unknown stream and for one that has had no frame yet.
    const int32_t index = it == m_streams.end() ? -1 : it->second.current;
    Record({"KYFG_StreamGetFrameIndex", {stream}, {}, {}, index});
    return index;
}

void* CKyfgSim::StreamGetPtr(KyHandle stream, int32_t frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    void* data = nullptr;
    const auto it = m_streams.find(stream);
    if (it != m_streams.end() && frame >= 0 && static_cast<size_t>(frame) < it->second.buffers.size()) {
        const Buffer& buffer = it->second.buffers[static_cast<size_t>(frame)];
        // A slot no frame has reached yet gives null. The raw pointer keeps no reference: once the
        // ring comes round to this slot, its contents or the buffer itself may be replaced.
        if (buffer != nullptr) data = buffer->data();
    }
    Record({"KYFG_StreamGetPtr", {stream, frame}, {}, {}, AddressOf(data)});
    return data;
}

KyStatus CKyfgSim::RegisterFrameCallback(KyHandle camera, KyStreamCallback callback, void* context)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    KyStatus status = kInvalidHandle;
    if (callback != nullptr && m_openCameras.count(camera) > 0) {
        // There is a single slot, so a new registration replaces the previous one. The camera
        // stored with it also decides which stream receives the frames.
        m_frameCallback = callback;
        m_frameContext = context;
        m_frameCamera = camera;
        status = kKyStatusOk;
    }
    Record({"KYFG_CameraCallbackRegister", {camera, AddressOf(reinterpret_cast<void*>(callback)), AddressOf(context)},
            {}, {}, status});
    return status;
}

KyStatus CKyfgSim::UnregisterFrameCallback(KyHandle camera, KyStreamCallback callback)
{
    // A callback may unregister itself. Waiting would then never end, because m_frameInFlight is
    // cleared only after that very callback has returned.
    const bool onCallbackThread = m_callbackThread.IsWorkerThread();
    std::unique_lock<std::mutex> lock(m_mutex);
    KyStatus status = kInvalidHandle;
    // Callback and camera must both match the registration; otherwise nothing changes and
    // kInvalidHandle is returned.
    if (callback != nullptr && callback == m_frameCallback && camera == m_frameCamera) {
        m_frameCallback = nullptr;
        m_frameContext = nullptr;
        m_frameCamera = kKyInvalidHandle;
        status = kKyStatusOk;
        // The slot is already empty, so no new call can start during the wait. The wait releases
        // m_mutex, which CallFrameCallback needs to clear the flag. Afterwards the caller may
        // destroy its context.
        if (!onCallbackThread) m_changed.wait(lock, [this] { return !m_frameInFlight; });
    }
    Record({"KYFG_CameraCallbackUnregister", {camera, AddressOf(reinterpret_cast<void*>(callback))}, {}, {}, status});
    return status;
}

KyStatus CKyfgSim::RegisterEventCallback(KyHandle grabber, KyDeviceEventCallback callback, void* context)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    KyStatus status = kInvalidHandle;
    if (callback != nullptr && m_openGrabbers.count(grabber) > 0) {
        m_eventCallback = callback;
        m_eventContext = context;
        m_eventGrabber = grabber;
        status = kKyStatusOk;
    }
    Record({"KYDeviceEventCallBackRegister",
            {grabber, AddressOf(reinterpret_cast<void*>(callback)), AddressOf(context)}, {}, {}, status});
    return status;
}

KyStatus CKyfgSim::UnregisterEventCallback(KyHandle grabber, KyDeviceEventCallback callback)
{
    const bool onCallbackThread = m_callbackThread.IsWorkerThread();
    std::unique_lock<std::mutex> lock(m_mutex);
    KyStatus status = kInvalidHandle;
    if (callback != nullptr && callback == m_eventCallback && grabber == m_eventGrabber) {
        m_eventCallback = nullptr;
        m_eventContext = nullptr;
        m_eventGrabber = kKyInvalidHandle;
        status = kKyStatusOk;
        // Same order as for the frame callback: clear the slot first, then wait for DeliverEvent
        // to clear its flag, except on the callback thread itself.
        if (!onCallbackThread) m_changed.wait(lock, [this] { return !m_eventInFlight; });
    }
    Record({"KYDeviceEventCallBackUnregister", {grabber, AddressOf(reinterpret_cast<void*>(callback))}, {}, {},
            status});
    return status;
}

KyStatus CKyfgSim::CameraStart(KyHandle camera, KyHandle stream, uint32_t frames)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    KyStatus status = m_settings.cameraStartStatus;
    if (m_openCameras.count(camera) == 0 || m_streams.count(stream) == 0) status = kInvalidHandle;
    // The flag gates panel images only; frames from PushFrames and StartStreaming are delivered
    // whether or not the camera runs.
    if (status == kKyStatusOk) m_cameraRunning = true;
    Record({"KYFG_CameraStart", {camera, stream, frames}, {}, {}, status});
    return status;
}

KyStatus CKyfgSim::CameraStop(KyHandle camera)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stopping an open camera that is not running also succeeds. The call does not wait for a
    // frame callback in flight.
    const KyStatus status = m_openCameras.count(camera) > 0 ? kKyStatusOk : kInvalidHandle;
    if (status == kKyStatusOk) m_cameraRunning = false;
    Record({"KYFG_CameraStop", {camera}, {}, {}, status});
    return status;
}

KyStatus CKyfgSim::WritePort(KyHandle grabber, uint32_t index, uint64_t address, const void* buffer, uint32_t* size)
{
    std::shared_ptr<ISimPanel> panel; // takes the command started by this write
    std::vector<uint8_t> command;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counted before the checks, so refused accesses count as well.
    ++m_portAccesses;
    const uint32_t asked = size == nullptr ? 0 : *size;
    KyfgCall call{"KYFG_WritePortBlock", {grabber, index, static_cast<int64_t>(address), asked}, {}, {}, 0};
    KyStatus status = kInvalidHandle;
    // A null buffer is accepted for a write of zero bytes. On refusal a non-null size is set to 0,
    // so the caller sees that nothing moved.
    if (size != nullptr && (buffer != nullptr || asked == 0) && m_openGrabbers.count(grabber) > 0) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        if (asked > 0) call.bytes.assign(bytes, bytes + asked);
        if (m_device.Write(address, bytes, asked) && m_panel != nullptr) {
            panel = m_panel;
            // The command is copied under the lock, since the device's list may change as soon as
            // the lock is released.
            command = m_device.Commands().back();
        }
        *size = CKyfgPortDevice::IsRegister(address) ? asked : Reported(m_settings.reportedWriteSize, asked);
        status = kKyStatusOk;
    } else if (size != nullptr) {
        *size = 0;
    }
    // Port records carry the reported byte count as their result, not the status that is returned.
    call.result = size == nullptr ? 0 : *size;
    Record(std::move(call));
    // The panel may answer from inside OnReceive through PanelPush, which takes m_mutex; holding
    // it here would deadlock. Having logged the write first also keeps it ahead of calls that
    // follow from the answer.
    lock.unlock();
    if (panel != nullptr) panel->OnReceive(m_panelLink, SimChannel::Command, command.data(), command.size(), 0);
    return status;
}

KyStatus CKyfgSim::ReadPort(KyHandle grabber, uint32_t index, uint64_t address, void* buffer, uint32_t* size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_portAccesses;
    const uint32_t asked = size == nullptr ? 0 : *size;
    KyfgCall call{"KYFG_ReadPortBlock", {grabber, index, static_cast<int64_t>(address), asked}, {}, {}, 0};
    KyStatus status = kInvalidHandle;
    if (size != nullptr && (buffer != nullptr || asked == 0) && m_openGrabbers.count(grabber) > 0) {
        // The device gets the full asked length; the size reported afterwards can be configured to
        // differ from it.
        m_device.Read(address, static_cast<uint8_t*>(buffer), asked);
        *size = CKyfgPortDevice::IsRegister(address) ? asked : Reported(m_settings.reportedReadSize, asked);
        status = kKyStatusOk;
    } else if (size != nullptr) {
        *size = 0;
    }
    call.result = size == nullptr ? 0 : *size;
    Record(std::move(call));
    return status;
}

// ---------------------------------------------------------------------------
// Control

void CKyfgSim::Reset()
{
    // The order matters: streaming must end before the queue can run empty, and the panel is
    // detached so that it is told to close before the wait. The lock is not held meanwhile, as the
    // remaining tasks need it. The wait is bounded by kResetWaitMs.
    StopStreaming();
    DetachPanel();
    m_callbackThread.WaitIdle(kResetWaitMs);
    std::lock_guard<std::mutex> lock(m_mutex);
    ResetLocked();
}

// The caller holds m_mutex, except in the constructor. The panel, the in-flight flags and the
// callback CPU time are not touched here.
void CKyfgSim::ResetLocked()
{
    m_settings = Settings{};
    // One device is present by default, so Scan returns 1 until SetDevices changes the list.
    m_settings.devices.push_back(MakeKyfgSimDevice("Sim CoaXPress grabber"));
    m_device = CKyfgPortDevice();
    m_calls.clear();
    m_portAccesses = 0;
    m_openGrabbers.clear();
    m_openCameras.clear();
    m_streams.clear();
    // Numbering starts again, so a handle kept from before a reset can later name a different
    // stream.
    m_nextStream = 0x300;
    m_frameCallback = nullptr;
    m_frameContext = nullptr;
    m_frameCamera = kKyInvalidHandle;
    m_eventCallback = nullptr;
    m_eventContext = nullptr;
    m_eventGrabber = kKyInvalidHandle;
    m_framesDelivered = 0;
    m_streaming = false;
    m_streamFrame.clear();
    m_cameraRunning = false;
    m_panelFrames = KyfgSimPanelFrames{};
    m_spareBuffers.clear();
}

void CKyfgSim::SetDevices(const std::vector<KyfgSimDevice>& devices)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.devices = devices;
}

void CKyfgSim::SetOpenResult(KyHandle grabber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.openResult = grabber;
}

void CKyfgSim::SetCameraList(const KyfgSimCameraList& list)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.cameraList = list;
}

void CKyfgSim::SetCameraOpenStatus(KyStatus status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.cameraOpenStatus = status;
}

void CKyfgSim::SetStreamCreateStatus(KyStatus status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.streamCreateStatus = status;
}

void CKyfgSim::SetCameraStartStatus(KyStatus status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.cameraStartStatus = status;
}

void CKyfgSim::SetReportedSizes(int64_t writeSize, int64_t readSize)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.reportedWriteSize = writeSize;
    m_settings.reportedReadSize = readSize;
}

void CKyfgSim::QueueResponse(const std::vector<uint8_t>& bytes, uint32_t address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_device.QueueResponse(bytes, address);
}

void CKyfgSim::QueueResponseOfLength(const std::vector<uint8_t>& bytes, uint32_t length, uint32_t address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The device takes the address before the length, the reverse of this method's order; both are
    // plain integers, so a swap would compile unnoticed.
    m_device.QueueResponse(bytes, address, length);
}

void CKyfgSim::QueueAnswer(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_device.QueueAnswer(bytes);
}

size_t CKyfgSim::PendingResponses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_device.PendingResponses();
}

std::vector<std::vector<uint8_t>> CKyfgSim::Commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_device.Commands();
}

uint32_t CKyfgSim::Register(uint32_t address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_device.Register(address);
}

std::vector<KyfgCall> CKyfgSim::Calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, which the caller can read without the lock while further calls are logged.
    return std::vector<KyfgCall>(m_calls.begin(), m_calls.end());
}

std::vector<KyfgCall> CKyfgSim::CallsOf(const std::string& function) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<KyfgCall> out;
    for (const KyfgCall& call : m_calls)
        if (call.function == function) out.push_back(call);
    return out;
}

void CKyfgSim::ClearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
    // The device's commands and the access count are cleared along with the log; settings, open
    // handles, streams and frame counts stay.
    m_device.ClearCommands();
    m_portAccesses = 0;
}

size_t CKyfgSim::PortAccessCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_portAccesses;
}

void CKyfgSim::PushFrames(const std::vector<std::vector<uint16_t>>& frames)
{
    // Each task owns a copy of its frame, because the caller's vector may be gone by the time the
    // callback thread runs it.
    for (const auto& frame : frames) m_callbackThread.Post([this, frame] { DeliverFrame(frame); });
}

void CKyfgSim::StartStreaming(const std::vector<uint16_t>& frame)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored before the check, so a call during streaming swaps the picture without starting a
        // second chain of StreamOnce tasks.
        m_streamFrame = frame;
        if (m_streaming) return;
        m_streaming = true;
    }
    m_callbackThread.Post([this] { StreamOnce(); });
}

void CKyfgSim::StopStreaming()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only clears the flag. A StreamOnce already past its check still delivers one frame, so call
    // WaitIdle afterwards if none may follow.
    m_streaming = false;
}

size_t CKyfgSim::FramesDelivered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_framesDelivered;
}

void CKyfgSim::RaiseDeviceEvent(uint32_t eventId)
{
    m_callbackThread.Post([this, eventId] { DeliverEvent(eventId); });
}

bool CKyfgSim::WaitIdle(uint32_t realTimeoutMs)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // StreamOnce keeps posting itself while streaming, so the queue would not settle; the
        // answer is false at once instead of after the timeout.
        if (m_streaming) return false;
    }
    return m_callbackThread.WaitIdle(realTimeoutMs);
}

bool CKyfgSim::HasFrameCallback() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frameCallback != nullptr;
}

bool CKyfgSim::HasDeviceEventCallback() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eventCallback != nullptr;
}

// ---------------------------------------------------------------------------
// An attached device model

void CKyfgSim::PanelLink::ReportConnectionState(int32_t state)
{
    // The grabber tells the host of a lost link by device event 1; a link
    // coming back has no event of its own.
    if (state == FpdConnState_HardwareBreak) m_sim.RaiseDeviceEvent(1);
}

void CKyfgSim::AttachPanel(std::shared_ptr<ISimPanel> panel)
{
    // Only one panel is attached at a time, and the old one gets its OnClose before the new one's
    // OnConnect. Passing null therefore just detaches.
    DetachPanel();
    if (panel == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_panel = panel;
    }
    const FpdConnParams none{0, nullptr};
    panel->OnConnect(m_panelLink, none);
}

void CKyfgSim::DetachPanel()
{
    std::shared_ptr<ISimPanel> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taking the pointer out under the lock means that of two threads detaching at once only
        // one gets it, so OnClose is called once.
        old = std::move(m_panel);
        m_panel = nullptr;
    }
    if (old != nullptr) old->OnClose(m_panelLink);
}

bool CKyfgSim::CameraRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cameraRunning;
}

double CKyfgSim::FrameCallbackCpuSeconds() const
{
    // The counter is atomic, so no lock is needed: 2500000000 ns reads as 2.5 s. It keeps adding
    // up across Reset, so measure a section by the difference of two readings.
    return static_cast<double>(m_frameCallbackNanos.load(std::memory_order_relaxed)) * 1e-9;
}

KyfgSimPanelFrames CKyfgSim::PanelFrames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_panelFrames;
}

void CKyfgSim::PanelPush(const uint8_t* data, size_t length)
{
    if (data == nullptr || length == 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The device's response buffer holds one window's worth.
    for (size_t offset = 0; offset < length; offset += kWindowSize) {
        // The last piece takes the remainder: data of two and a half windows is queued as two full
        // responses and one of half a window.
        const size_t n = std::min<size_t>(kWindowSize, length - offset);
        m_device.QueueResponse(std::vector<uint8_t>(data + offset, data + offset + n), kDefaultResponseAddress);
    }
}

void CKyfgSim::PanelPushImage(const uint16_t* pixels, size_t pixelCount)
{
    if (pixels == nullptr || pixelCount == 0) return;
    const size_t size = pixelCount * sizeof(uint16_t);
    Buffer frame;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A grabber fills the buffers it allocated once, over and over.
        const auto spare = std::find_if(m_spareBuffers.begin(), m_spareBuffers.end(),
                                        [size](const Buffer& buffer) { return buffer->size() == size; });
        if (spare != m_spareBuffers.end()) {
            // Taking the buffer off the spare list gives this call sole use of it, so the pixels
            // can be copied without holding the lock.
            frame = std::move(*spare);
            m_spareBuffers.erase(spare);
        }
    }
    if (frame == nullptr) frame = std::make_shared<std::vector<uint8_t>>(size);
    // The copy the grabber's DMA makes; the callback thread hands it on.
    std::memcpy(frame->data(), pixels, size);
    // The lambda is mutable so that it can move its captured buffer on; a const capture would be
    // copied and leave an extra reference.
    m_callbackThread.Post([this, frame]() mutable { DeliverPanelFrame(std::move(frame)); });
    // Counted once on its way: whoever sees the count can wait for its delivery.
    std::lock_guard<std::mutex> lock(m_mutex);
    // The task may already have run by now, so for a moment delivered or dropped frames can exceed
    // offered.
    ++m_panelFrames.offered;
}

// ---------------------------------------------------------------------------
// Callback thread

CKyfgSim::Stream* CKyfgSim::NextStreamBufferLocked(KyHandle& handle)
{
    // The camera's newest stream receives the frame.
    for (auto it = m_streams.rbegin(); it != m_streams.rend(); ++it) {
        if (it->second.camera != m_frameCamera) continue;
        Stream& stream = it->second;
        // current starts at -1, so the first frame lands in slot 0; with three buffers the slots
        // run 0, 1, 2, 0.
        stream.current = (stream.current + 1) % static_cast<int32_t>(stream.buffers.size());
        // Written only when a stream is found; otherwise the caller's handle keeps its initial 0.
        handle = it->first;
        return &stream;
    }
    return nullptr;
}

void CKyfgSim::RecycleLocked(Buffer buffer)
{
    // A count of 1 means that only this parameter holds the buffer, so neither a stream slot nor a
    // delivery still uses it. Otherwise, or when the list is full, the reference is simply
    // dropped.
    if (buffer != nullptr && buffer.use_count() == 1 && m_spareBuffers.size() < kMaxSpareBuffers)
        m_spareBuffers.push_back(std::move(buffer));
}

void CKyfgSim::CallFrameCallback(KyStreamCallback callback, void* context, KyHandle stream, bool fromPanel)
{
    {
        // The inner scope ends the measurement before the lock is taken, so only the callback
        // itself is counted.
        const simcore::ThreadCpuSpan span(m_frameCallbackNanos);
        callback(context, stream);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The delivering method set this flag under the lock; clearing it and notifying lets a waiting
    // UnregisterFrameCallback return.
    m_frameInFlight = false;
    ++m_framesDelivered;
    if (fromPanel) ++m_panelFrames.delivered;
    m_changed.notify_all();
}

void CKyfgSim::DeliverFrame(const std::vector<uint16_t>& frame)
{
    KyStreamCallback callback = nullptr;
    void* context = nullptr;
    KyHandle handle = 0;
    Buffer hold; // keeps the frame's bytes alive during the call, even if the stream goes
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Without a callback the frame is dropped uncounted, and the stream does not move on.
        if (m_frameCallback == nullptr) return;
        callback = m_frameCallback;
        context = m_frameContext;
        // If the camera has no stream, the callback is still called, with handle 0, and the frame
        // is counted.
        if (Stream* stream = NextStreamBufferLocked(handle)) {
            const size_t bytes = frame.size() * sizeof(uint16_t);
            Buffer& buffer = stream->buffers[static_cast<size_t>(stream->current)];
            // The slot's memory is reused while the frame size stays the same; a different size
            // gets a new buffer.
            if (buffer == nullptr || buffer->size() != bytes) buffer = std::make_shared<std::vector<uint8_t>>(bytes);
            if (bytes > 0) std::memcpy(buffer->data(), frame.data(), bytes);
            stream->size = static_cast<int64_t>(bytes);
            hold = buffer;
        }
        // Set under the same lock as the callback was copied, so an unregister either prevents
        // this call or sees it in flight and waits.
        m_frameInFlight = true;
    }
    CallFrameCallback(callback, context, handle, false);
}

void CKyfgSim::DeliverPanelFrame(Buffer frame)
{
    KyStreamCallback callback = nullptr;
    void* context = nullptr;
    KyHandle handle = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A grabber captures only while its camera runs.
        if (!m_cameraRunning || m_frameCallback == nullptr) {
            // The conditional picks the counter to raise; when the camera is stopped and no
            // callback is registered either, the frame counts as droppedStopped.
            ++(m_cameraRunning ? m_panelFrames.droppedNoCallback : m_panelFrames.droppedStopped);
            RecycleLocked(std::move(frame));
            return;
        }
        callback = m_frameCallback;
        context = m_frameContext;
        if (Stream* stream = NextStreamBufferLocked(handle)) {
            Buffer& slot = stream->buffers[static_cast<size_t>(stream->current)];
            Buffer previous = std::move(slot);
            // Copied rather than moved, because frame must keep its own reference until the
            // callback has returned. The displaced buffer is offered for reuse, so no pixels are
            // copied here.
            slot = frame;
            stream->size = static_cast<int64_t>(frame->size());
            RecycleLocked(std::move(previous));
        }
        m_frameInFlight = true;
    }
    // `frame` stays alive during the call, even if the stream goes.
    CallFrameCallback(callback, context, handle, true);
}

void CKyfgSim::StreamOnce()
{
    std::vector<uint16_t> frame;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_streaming) return;
        // Copied under the lock, since StartStreaming may replace the picture while this one is
        // being delivered.
        frame = m_streamFrame;
    }
    DeliverFrame(frame);
    boost::this_thread::sleep_for(boost::chrono::milliseconds(kStreamIntervalMs));
    // Posting anew instead of looping lets other queued tasks, such as device events, run between
    // two frames.
    m_callbackThread.Post([this] { StreamOnce(); });
}

void CKyfgSim::DeliverEvent(uint32_t eventId)
{
    KyDeviceEventCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An event raised while no callback is registered is dropped, not kept for a later
        // registration.
        if (m_eventCallback == nullptr) return;
        callback = m_eventCallback;
        context = m_eventContext;
        m_eventInFlight = true;
    }
    // The event lives on this stack, so the pointer given to the callback is valid only during the
    // call.
    const KyDeviceEvent event{eventId, {0, 0, 0}};
    callback(context, &event);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eventInFlight = false;
    m_changed.notify_all();
}
