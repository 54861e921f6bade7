// The frame-grabber library stand-in, called through its C functions as the
// plug-in calls it, and set up through its test control.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/util/ByteOrder.h"
#include "kyfg/KYFGLib.h"
#include "sim/common/SimThreadCpu.h"
#include "sim/kyfg/KyfgSimControl.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Ctl = IKyfgSimControl;

// No device model is attached here: responses come from the control's queues, and the handles,
// sizes and statuses from its setters. Each test starts from the state Reset leaves, so a test
// names just the outcomes it changes.
class KyfgSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        control = KyfgSimControl();
        ASSERT_NE(control, nullptr);
        control->Reset();
    }
    void TearDown() override { control->Reset(); }

    KyHandle OpenGrabber()
    {
        const KyHandle grabber = KYFG_Open(0);
        EXPECT_NE(grabber, kKyInvalidHandle);
        return grabber;
    }
    // Checks status and size on every use, so it suits an open grabber only. The size must come
    // back as 4 even after SetReportedSizes, which leaves registers alone.
    uint32_t ReadReg(KyHandle grabber, uint64_t address)
    {
        uint8_t b[4] = {};
        uint32_t size = 4;
        EXPECT_EQ(KYFG_ReadPortBlock(grabber, 0, address, b, &size), kKyStatusOk);
        EXPECT_EQ(size, 4u);
        return ReadBe32(b);
    }
    void WriteReg(KyHandle grabber, uint64_t address, uint32_t value)
    {
        uint8_t b[4];
        WriteBe32(b, value);
        uint32_t size = 4;
        EXPECT_EQ(KYFG_WritePortBlock(grabber, 0, address, b, &size), kKyStatusOk);
    }
    Bytes ReadBlock(KyHandle grabber, uint64_t address, uint32_t n)
    {
        Bytes out(n, 0xEE);
        uint32_t size = n;
        // Status and reported size are left unchecked; callers compare the bytes.
        KYFG_ReadPortBlock(grabber, 0, address, out.data(), &size);
        return out;
    }

    IKyfgSimControl* control = nullptr;
};

TEST_F(KyfgSimTest, ScanAndDeviceInfoReportTheDevicesSetUp)
{
    KyfgSimDevice broken = MakeKyfgSimDevice("second");
    // Makes KY_DeviceInfo fail for this device alone. The scan still counts it, so the third
    // device keeps index 2.
    broken.status = 0x3001;
    control->SetDevices({MakeKyfgSimDevice("first"), broken, MakeKyfgSimDevice("third", 1)});
    EXPECT_EQ(KYFG_Scan(nullptr, 0), 3);
    KyDeviceInfo info{};
    EXPECT_EQ(KY_DeviceInfo(0, &info), kKyStatusOk);
    EXPECT_STREQ(info.name, "first");
    EXPECT_EQ(KY_DeviceInfo(1, &info), 0x3001u);
    EXPECT_EQ(KY_DeviceInfo(2, &info), kKyStatusOk);
    EXPECT_EQ(info.flag, 1);
    // Three devices have indexes 0 to 2, so 3 is the first without a device: the information call
    // fails and the open gives the invalid handle.
    EXPECT_NE(KY_DeviceInfo(3, &info), kKyStatusOk);
    EXPECT_EQ(KYFG_Open(3), kKyInvalidHandle);
}

TEST_F(KyfgSimTest, CommandWindowIsHandedOverWhenStarted)
{
    const KyHandle grabber = OpenGrabber();
    const Bytes command = {0x55, 0xAB, 1, 2, 3, 4, 5};
    WriteReg(grabber, Ctl::kRegCmdAddr, Ctl::kCmdWindow);
    WriteReg(grabber, Ctl::kRegCmdLen, static_cast<uint32_t>(command.size()));
    uint32_t size = static_cast<uint32_t>(command.size());
    ASSERT_EQ(KYFG_WritePortBlock(grabber, 0, Ctl::kCmdWindow, command.data(), &size), kKyStatusOk);
    // The size argument goes both ways: the bytes asked for on entry, the bytes reported as
    // written on return.
    EXPECT_EQ(size, command.size());
    EXPECT_EQ(control->Register(Ctl::kRegCmdLen), 7u);
    // Address, length and window are all set, yet nothing counts as a command before the start
    // register is written.
    EXPECT_TRUE(control->Commands().empty());
    WriteReg(grabber, Ctl::kRegCmdStart, 1);
    ASSERT_EQ(control->Commands().size(), 1u);
    EXPECT_EQ(control->Commands()[0], command);
    EXPECT_EQ(ReadReg(grabber, Ctl::kRegCmdStart), 0u); // processed

    // A register written with another size, or little-endian 1, starts nothing.
    const uint8_t littleOne[4] = {1, 0, 0, 0};
    size = 4;
    // Read most significant byte first, these bytes are 0x01000000 and not 1.
    KYFG_WritePortBlock(grabber, 0, Ctl::kRegCmdStart, littleOne, &size);
    size = 2;
    KYFG_WritePortBlock(grabber, 0, Ctl::kRegCmdStart, littleOne, &size);
    // Still the one command from above, so neither of the two writes was taken as a start.
    EXPECT_EQ(control->Commands().size(), 1u);
}

