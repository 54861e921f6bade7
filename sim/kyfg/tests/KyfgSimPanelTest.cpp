// A device model attached behind the stand-in's mailbox: the commands the
// host starts reach it, its responses wait in the mailbox cut to the window,
// its frames reach the stream only while the camera runs, and its link loss
// is device event 1.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "framework/util/ByteOrder.h"
#include "kyfg/KYFGLib.h"
#include "sim/kyfg/KyfgSimControl.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Ctl = IKyfgSimControl;

/// A panel that records what reaches it and, when told to, answers each
/// command at once from inside OnReceive (as a panel with no latency does).
class RecordingPanel final : public ISimPanel {
public:
    int32_t OnConnect(ISimPanelLink& link, const FpdConnParams& params) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        this->link = &link;
        ++connects;
        connectParams = params.count;
        return 0;
    }
    // Copies the command and then answers, if answerEach is set. The answer is copied while the
    // mutex is held and pushed after the inner block has released it, so Push runs with the
    // panel's own lock free.
    void OnReceive(ISimPanelLink& from, SimChannel channel, const uint8_t* data, size_t length, uint8_t flag) override
    {
        Bytes answer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.emplace_back(data, data + length);
            channels.push_back(channel);
            flags.push_back(flag);
            answer = answerEach;
        }
        // An empty answerEach keeps the panel silent, which is the default.
        if (!answer.empty()) from.Push(answer.data(), answer.size());
    }
    void OnClose(ISimPanelLink& closed) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The pointer is cleared if the link being closed is the one kept; the close is counted in
        // either case.
        if (&closed == link) link = nullptr;
        ++closes;
    }

    // Guards the members inside the three overrides. The tests read them without it, because
    // connects, commands and closes reach the panel on the test's own thread, inside the calls the
    // test makes.
    std::mutex mutex;
    ISimPanelLink* link = nullptr;
    int connects = 0;
    int closes = 0;
    // Starts at -1 so that "not connected yet" differs from "connected with 0 parameters".
    int32_t connectParams = -1;
    std::vector<Bytes> received;
    std::vector<SimChannel> channels;
    std::vector<uint8_t> flags;
    Bytes answerEach;
};

struct FramesSeen {
    std::mutex mutex;
    std::vector<std::vector<uint16_t>> frames;
};

// Registered with a FramesSeen as context, which must outlive the registration's last call. The
// pixels are copied out here because the stream reuses its few buffers for later frames.
void RecordPanelFrame(void* context, KyHandle stream)
{
    auto* seen = static_cast<FramesSeen*>(context);
    const int64_t size = KYFG_StreamGetSize(stream);
    const auto* pixels = static_cast<const uint16_t*>(KYFG_StreamGetPtr(stream, KYFG_StreamGetFrameIndex(stream)));
    std::lock_guard<std::mutex> lock(seen->mutex);
    // The stream's size is in bytes and a pixel takes two: the frame {5, 6, 7, 8} has size 8, so 4
    // pixels are copied.
    seen->frames.emplace_back(pixels, pixels + size / 2);
}

