// The members of FennlinkCXPT. Included by FennlinkCXP.cpp, which makes the
// plug-in's instance, and by tests that make one on a small ring.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <boost/thread/thread.hpp>

#include "catalogue/CatalogueIds.h"
#include "connections/cxp/CxpRegisters.h"
#include "connections/cxp/FennlinkCXP.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/AttrValue.h"
#include "framework/util/TextConvert.h"
#include "platform/clock/TickClock.h"

namespace fennlink_detail {

/// The log file in folder `dir` (which ends in its separator): the name is
/// appended as it is.
inline std::string MakeLogPath(const std::string& dir) { return AnsiToWide(dir.c_str()) + "Fennlink.log"; }

} // namespace fennlink_detail

// Callers that use plain new expect an exception rather than a null pointer, so a failed calloc is
// turned into bad_alloc here.
template <class Ring>
void* FennlinkCXPT<Ring>::operator new(size_t size)
{
    void* p = std::calloc(1, size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// A class-level operator new hides the global forms, so new (std::nothrow) compiles for this class
// only because this overload exists. As it is noexcept, a null result makes the new expression
// skip the constructor and yield null.
template <class Ring>
void* FennlinkCXPT<Ring>::operator new(size_t size, const std::nothrow_t&) noexcept
{
    return std::calloc(1, size);
}

// Blocks come from calloc, so they must go back through free. The destructor is virtual, so
// deleting through the interface pointer also ends up here.
template <class Ring>
void FennlinkCXPT<Ring>::operator delete(void* p) noexcept
{
    std::free(p);
}

template <class Ring>
void FennlinkCXPT<Ring>::operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

// Binding only records what each worker runs and how often; both are started by DoConnect, once
// the grabber handle and the sink are in place.
template <class Ring>
FennlinkCXPT<Ring>::FennlinkCXPT()
{
    m_recvJob.Bind(this, &FennlinkCXPT::RecvProc, kWorkerPeriodMs);
    m_deliverJob.Bind(this, &FennlinkCXPT::DeliverProc, kWorkerPeriodMs);
}

template <class Ring>
FennlinkCXPT<Ring>::~FennlinkCXPT()
{
    // Close swallows exceptions, so the stops and joins are repeated outside its guard. Both
    // workers must have ended before this body returns: m_ring is declared after the jobs and is
    // therefore destroyed before them.
    Close();
    m_deliverJob.Stop();
    m_deliverJob.Join();
    m_recvJob.Stop();
    m_recvJob.Join();
}

template <class Ring>
void FennlinkCXPT<Ring>::Log(LogLevel level, const char* fmt, ...)
{
    // The local shared_ptr keeps the log alive for this call even if DoClose drops m_log on
    // another thread meanwhile.
    const std::shared_ptr<CLog> log = m_log.load();
    if (log == nullptr || !log->IsEnabled(level)) return;
    va_list args;
    va_start(args, fmt);
    try {
        log->VWrite(level, fmt, args);
    } catch (...) {
        // A line that cannot be written is lost; the operation goes on.
    }
    va_end(args);
}

template <class Ring>
uint32_t FennlinkCXPT<Ring>::ReadRegister(uint64_t address)
{
    // The call's status is not looked at. The zeroed bytes make a read that stores nothing decode
    // as 0, which RecvProc takes as no response waiting. Bytes 00 00 05 C0 decode to 1472.
    uint8_t bytes[cxp::kRegisterSize] = {};
    uint32_t size = cxp::kRegisterSize;
    KYFG_ReadPortBlock(m_grabber.load(), m_grabberIndex.load(), address, bytes, &size);
    return cxp::DecodeRegister(bytes);
}

template <class Ring>
void FennlinkCXPT<Ring>::WriteRegister(uint64_t address, uint32_t value)
{
    uint8_t bytes[cxp::kRegisterSize];
    cxp::EncodeRegister(value, bytes);
    uint32_t size = cxp::kRegisterSize;
    KYFG_WritePortBlock(m_grabber.load(), m_grabberIndex.load(), address, bytes, &size);
}

// ---------------------------------------------------------------------------
// Connect and Close

template <class Ring>
int32_t FennlinkCXPT<Ring>::Connect(const FpdConnParams* params, IFpdConnDataSink* sink)
{
    try {
        return DoConnect(params, sink);
    } catch (const std::bad_alloc&) {
        return fpd::kNoMemory;
    } catch (...) {
        return fpd::kUnknownError;
    }
}

template <class Ring>
int32_t FennlinkCXPT<Ring>::DoConnect(const FpdConnParams* params, IFpdConnDataSink* sink)
{
    // With room for one entry, Scan stops at the first device it accepts. Scan returns kOk even
    // when it finds nothing, so the count is what tells success here.
    FpdScanEntry found{};
    int32_t count = 1;
    Scan(&found, &count);
    if (count < 1) return fpd::kDeviceNotFound;

    m_grabberIndex.store(static_cast<uint32_t>(found.index.intValue));
    // The sink is stored before callbacks are registered and workers started, because each of them
    // loads it and drops its work when it is null.
    m_sink.store(sink);

    int32_t logLevel = 0;
    int32_t width = kDefaultSize;
    int32_t height = kDefaultSize;
    if (params != nullptr && params->entries != nullptr) {
        // Unknown ids are skipped, and when an id occurs twice the later entry wins.
        for (int32_t i = 0; i < params->count; ++i) {
            const FpdAttrEntry& entry = params->entries[i];
            switch (entry.id) {
            case ids::Cfg_LogLevel: logLevel = entry.value.intValue; break;
            case ids::Attr_Prod_FullWidth: width = entry.value.intValue; break;
            case ids::Attr_Prod_FullHeight: height = entry.value.intValue; break;
            case ids::Attr_WorkDir:
                m_log.store(std::make_shared<CLog>(fennlink_detail::MakeLogPath(ReadTextField(entry.value.text))));
                break;
            default: break;
            }
        }
    }
    // The level is applied after the loop because the log exists only once the Attr_WorkDir entry
    // has been met; set inside the loop, it would depend on the order of the entries.
    if (const std::shared_ptr<CLog> log = m_log.load()) log->SetPriority(logLevel);
    Log(LogLevel::Always, "-------------start connect-------------");

    // Handles are put in their members as soon as the library returns them, so that Close can
    // release what was opened when a later step of Connect fails.
    const KyHandle grabber = KYFG_Open(static_cast<int32_t>(m_grabberIndex.load()));
    m_grabber.store(grabber);
    if (grabber == kKyInvalidHandle) {
        Log(LogLevel::Alarm, "KYFG_Open failed");
        return fpd::kDeviceNotFound;
    }

    KyHandle camera = m_camera.load();
    int32_t cameras = 1;
    const KyStatus listed = KYFG_UpdateCameraList(grabber, &camera, &cameras);
    m_camera.store(camera);
    if (listed != kKyStatusOk) {
        // These checks run only when the listing failed, and the first match decides: with a count
        // of 0 the result is kDeviceNotFound even if the status is 0x3003, which would otherwise
        // give kDeviceOccupied.
        if (cameras < 1) {
            Log(LogLevel::Warn, "device count:%d", cameras);
            return fpd::kDeviceNotFound;
        }
        if (camera == kKyInvalidHandle) {
            Log(LogLevel::Warn, "Maybe device is using");
            return fpd::kDeviceOccupied;
        }
        switch (listed) {
        case 0x3002: Log(LogLevel::Warn, "No device be found"); return fpd::kDeviceNotFound;
        case 0x3003: Log(LogLevel::Warn, "Device is busy(occupied)"); return fpd::kDeviceOccupied;
        case 0x3005:
        case 0x3006:
        case 0x3007: return fpd::kInvalidParamValue;
        default: Log(LogLevel::Alarm, "UpdateCameraList error:0x%x", listed); return fpd::kUnknownError;
        }
    }

    if (KYFG_CameraOpen2(camera, nullptr) != kKyStatusOk) {
        Log(LogLevel::Alarm, "CameraOpen failed");
        return fpd::kDeviceNotFound;
    }
    // The stream call below is given a number of buffers but no frame size, so the geometry and
    // format are set on the camera first. Mono16 is what lets HandleFrame count two bytes per
    // pixel.
    KYFG_SetCameraValueInt(camera, "Width", width);
    KYFG_SetCameraValueInt(camera, "Height", height);
    KYFG_SetCameraValueEnum_ByValueName(camera, "PixelFormat", "Mono16");

    KyHandle stream = kKyInvalidHandle;
    if (KYFG_StreamCreateAndAlloc(camera, &stream, kConnectStreamFrames, 0) != kKyStatusOk) {
        Log(LogLevel::Alarm, "StreamCreateAndAlloc failed");
        return fpd::kNoMemory;
    }
    m_stream.store(stream);
    // SetImageParam compares its own product with this key. The factors are cast to unsigned so
    // that a huge size wraps instead of overflowing a signed integer; the defaults give 1024 *
    // 1024 * 10 = 10485760.
    m_streamKey = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * kConnectStreamFrames;

    KYFG_CameraCallbackRegister(camera, &FennlinkCXPT::OnFrame, this);
    KYDeviceEventCallBackRegister(grabber, &FennlinkCXPT::OnDeviceEvent, this);

    m_recvJob.Start();
    m_deliverJob.Start();

    m_linkState.store(FpdConnState_OK);
    m_started.store(0);
    Log(LogLevel::Always, "connect succeed");
    return fpd::kOk;
}

template <class Ring>
void FennlinkCXPT<Ring>::Close()
{
    try {
        DoClose();
    } catch (...) {
        // Nothing that Close calls reports by throwing; keep the boundary.
    }
}

template <class Ring>
void FennlinkCXPT<Ring>::DoClose()
{
    // The workers go first: they access registers through m_grabber and call the sink, so both
    // must be finished before the handles are released.
    m_deliverJob.Stop();
    m_deliverJob.Join();
    m_recvJob.Stop();
    m_recvJob.Join();

    // This has to precede the state change, since StopAcquisition does nothing unless the state is
    // OK, and it still needs the camera handle that is taken away below.
    StopAcquisition();
    m_linkState.store(FpdConnState_Unknown);

    // Exchanging the handle for the invalid one means a second Close, such as the destructor's,
    // finds nothing left to release.
    const KyHandle camera = m_camera.exchange(kKyInvalidHandle);
    if (camera != kKyInvalidHandle) {
        // Waits for a frame callback in flight: no OnImage after this.
        KYFG_CameraCallbackUnregister(camera, &FennlinkCXPT::OnFrame);
        KYFG_CameraClose(camera);
    }
    const KyHandle grabber = m_grabber.exchange(kKyInvalidHandle);
    if (grabber != kKyInvalidHandle) {
        KYDeviceEventCallBackUnregister(grabber, &FennlinkCXPT::OnDeviceEvent);
        KYFG_Close(grabber);
    }
    // The stream outlives the camera callback's registration because HandleFrame reads its size
    // and frame pointer from it.
    const KyHandle stream = m_stream.exchange(kKyInvalidHandle);
    if (stream != kKyInvalidHandle) KYFG_StreamDelete(stream);

    if (m_log.load() != nullptr) {
        Log(LogLevel::Always, "-----------------close-----------------");
        m_log.store(nullptr);
    }
}

// ---------------------------------------------------------------------------
// Small operations

template <class Ring>
bool FennlinkCXPT<Ring>::IsConnected()
{
    // The answer rests on the stream handle, not on the link state: after a hardware break it
    // stays true until Close, while GetState already reports the break.
    return m_stream.load() != kKyInvalidHandle;
}

template <class Ring>
bool FennlinkCXPT<Ring>::SetImageParam(int32_t width, int32_t height, int32_t, int32_t frameRate)
{
    try {
        const uint32_t key =
            static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * static_cast<uint32_t>(frameRate);
        if (key == m_streamKey) return true;
        m_streamKey = key;

        const KyHandle camera = m_camera.load();
        KYFG_SetCameraValueInt(camera, "Width", width);
        KYFG_SetCameraValueInt(camera, "Height", height);
        KYFG_SetCameraValueFloat(camera, "AcquisitionFrameRate", static_cast<double>(frameRate));

        // No handle is kept across the delete: a failed creation must leave
        // nothing for Close to delete again.
        const KyHandle old = m_stream.exchange(kKyInvalidHandle);
        if (old != kKyInvalidHandle) KYFG_StreamDelete(old);

        KyHandle stream = kKyInvalidHandle;
        // At least two buffers are allocated: a rate of 1, 0 or below gives 2, a rate of 30 gives
        // 30.
        const uint32_t frames = static_cast<uint32_t>(std::max(frameRate, 2));
        if (KYFG_StreamCreateAndAlloc(camera, &stream, frames, 0) != kKyStatusOk) return false;
        m_stream.store(stream);
        return true;
    } catch (...) {
        return false;
    }
}

template <class Ring>
bool FennlinkCXPT<Ring>::HasAcquireControl()
{
    return true;
}

template <class Ring>
int32_t FennlinkCXPT<Ring>::GetState()
{
    return m_linkState.load();
}

template <class Ring>
bool FennlinkCXPT<Ring>::StartAcquire(int32_t mode)
{
    // The mode affects only this log line; the camera is started in the same way for either value.
    Log(LogLevel::Always, "StartAcquire(%s)", mode == 1 ? "single" : "continuous");
    if (m_started.load() != 0) return true;
    m_started.store(1);
    const bool started = KYFG_CameraStart(m_camera.load(), m_stream.load(), 0) == kKyStatusOk;
    // A camera that did not start must not count as started.
    if (!started) m_started.store(0);
    return started;
}

template <class Ring>
void FennlinkCXPT<Ring>::AbortAcquire()
{
    try {
        StopAcquisition();
    } catch (...) {
    }
}

template <class Ring>
void FennlinkCXPT<Ring>::StopAcquisition()
{
    // Without a working link no stop command goes to the camera, which covers calls made before
    // Connect, after Close and after a hardware break.
    if (m_linkState.load() != FpdConnState_OK) return;
    const uint8_t started = m_started.load();
    Log(LogLevel::Always, "AbortAcquire:%d", static_cast<int>(started));
    if (started != 0) {
        m_started.store(0);
        KYFG_CameraStop(m_camera.load());
    }
}

template <class Ring>
int32_t FennlinkCXPT<Ring>::Send(const uint8_t* data, uint16_t length, uint8_t)
{
    if (m_linkState.load() == FpdConnState_HardwareBreak) return 0;
    if (data == nullptr && length > 0) return 0;

    // Address, length and packet bytes are all written before the start register, since writing 1
    // there tells the device that the command is complete. Moved earlier, it could make the device
    // read a half-written window.
    WriteRegister(cxp::kRegCmdAddr, static_cast<uint32_t>(cxp::kCmdWindow));
    WriteRegister(cxp::kRegCmdLen, length);
    uint32_t size = length;
    KYFG_WritePortBlock(m_grabber.load(), m_grabberIndex.load(), cxp::kCmdWindow, data, &size);
    // Never more than was offered, whatever the library reports.
    const uint32_t taken = std::min<uint32_t>(size, length);
    WriteRegister(cxp::kRegCmdStart, 1);

    // Index 9 exists only from 10 bytes on, so shorter commands are logged by their length.
    if (length > 9)
        Log(LogLevel::Always, "<<send cmd:0x%x", data[9]);
    else
        Log(LogLevel::Always, "<<send %u bytes", static_cast<unsigned>(length));
    return static_cast<int32_t>(taken);
}

// Nothing is sent, and the result is the same 0 that Send gives for a command it refuses.
template <class Ring>
int32_t FennlinkCXPT<Ring>::Broadcast(const uint8_t*, uint16_t)
{
    return 0;
}

template <class Ring>
int32_t FennlinkCXPT<Ring>::SendImageChannel(const uint8_t*, uint16_t)
{
    return 0;
}

template <class Ring>
int32_t FennlinkCXPT<Ring>::ResetRecvBuffer()
{
    // The delivery job drops the bytes at its next step; this thread must
    // not move the reader's fields under it.
    m_ring.RequestDiscard();
    m_overflowCount.store(0);
    return fpd::kOk;
}

template <class Ring>
int32_t FennlinkCXPT<Ring>::SetLogLevel(int32_t level)
{
    if (const std::shared_ptr<CLog> log = m_log.load()) log->SetPriority(level);
    return fpd::kOk;
}

template <class Ring>
int32_t FennlinkCXPT<Ring>::Scan(FpdScanEntry* entries, int32_t* count)
{
    if (count == nullptr) return fpd::kInvalidParamType;
    // On entry the count is the array's capacity, on return the number of devices accepted.
    // Without an array, a count of 0 or less counts every accepted device, because the running
    // total starts comparing at 1 and never equals it; a positive count still caps the total.
    const int32_t capacity = *count;
    // An array with no room has no bound to fill against.
    if (entries != nullptr && capacity < 1) return fpd::kInvalidParamValue;

    const int32_t devices = KYFG_Scan(nullptr, 0);
    int32_t passed = 0;
    for (int32_t j = 0; j < devices; ++j) {
        KyDeviceInfo info{};
        if (KY_DeviceInfo(j, &info) != kKyStatusOk || info.flag != 0) continue;
        if (entries != nullptr) {
            FpdScanEntry& entry = entries[passed];
            entry.index.type = FpdValueType_Int;
            // The entry carries the library's device index, not its place in the array. If device
            // 0 is skipped for its flag, entries[0] holds 1, and DoConnect opens grabber 1.
            entry.index.intValue = j;
            entry.description.type = FpdValueType_Text;
            // Strictly smaller leaves room for the terminator written just behind the copied name,
            // which may fill its whole field.
            static_assert(sizeof info.name < kFpdAttrTextSize);
            std::memcpy(entry.description.text, info.name, sizeof info.name);
            entry.description.text[sizeof info.name] = '\0';
        }
        ++passed;
        if (passed == capacity) break;
    }
    *count = passed;
    return fpd::kOk;
}

// ---------------------------------------------------------------------------
// Receive poll and delivery

template <class Ring>
int32_t FennlinkCXPT<Ring>::ReadPacket()
{
    const uint32_t address = ReadRegister(cxp::kRegRspAddr);
    uint32_t length = ReadRegister(cxp::kRegRspLen);
    if (length > kMaxPacket) {
        // Compared unsigned; the line prints the register as a signed 32-bit
        // number, the form readers of this log know.
        Log(LogLevel::Warn, "Total receive size is too long:%d", static_cast<int32_t>(length));
        // A register value of 2000 is cut to 1472, and the rest of that response is never read.
        // 0xFFFFFFFF is logged as -1 and cut likewise.
        length = kMaxPacket;
    }
    uint32_t size = length;
    KYFG_ReadPortBlock(m_grabber.load(), m_grabberIndex.load(), address, m_scratch, &size);
    // Never more than was asked: the scratch holds no more.
    const uint32_t got = std::min(size, length);
    if (got > 10)
        Log(LogLevel::Always, "  >>recv cmd:0x%x", m_scratch[10]);
    else
        Log(LogLevel::Always, "  >>recv %u bytes", got);
    // The acknowledgement follows the read, as it gives up the waiting response. It is also
    // written when no bytes came, so an empty response does not stay pending.
    WriteRegister(cxp::kRegRspReady, 0);
    return static_cast<int32_t>(got);
}

template <class Ring>
void FennlinkCXPT<Ring>::RecvProc()
{
    for (;;) {
        // A device that never stops answering must not keep Close waiting.
        boost::this_thread::interruption_point();
        if (ReadRegister(cxp::kRegRspReady) != 1) break;
        const int32_t n = ReadPacket();
        if (n <= 0) break;
        // The check holds until the Push, because this worker is the ring's only writer and the
        // reader can only add room. A packet is stored whole or not at all.
        if (static_cast<uint32_t>(n) > m_ring.Room()) {
            // The device was already told the packet was read: it is lost.
            m_overflowCount.fetch_add(1);
            continue;
        }
        // The counter therefore tells how many packets were lost in a row since the last one
        // stored, not a total.
        m_overflowCount.store(0);
        m_ring.Push(m_scratch, static_cast<uint32_t>(n));
        m_lastRecvTick.store(platform::GetTickCount());
    }
    if (platform::TicksSince(m_lastRecvTick.load()) > kIdleMs) platform::InterruptibleSleep(kIdleSleepMs);
}

template <class Ring>
void FennlinkCXPT<Ring>::DeliverProc()
{
    IFpdConnDataSink* const sink = m_sink.load();
    if (sink == nullptr) return;
    bool complete = false;
    int32_t length = 0;
    for (;;) {
        m_ring.ApplyDiscardRequest();
        const uint32_t buffered = m_ring.Buffered();
        if (buffered == 0) break;
        // The sink may look at every byte it is offered: offer no more than
        // lies contiguous in the ring and its mirror.
        const auto available = static_cast<int32_t>(std::min(buffered, m_ring.Contiguous()));
        const uint8_t* const data = m_ring.ReadPointer();
        // A refusal drops everything buffered, not just the head, as there is no known length by
        // which to step to a next packet.
        if (!sink->CheckPacket(data, available, &complete, &length)) {
            m_ring.Discard();
            return;
        }
        if (!complete) {
            // An incomplete packet normally stays in the ring for the next pass to offer again
            // with more bytes. Once nothing has been stored for over 1000 ms, the rest is given up
            // so that it cannot block later packets.
            if (platform::TicksSince(m_lastRecvTick.load()) > kIdleMs) m_ring.Discard();
            return;
        }
        // A length below 1 would leave the reader in place and repeat this loop endlessly, and one
        // beyond the bytes offered would move it past data not yet written. With 200 bytes
        // available, a length of 300 is rejected.
        if (length < 1 || length > std::min(static_cast<int32_t>(kMaxPacket), available)) {
            const uint32_t dropped = m_ring.Discard();
            Log(LogLevel::Warn, "Rejected packet length %d, %u buffered bytes discarded", length, dropped);
            return;
        }
        // The sink gets a pointer into the ring itself, valid only during the call: Advance then
        // frees the space for RecvProc to overwrite, so it must stay after OnPacket.
        sink->OnPacket(data, length, 0);
        m_ring.Advance(static_cast<uint32_t>(length));
    }
    if (platform::TicksSince(m_lastRecvTick.load()) > kIdleMs) platform::InterruptibleSleep(kIdleSleepMs);
}

// ---------------------------------------------------------------------------
// Library callbacks

template <class Ring>
void FennlinkCXPT<Ring>::OnFrame(void* context, KyHandle stream)
{
    if (context == nullptr) return;
    try {
        static_cast<FennlinkCXPT*>(context)->HandleFrame(stream);
    } catch (...) {
        // Nothing may reach the library's thread.
    }
}

template <class Ring>
void FennlinkCXPT<Ring>::HandleFrame(KyHandle stream)
{
    if (stream == 0) return;
    const int64_t size = KYFG_StreamGetSize(stream);
    const int32_t index = KYFG_StreamGetFrameIndex(stream);
    const void* const frame = KYFG_StreamGetPtr(stream, index);
    Log(LogLevel::Debug, "Receive image");
    IFpdConnDataSink* const sink = m_sink.load();
    if (sink == nullptr || frame == nullptr || size < 2) return;
    // Each pixel takes two bytes, so a 2097152-byte frame has 1048576 pixels; an odd last byte is
    // ignored. The sink takes a 32-bit count, so a larger frame is dropped rather than truncated.
    const int64_t pixels = size / 2;
    if (pixels > INT32_MAX) return;
    sink->OnImage(static_cast<const uint16_t*>(frame), static_cast<int32_t>(pixels), 2);
}

template <class Ring>
void FennlinkCXPT<Ring>::OnDeviceEvent(void* context, const KyDeviceEvent* event)
{
    if (context == nullptr) return;
    try {
        static_cast<FennlinkCXPT*>(context)->HandleDeviceEvent(event);
    } catch (...) {
        // Nothing may reach the library's thread.
    }
}

template <class Ring>
void FennlinkCXPT<Ring>::HandleDeviceEvent(const KyDeviceEvent* event)
{
    if (event == nullptr || event->eventId != 1) return;
    // The state changes before the sink is told, so a sink that calls GetState or Send from its
    // handler already meets the break, and Send returns 0.
    m_linkState.store(FpdConnState_HardwareBreak);
    Log(LogLevel::Always, "link state changed:%s", "break");
    if (IFpdConnDataSink* const sink = m_sink.load()) sink->OnConnectionState(FpdConnState_HardwareBreak, 0);
}