TEST_F(KyfgSimTest, ResponsesWaitInOrderUntilTheHostClearsReady)
{
    const KyHandle grabber = OpenGrabber();
    EXPECT_EQ(ReadReg(grabber, Ctl::kRegRspReady), 0u);
    Bytes longOne(2000);
    // A pattern that changes from byte to byte, so a read from a wrong offset would be noticed.
    for (size_t i = 0; i < longOne.size(); ++i) longOne[i] = static_cast<uint8_t>(i * 7);
    // The two responses wait at different addresses, which shows that RegRspAddr follows the head
    // of the queue.
    control->QueueResponse({9, 8, 7}, 0x20000);
    control->QueueResponse(longOne);

    EXPECT_EQ(ReadReg(grabber, Ctl::kRegRspReady), 1u);
    EXPECT_EQ(ReadReg(grabber, Ctl::kRegRspAddr), 0x20000u);
    EXPECT_EQ(ReadReg(grabber, Ctl::kRegRspLen), 3u);
    // Five bytes are asked of a response that holds three, and the rest reads as 0. The 0xEE fill
    // is gone, so the zeros were really written.
    EXPECT_EQ(ReadBlock(grabber, 0x20000, 5), (Bytes{9, 8, 7, 0, 0}));
    WriteReg(grabber, Ctl::kRegRspReady, 0);

    EXPECT_EQ(ReadReg(grabber, Ctl::kRegRspReady), 1u);
    EXPECT_EQ(ReadReg(grabber, Ctl::kRegRspAddr), Ctl::kDefaultResponseAddress);
    // A response queued by a test keeps its full length even above the window size; the cut to
    // 1472 applies to what an attached panel pushes.
    EXPECT_EQ(ReadReg(grabber, Ctl::kRegRspLen), 2000u);
    const Bytes head = ReadBlock(grabber, Ctl::kDefaultResponseAddress, 1472);
    EXPECT_EQ(head, Bytes(longOne.begin(), longOne.begin() + 1472));
    WriteReg(grabber, Ctl::kRegRspReady, 0);
    EXPECT_EQ(ReadReg(grabber, Ctl::kRegRspReady), 0u);
    EXPECT_EQ(control->PendingResponses(), 0u);
}

TEST_F(KyfgSimTest, ResponseCanAnnounceALengthItDoesNotHold)
{
    const KyHandle grabber = OpenGrabber();
    // The announced length is close to the 32-bit maximum while three bytes are held. It is
    // reported unchanged, and the test itself reads only six bytes.
    control->QueueResponseOfLength({4, 5, 6}, 0xFFFFFFF0u, 0x30000);
    EXPECT_EQ(ReadReg(grabber, Ctl::kRegRspReady), 1u);
    EXPECT_EQ(ReadReg(grabber, Ctl::kRegRspAddr), 0x30000u);
    EXPECT_EQ(ReadReg(grabber, Ctl::kRegRspLen), 0xFFFFFFF0u);
    EXPECT_EQ(ReadBlock(grabber, 0x30000, 6), (Bytes{4, 5, 6, 0, 0, 0}));
    WriteReg(grabber, Ctl::kRegRspReady, 0);
    EXPECT_EQ(control->PendingResponses(), 0u);
}