// Passes over events with other ids, so the count stands for lost links alone. The counter is
// atomic because the callback thread adds to it while the test reads it.
void CountEvent(void* context, const KyDeviceEvent* event)
{
    if (event->eventId == 1) static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

class KyfgSimPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        control = KyfgSimControl();
        ASSERT_NE(control, nullptr);
        // Reset comes before AttachPanel, since it would let go of a panel attached earlier. The
        // grabber is opened last, and the port calls of the helpers below need its handle.
        control->Reset();
        control->AttachPanel(panel);
        grabber = KYFG_Open(0);
        ASSERT_NE(grabber, kKyInvalidHandle);
    }
    // Closes whatever panel is still attached. It runs after the test body's locals are gone, so a
    // test that registers a local as callback context has to be idle before it returns.
    void TearDown() override { control->Reset(); }

    // Registers travel as four bytes, most significant first: 1 is sent as 00 00 00 01. The status
    // is not looked at here.
    void WriteReg(uint64_t address, uint32_t value)
    {
        uint8_t b[4];
        WriteBe32(b, value);
        uint32_t size = 4;
        KYFG_WritePortBlock(grabber, 0, address, b, &size);
    }
    uint32_t ReadReg(uint64_t address)
    {
        // Zeroed so that a read which writes nothing gives 0 and not a leftover of the stack.
        uint8_t b[4] = {};
        uint32_t size = 4;
        KYFG_ReadPortBlock(grabber, 0, address, b, &size);
        return ReadBe32(b);
    }
    /// The host's side of one command: address, length, window, start.
    void SendCommand(const Bytes& command, uint32_t announced)
    {
        WriteReg(Ctl::kRegCmdAddr, Ctl::kCmdWindow);
        // The announced length is separate from the size of the window write, so a caller can make
        // the two differ; the panel gets the first `announced` bytes.
        WriteReg(Ctl::kRegCmdLen, announced);
        uint32_t size = static_cast<uint32_t>(command.size());
        KYFG_WritePortBlock(grabber, 0, Ctl::kCmdWindow, command.data(), &size);
        WriteReg(Ctl::kRegCmdStart, 1);
    }
    /// The lengths of the waiting responses, each read and released as the
    /// host does.
    std::vector<uint32_t> DrainResponseLengths()
    {
        std::vector<uint32_t> lengths;
        while (ReadReg(Ctl::kRegRspReady) == 1) {
            lengths.push_back(ReadReg(Ctl::kRegRspLen));
            // Drops the head, so that the registers show the next response or ready 0. Without
            // this write the loop would read the same response for ever.
            WriteReg(Ctl::kRegRspReady, 0);
        }
        return lengths;
    }
    // Opens the camera handle that Reset sets up and gives it a stream of two buffers. The camera
    // is not started; a test that wants panel frames delivered calls KYFG_CameraStart itself.
    KyHandle OpenStream()
    {
        KyHandle stream = kKyInvalidHandle;
        // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used
        // in a function that returns a handle.
        EXPECT_EQ(KYFG_CameraOpen2(0x200, nullptr), kKyStatusOk);
        EXPECT_EQ(KYFG_StreamCreateAndAlloc(0x200, &stream, 2, 0), kKyStatusOk);
        return stream;
    }

    IKyfgSimControl* control = nullptr;
    std::shared_ptr<RecordingPanel> panel = std::make_shared<RecordingPanel>();
    KyHandle grabber = kKyInvalidHandle;
};