TEST_F(KyfgSimTest, QueuedAnswerAppearsWithTheNextCommand)
{
    const KyHandle grabber = OpenGrabber();
    control->QueueAnswer({1, 2});
    // A queued answer stays invisible to the host until a command is started, unlike one from
    // QueueResponse.
    EXPECT_EQ(ReadReg(grabber, Ctl::kRegRspReady), 0u);
    // The start alone brings the answer out; this test writes neither a length nor a window.
    WriteReg(grabber, Ctl::kRegCmdStart, 1);
    EXPECT_EQ(ReadReg(grabber, Ctl::kRegRspReady), 1u);
    EXPECT_EQ(ReadReg(grabber, Ctl::kRegRspLen), 2u);
}

TEST_F(KyfgSimTest, ReportedSizesApplyToBlocksNotRegisters)
{
    const KyHandle grabber = OpenGrabber();
    // One size below and one above what is asked below (20 and 10), so that both directions are
    // covered.
    control->SetReportedSizes(3, 5000);
    const Bytes command(20, 1);
    uint32_t size = 20;
    KYFG_WritePortBlock(grabber, 0, Ctl::kCmdWindow, command.data(), &size);
    EXPECT_EQ(size, 3u);
    Bytes in(10);
    size = 10;
    KYFG_ReadPortBlock(grabber, 0, Ctl::kDefaultResponseAddress, in.data(), &size);
    // 5000 is just the number reported back. The host's buffer has 10 bytes, so code using the
    // returned size must not take it as the amount of valid data.
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(ReadReg(grabber, Ctl::kRegRspReady), 0u); // still 4 bytes
    const auto reads = control->CallsOf("KYFG_ReadPortBlock");
    ASSERT_GE(reads.size(), 1u);
    // This block read is the first read in the log; the register read follows it. The arguments
    // keep the size asked, 10, and the result keeps the size reported, 5000.
    EXPECT_EQ(reads[0].args, (std::vector<int64_t>{grabber, 0, Ctl::kDefaultResponseAddress, 10}));
    EXPECT_EQ(reads[0].result, 5000);
}

TEST_F(KyfgSimTest, PortCallsOnAClosedGrabberFailAndReportNothing)
{
    uint8_t b[4] = {};
    uint32_t size = 4;
    // No grabber has been opened yet. A failed port call sets the size to 0, so a host that looks
    // at the size alone also sees that nothing was moved.
    EXPECT_NE(KYFG_ReadPortBlock(kKyInvalidHandle, 0, Ctl::kRegRspReady, b, &size), kKyStatusOk);
    EXPECT_EQ(size, 0u);
    const KyHandle grabber = OpenGrabber();
    EXPECT_EQ(KYFG_Close(grabber), kKyStatusOk);
    size = 4;
    EXPECT_NE(KYFG_WritePortBlock(grabber, 0, Ctl::kRegCmdStart, b, &size), kKyStatusOk);
    EXPECT_EQ(size, 0u);
    // The two failed calls count as port accesses too.
    EXPECT_EQ(control->PortAccessCount(), 2u);
}

TEST_F(KyfgSimTest, CameraCallsFollowTheSetUpAndAreLogged)
{
    const KyHandle grabber = OpenGrabber();
    // The fields are status, count and camera handle. The status is an error, yet handle and count
    // are still written, so the host can meet an error together with a usable camera.
    control->SetCameraList({0x3003, 1, 0x250});
    KyHandle camera = kKyInvalidHandle;
    int32_t count = 1;
    EXPECT_EQ(KYFG_UpdateCameraList(grabber, &camera, &count), 0x3003u);
    EXPECT_EQ(camera, 0x250u);
    EXPECT_EQ(count, 1);
    control->SetCameraList({0x3002, 0, 0x260});
    camera = kKyInvalidHandle;
    count = 1;
    KYFG_UpdateCameraList(grabber, &camera, &count);
    // With a count of 0 the handle is not written and keeps the value it had before the call;
    // 0x260 does not appear.
    EXPECT_EQ(camera, kKyInvalidHandle);
    EXPECT_EQ(count, 0);

    control->SetCameraOpenStatus(0x3010);
    EXPECT_EQ(KYFG_CameraOpen2(0x250, nullptr), 0x3010u);
    control->SetCameraOpenStatus(kKyStatusOk);
    ASSERT_EQ(KYFG_CameraOpen2(0x250, nullptr), kKyStatusOk);
    EXPECT_EQ(KYFG_SetCameraValueEnum_ByValueName(0x250, "PixelFormat", "Mono16"), kKyStatusOk);
    control->SetStreamCreateStatus(0x3011);
    KyHandle stream = kKyInvalidHandle;
    EXPECT_EQ(KYFG_StreamCreateAndAlloc(0x250, &stream, 10, 0), 0x3011u);
    // A failed creation leaves the caller's handle as it was.
    EXPECT_EQ(stream, kKyInvalidHandle);
    control->SetStreamCreateStatus(kKyStatusOk);
    ASSERT_EQ(KYFG_StreamCreateAndAlloc(0x250, &stream, 10, 0), kKyStatusOk);
    control->SetCameraStartStatus(0x3012);
    EXPECT_EQ(KYFG_CameraStart(0x250, stream, 0), 0x3012u);

    const auto enums = control->CallsOf("KYFG_SetCameraValueEnum_ByValueName");
    ASSERT_EQ(enums.size(), 1u);
    EXPECT_EQ(enums[0].texts, (std::vector<std::string>{"PixelFormat", "Mono16"}));
    const auto creates = control->CallsOf("KYFG_StreamCreateAndAlloc");
    ASSERT_EQ(creates.size(), 2u);
    // The failed creation is logged as well, so the successful one is entry 1. Its second argument
    // is logged as the stream handle handed out.
    EXPECT_EQ(creates[1].args, (std::vector<int64_t>{0x250, stream, 10, 0}));
}

// What RecordFrame saw, together with a handshake that can hold it inside the callback. `block` is
// set by the test and `inside` by the callback; both changes are announced through `changed`.
struct FrameSeen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<uint16_t>> frames;
    std::vector<std::thread::id> threads;
    bool block = false; // the next call waits until cleared
    bool inside = false;
};

// Copies the frame, notes the thread it runs on, and stays in the call for as long as `block` is
// set. With `block` false it goes straight through.
void RecordFrame(void* context, KyHandle stream)
{
    auto* seen = static_cast<FrameSeen*>(context);
    const int64_t size = KYFG_StreamGetSize(stream);
    const auto* pixels = static_cast<const uint16_t*>(KYFG_StreamGetPtr(stream, KYFG_StreamGetFrameIndex(stream)));
    std::unique_lock<std::mutex> lock(seen->mutex);
    seen->frames.emplace_back(pixels, pixels + size / 2);
    seen->threads.push_back(std::this_thread::get_id());
    seen->inside = true;
    seen->changed.notify_all();
    // Waiting releases the mutex, so the test can see `inside` and clear `block` while this call
    // is held here.
    seen->changed.wait(lock, [&] { return !seen->block; });
    seen->inside = false;
}

TEST_F(KyfgSimTest, FramesReachTheCallbackOnTheStandInThreadInOrder)
{
    KYFG_Open(0);
    ASSERT_EQ(KYFG_CameraOpen2(0x200, nullptr), kKyStatusOk);
    KyHandle stream = kKyInvalidHandle;
    ASSERT_EQ(KYFG_StreamCreateAndAlloc(0x200, &stream, 2, 0), kKyStatusOk);
    FrameSeen seen;
    ASSERT_EQ(KYFG_CameraCallbackRegister(0x200, &RecordFrame, &seen), kKyStatusOk);
    // Three frames of different lengths through two buffers, so the size must be set anew for each
    // frame.
    const std::vector<std::vector<uint16_t>> frames = {{1, 2, 3}, {4, 5}, {6, 7, 8, 9}};
    control->PushFrames(frames);
    ASSERT_TRUE(control->WaitIdle(10000));
    EXPECT_EQ(seen.frames, frames);
    EXPECT_EQ(control->FramesDelivered(), 3u);
    for (const auto& id : seen.threads) EXPECT_NE(id, std::this_thread::get_id());
    // The buffers rotate: frame 3 went to buffer 0 again.
    EXPECT_EQ(KYFG_StreamGetFrameIndex(stream), 0);
}

// 30 ms for each call.
constexpr int64_t kCallbackCpuNanos = 30000000;

/// A frame callback that takes its time: thread CPU time, not real time, so
/// that a busy machine makes it no shorter.
void BusyFrameCallback(void*, KyHandle)
{
    // Spins until the thread has used up the time. A sleep would take real time but hardly any CPU
    // time, and the counter would not move.
    const int64_t until = simcore::ThreadCpuNanos() + kCallbackCpuNanos;
    while (simcore::ThreadCpuNanos() < until) {
    }
}