TEST_F(KyfgSimPanelTest, EachStartedCommandReachesThePanelAsTheWindowsFirstBytes)
{
    EXPECT_EQ(panel->connects, 1);
    EXPECT_EQ(panel->connectParams, 0);
    SendCommand({0x55, 0xAB, 0, 9, 1, 2, 3, 4, 5, 6}, 10);
    // Only the announced length counts, and nothing goes before the start.
    WriteReg(Ctl::kRegCmdLen, 3);
    uint32_t size = 3;
    const uint8_t later[3] = {7, 8, 9};
    KYFG_WritePortBlock(grabber, 0, Ctl::kCmdWindow, later, &size);
    // The window now holds new bytes, but no start was written, so the panel still has the first
    // command alone.
    EXPECT_EQ(panel->received.size(), 1u);
    WriteReg(Ctl::kRegCmdStart, 1);

    ASSERT_EQ(panel->received.size(), 2u);
    EXPECT_EQ(panel->received[0], (Bytes{0x55, 0xAB, 0, 9, 1, 2, 3, 4, 5, 6}));
    // The first command had 10 bytes; those after the third lie beyond the announced 3 and are not
    // handed over again.
    EXPECT_EQ(panel->received[1], (Bytes{7, 8, 9}));
    EXPECT_EQ(panel->channels, (std::vector<SimChannel>{SimChannel::Command, SimChannel::Command}));
    EXPECT_EQ(panel->flags, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(control->Commands().size(), 2u);
}

TEST_F(KyfgSimPanelTest, APanelAnsweringInsideTheCommandHandOverIsReadBackThroughTheMailbox)
{
    // The panel pushes from within OnReceive, on the host's writing thread:
    // the stand-in must not hold its lock there.
    panel->answerEach = {0x55, 0xAB, 0, 0, 0, 0, 0, 1, 0x80, 0x00};
    SendCommand({1, 2, 3}, 3);
    // No wait is needed: OnReceive runs within the write of RegCmdStart, so the answer is queued
    // before SendCommand returns.
    ASSERT_EQ(ReadReg(Ctl::kRegRspReady), 1u);
    const uint32_t address = ReadReg(Ctl::kRegRspAddr);
    ASSERT_EQ(ReadReg(Ctl::kRegRspLen), 10u);
    Bytes read(10);
    uint32_t size = 10;
    KYFG_ReadPortBlock(grabber, 0, address, read.data(), &size);
    EXPECT_EQ(read, panel->answerEach);
}

// A push of `pushed` bytes and the lengths of the responses it should leave waiting, in order.
struct CutCase {
    size_t pushed;
    std::vector<uint32_t> responses;
};

class KyfgSimPanelCutTest : public KyfgSimPanelTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(KyfgSimPanelCutTest, PushesWaitAsResponsesOfAtMostTheWindow)
{
    Bytes pushed(GetParam().pushed);
    // The pattern repeats every 256 bytes, and 1472 is no multiple of that: byte 0 is 1, while
    // byte 1472, the first of a second response, is 193. A piece sent twice or out of place
    // therefore shows in the comparison.
    for (size_t i = 0; i < pushed.size(); ++i) pushed[i] = static_cast<uint8_t>(i * 13 + 1);
    ASSERT_NE(panel->link, nullptr);
    panel->link->Push(pushed.data(), pushed.size());
    // The bytes read back, response after response, are the bytes pushed.
    Bytes joined;
    std::vector<uint32_t> lengths;
    // For a push of 0 bytes the loop is not entered, and both results stay empty as the first case
    // expects.
    while (ReadReg(Ctl::kRegRspReady) == 1) {
        const uint32_t length = ReadReg(Ctl::kRegRspLen);
        Bytes part(length);
        uint32_t size = length;
        KYFG_ReadPortBlock(grabber, 0, ReadReg(Ctl::kRegRspAddr), part.data(), &size);
        joined.insert(joined.end(), part.begin(), part.end());
        lengths.push_back(length);
        WriteReg(Ctl::kRegRspReady, 0);
    }
    EXPECT_EQ(lengths, GetParam().responses);
    EXPECT_EQ(joined, pushed);
}

// The cases sit around the window size: nothing, one byte, exactly full, one byte over, and
// several pieces, where 3000 is 1472 + 1472 + 56.
INSTANTIATE_TEST_SUITE_P(Lengths, KyfgSimPanelCutTest,
                         ::testing::Values(CutCase{0, {}}, CutCase{1, {1}}, CutCase{1472, {1472}},
                                           CutCase{1473, {1472, 1}}, CutCase{3000, {1472, 1472, 56}}));

TEST_F(KyfgSimPanelTest, PanelFramesReachTheStreamOnlyWhileTheCameraRuns)
{
    const KyHandle stream = OpenStream();
    FramesSeen seen;
    ASSERT_EQ(KYFG_CameraCallbackRegister(0x200, &RecordPanelFrame, &seen), kKyStatusOk);
    const std::vector<uint16_t> frame1 = {1, 2, 3, 4};
    const std::vector<uint16_t> frame2 = {5, 6, 7, 8};

    panel->link->PushImage(frame1.data(), frame1.size()); // stopped: dropped
    // Waiting here settles the first frame while the camera is still stopped; otherwise it could
    // be pending when the camera starts.
    ASSERT_TRUE(control->WaitIdle(10000));
    EXPECT_FALSE(control->CameraRunning());

    ASSERT_EQ(KYFG_CameraStart(0x200, stream, 0), kKyStatusOk);
    EXPECT_TRUE(control->CameraRunning());
    panel->link->PushImage(frame2.data(), frame2.size());
    ASSERT_TRUE(control->WaitIdle(10000));

    ASSERT_EQ(KYFG_CameraStop(0x200), kKyStatusOk);
    EXPECT_FALSE(control->CameraRunning());
    panel->link->PushImage(frame1.data(), frame1.size()); // stopped again
    ASSERT_TRUE(control->WaitIdle(10000));

    EXPECT_EQ(seen.frames, (std::vector<std::vector<uint16_t>>{frame2}));
    const KyfgSimPanelFrames counts = control->PanelFrames();
    // Three frames were offered: frame1 before the start, frame2 while running, and frame1 after
    // the stop. One delivered and two dropped add up to the three.
    EXPECT_EQ(counts.offered, 3u);
    EXPECT_EQ(counts.delivered, 1u);
    EXPECT_EQ(counts.droppedStopped, 2u);
    EXPECT_EQ(counts.droppedNoCallback, 0u);

    // The tests' own frames go out whatever the camera does.
    control->PushFrames({{9}});
    ASSERT_TRUE(control->WaitIdle(10000));
    // The callback has now seen two frames, but PanelFrames still shows one delivered, as it
    // counts the panel's frames and not those of PushFrames.
    EXPECT_EQ(seen.frames.size(), 2u);
    EXPECT_EQ(control->PanelFrames().delivered, 1u);
}

TEST_F(KyfgSimPanelTest, ALongStreamOfPanelFramesArrivesUnchangedThroughTheStreamsFewBuffers)
{
    const KyHandle stream = OpenStream(); // two buffers, filled again and again
    FramesSeen seen;
    ASSERT_EQ(KYFG_CameraCallbackRegister(0x200, &RecordPanelFrame, &seen), kKyStatusOk);
    ASSERT_EQ(KYFG_CameraStart(0x200, stream, 0), kKyStatusOk);
    std::vector<std::vector<uint16_t>> frames;
    for (uint16_t n = 0; n < 40; ++n) {
        // Lengths go 64, 65, 66 and round again, and each frame has its own fill value, from 0 to
        // 3939. A buffer that kept the size or pixels of an earlier frame would not compare equal.
        frames.push_back(std::vector<uint16_t>(64 + n % 3, static_cast<uint16_t>(n * 101)));
        panel->link->PushImage(frames.back().data(), frames.back().size());
        // Waits after frames 0, 7, 14 and so on. In between, up to seven frames can pile up for
        // two buffers, so the test covers both an idle stream and a backlog.
        if (n % 7 == 0) {
            ASSERT_TRUE(control->WaitIdle(10000));
        }
    }
    ASSERT_TRUE(control->WaitIdle(10000));
    // Compares count, order, lengths and pixels at once, so a lost, swapped or overwritten frame
    // fails here.
    EXPECT_EQ(seen.frames, frames);
    EXPECT_EQ(control->PanelFrames().delivered, frames.size());
}

TEST_F(KyfgSimPanelTest, ARunningCameraWithoutCallbackDropsAndAClosedCameraStops)
{
    const KyHandle stream = OpenStream();
    ASSERT_EQ(KYFG_CameraStart(0x200, stream, 0), kKyStatusOk);
    const std::vector<uint16_t> frame = {1, 2};
    panel->link->PushImage(frame.data(), frame.size());
    ASSERT_TRUE(control->WaitIdle(10000));
    // The camera runs, so this is not counted as droppedStopped; the missing callback is the
    // reason for the drop.
    EXPECT_EQ(control->PanelFrames().droppedNoCallback, 1u);
    // Closed without a KYFG_CameraStop first: the close alone must end the running state.
    ASSERT_EQ(KYFG_CameraClose(0x200), kKyStatusOk);
    EXPECT_FALSE(control->CameraRunning());
    // A start that fails leaves the camera stopped.
    ASSERT_EQ(KYFG_CameraOpen2(0x200, nullptr), kKyStatusOk);
    control->SetCameraStartStatus(0x3012);
    KYFG_CameraStart(0x200, stream, 0);
    EXPECT_FALSE(control->CameraRunning());
}

TEST_F(KyfgSimPanelTest, ALostLinkIsDeviceEventOneAndNothingElseRaisesAnEvent)
{
    std::atomic<int> breaks{0};
    ASSERT_EQ(KYDeviceEventCallBackRegister(grabber, &CountEvent, &breaks), kKyStatusOk);
    panel->link->ReportCommandChannel(false);
    panel->link->ReportConnectionState(4);
    // Lets a wrongly raised event arrive before the count is checked; without the wait, 0 could
    // just mean "not yet".
    ASSERT_TRUE(control->WaitIdle(10000));
    EXPECT_EQ(breaks.load(), 0);
    panel->link->ReportConnectionState(1);
    ASSERT_TRUE(control->WaitIdle(10000));
    EXPECT_EQ(breaks.load(), 1);
}

TEST_F(KyfgSimPanelTest, ADetachedPanelIsClosedAndTakesNoFurtherCommand)
{
    auto second = std::make_shared<RecordingPanel>();
    control->AttachPanel(second);
    // Attaching the second panel closes the first within the call, and its OnClose clears the link
    // it kept.
    EXPECT_EQ(panel->closes, 1);
    EXPECT_EQ(panel->link, nullptr);
    SendCommand({1}, 1);
    EXPECT_TRUE(panel->received.empty());
    EXPECT_EQ(second->received.size(), 1u);
    control->Reset();
    EXPECT_EQ(second->closes, 1);
    // Reset puts the library back to its start, so a new handle is opened for the port writes that
    // follow.
    grabber = KYFG_Open(0);
    SendCommand({2}, 1);
    // Still the one command from before Reset: the command just started had no panel to go to.
    EXPECT_EQ(second->received.size(), 1u);
    // Nothing was queued for the host either way.
    EXPECT_TRUE(DrainResponseLengths().empty());
}

} // namespace