// A benchmark takes the time spent in the frame callbacks as the time the
// grabber's user took to take its frames in.
TEST_F(KyfgSimTest, TheFrameCallbacksCpuTimeIsCounted)
{
    KYFG_Open(0);
    ASSERT_EQ(KYFG_CameraOpen2(0x200, nullptr), kKyStatusOk);
    KyHandle stream = kKyInvalidHandle;
    ASSERT_EQ(KYFG_StreamCreateAndAlloc(0x200, &stream, 2, 0), kKyStatusOk);
    ASSERT_EQ(KYFG_CameraCallbackRegister(0x200, &BusyFrameCallback, nullptr), kKyStatusOk);
    // Taken before the push so that the check rests on the difference and not on what the counter
    // already held.
    const double before = control->FrameCallbackCpuSeconds();
    control->PushFrames({{1, 2}, {3, 4}});
    ASSERT_TRUE(control->WaitIdle(10000));
    ASSERT_EQ(control->FramesDelivered(), 2u);
    // Two calls of 30 ms make at least 0.06 s. There is no upper bound, because the loop can run
    // past its mark.
    EXPECT_GE(control->FrameCallbackCpuSeconds() - before, 2 * kCallbackCpuNanos * 1e-9);
}

TEST_F(KyfgSimTest, UnregisterWaitsForTheCallInFlight)
{
    KYFG_Open(0);
    ASSERT_EQ(KYFG_CameraOpen2(0x200, nullptr), kKyStatusOk);
    KyHandle stream = kKyInvalidHandle;
    ASSERT_EQ(KYFG_StreamCreateAndAlloc(0x200, &stream, 2, 0), kKyStatusOk);
    FrameSeen seen;
    // Set before the callback is registered, so no other thread can be using `seen` yet and the
    // mutex is not needed.
    seen.block = true;
    ASSERT_EQ(KYFG_CameraCallbackRegister(0x200, &RecordFrame, &seen), kKyStatusOk);
    control->PushFrames({{1}});
    {
        std::unique_lock<std::mutex> lock(seen.mutex);
        // Makes sure the frame is inside the callback before the unregistering starts; otherwise
        // there might be no call in flight to wait for.
        ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.inside; }));
    }
    // Runs on a thread of its own because the call blocks until the callback returns, and this
    // thread has to release it. The async policy matters: a deferred call would not start before
    // get().
    auto unregistered = std::async(std::launch::async, [] { return KYFG_CameraCallbackUnregister(0x200, &RecordFrame); });
    // Still waiting after 50 ms, as the callback is held by `block`.
    EXPECT_EQ(unregistered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.block = false;
        seen.changed.notify_all();
    }
    EXPECT_EQ(unregistered.get(), kKyStatusOk);
    // Read without the mutex: the unregistering has returned, so the callback is over.
    EXPECT_FALSE(seen.inside);
    EXPECT_FALSE(control->HasFrameCallback());
    control->PushFrames({{2}});
    ASSERT_TRUE(control->WaitIdle(10000));
    // The second frame was dropped for want of a callback, so only the first is recorded.
    EXPECT_EQ(seen.frames.size(), 1u);
}

// Keeps the id of the latest event, unlike a counter, so the test can tell which event arrived.
void RecordEvent(void* context, const KyDeviceEvent* event)
{
    static_cast<std::atomic<uint32_t>*>(context)->store(event->eventId);
}

TEST_F(KyfgSimTest, DeviceEventReachesItsCallback)
{
    const KyHandle grabber = OpenGrabber();
    std::atomic<uint32_t> id{0};
    ASSERT_EQ(KYDeviceEventCallBackRegister(grabber, &RecordEvent, &id), kKyStatusOk);
    control->RaiseDeviceEvent(7);
    ASSERT_TRUE(control->WaitIdle(10000));
    EXPECT_EQ(id.load(), 7u);
    EXPECT_EQ(KYDeviceEventCallBackUnregister(grabber, &RecordEvent), kKyStatusOk);
    // A different id from the first, so a delivery after unregistering would turn the stored 7
    // into 1.
    control->RaiseDeviceEvent(1);
    ASSERT_TRUE(control->WaitIdle(10000));
    EXPECT_EQ(id.load(), 7u);
}

} // namespace
