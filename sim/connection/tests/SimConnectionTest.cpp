// SimConnection.so loaded by name through the connection loader and driven
// from a small fake sink, as a driver drives its connection plug-in.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fpd/FpdResult.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/PluginLoader.h"
#include "sim/common/SimThreadCpu.h"
#include "sim/connection/SimConnectionControl.h"
#include "sim/connection/tests/FakeSink.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Only an upper bound: WaitDelivered returns as soon as the queued work is done, so a passing test
// does not spend this time.
constexpr uint32_t kWaitMs = 10000;

// Gives each test a loaded plug-in object, its control and a recording sink, but no open link: a
// test calls Connect itself, so that it can script results first.
class SimConnectionTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, which is why the tests use connection
    // and control without checking them for null.
    void SetUp() override
    {
        ASSERT_EQ(loader.Load("SimConnection.so", nullptr), 0);
        connection = loader.Object();
        auto find = reinterpret_cast<SimConnectionControlFn>(loader.Library().Symbol(kSimConnectionControlExport));
        ASSERT_NE(find, nullptr);
        control = find(connection);
        ASSERT_NE(control, nullptr);
    }
    // Destroys the connection while the sink still exists. Left to the member destructors, the
    // sink would go first, being declared after the loader, and an open connection could still
    // call it.
    void TearDown() override { loader.DestroyObject(); }

    int32_t Connect()
    {
        // The entries live only until this function returns, so what ConnectParams shows
        // afterwards must be the connection's own copy. One text and one integer entry cover both
        // kinds of value.
        FpdAttrEntry entries[2] = {{103, MakeTextValue("192.168.10.40")}, {104, MakeIntValue(3000)}};
        FpdConnParams params{2, entries};
        return connection->Connect(&params, &sink);
    }
    // Returns the plug-in's result unchanged, so that tests can check partial and refused sends.
    // The length is 16 bits wide, so a frame may hold at most 65535 bytes.
    int32_t Send(const Bytes& bytes, uint8_t flag = 1)
    {
        return connection->Send(bytes.data(), static_cast<uint16_t>(bytes.size()), flag);
    }
    // Copies under the sink's lock, because the receive thread may be adding a packet at the same
    // time. Do not call it with that lock held: the mutex is not recursive.
    std::vector<Bytes> Packets()
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        return sink.packets;
    }

    CConnectionLoader loader;
    IFpdConnection* connection = nullptr;
    ISimConnectionControl* control = nullptr;
    FakeSink sink;
};

TEST_F(SimConnectionTest, ControlLookUpFindsOnlyLiveObjectsOfTheLibrary)
{
    auto find = reinterpret_cast<SimConnectionControlFn>(loader.Library().Symbol(kSimConnectionControlExport));
    EXPECT_EQ(find(nullptr), control); // the newest live object
    CConnectionLoader other;
    ASSERT_EQ(other.Load("SimConnection.so", nullptr), 0);
    // Two loads of the library give two objects, each with its own control.
    EXPECT_NE(find(other.Object()), control);
    EXPECT_EQ(find(nullptr), find(other.Object()));
    IFpdConnection* gone = other.Object();
    other.DestroyObject();
    // The pointer serves only as a key here: its object is destroyed, so the look-up has to answer
    // null for it.
    EXPECT_EQ(find(gone), nullptr);
    // With the second object gone, the fixture's own is the newest live one again.
    EXPECT_EQ(find(nullptr), control);
}

TEST_F(SimConnectionTest, ConnectSendAndScriptedAnswerCutIntoFrames)
{
    ASSERT_EQ(Connect(), 0);
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_EQ(connection->GetState(), FpdConnState_OK);
    const auto params = control->ConnectParams();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].id, 103);
    EXPECT_EQ(ReadTextField(params[0].value.text), "192.168.10.40");
    EXPECT_EQ(params[1].value.intValue, 3000);

    // The answer holds two frames in one piece of bytes.
    const Bytes answer = {2, 0xA1, 0xA2, 1, 0xB1};
    // Queued before the send, since the send that takes all its bytes is what releases the answer.
    // The sink reads the 2 as "two more bytes" and cuts after 3 bytes, then reads the 1 and takes
    // the last 2.
    control->QueueAnswer(SimChannel::Command, answer.data(), answer.size());
    EXPECT_EQ(Send({0x55, 0xAB, 0x01, 0x02}, 1), fpd::kDetectorIdNotFound);

    const auto sent = control->Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, SimChannel::Command);
    EXPECT_EQ(sent[0].flag, 1);
    EXPECT_EQ(sent[0].bytes, (Bytes{0x55, 0xAB, 0x01, 0x02}));

    ASSERT_TRUE(sink.WaitFor([&] { return sink.packets.size() == 2; }));
    EXPECT_EQ(Packets(), (std::vector<Bytes>{{2, 0xA1, 0xA2}, {1, 0xB1}}));
    EXPECT_EQ(sink.reserveds, (std::vector<int32_t>{0, 0}));
    // Locked only now, because WaitFor and Packets above take the same mutex themselves.
    std::lock_guard<std::mutex> lock(sink.mutex);
    // Although this thread's Send set the answer off, no sink call, CheckPacket included, may have
    // run on this thread.
    for (const auto& id : sink.threads) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST_F(SimConnectionTest, BytesPushedInPiecesReachTheSinkAsWholeFrames)
{
    ASSERT_EQ(Connect(), 0);
    // The first piece holds 2 of the 4 bytes that the 3 announces. The second brings the buffer to
    // {3, 10, 11, 12, 1}, of which 4 bytes go out and {1} stays; the third completes {1, 20}.
    const Bytes pieces[] = {{3, 10}, {11, 12, 1}, {20}};
    for (const Bytes& piece : pieces) control->Push(piece.data(), piece.size());
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    EXPECT_EQ(Packets(), (std::vector<Bytes>{{3, 10, 11, 12}, {1, 20}}));
}

TEST_F(SimConnectionTest, RefusedBytesAreDroppedAndReceptionGoesOn)
{
    ASSERT_EQ(Connect(), 0);
    // The leading 0 makes CheckPacket return false, and the whole buffer goes, counted once. Were
    // the 5 kept, it would be read as the length of a new packet and swallow the bytes of the next
    // push.
    const Bytes refused = {0, 5, 6};
    const Bytes next = {1, 7};
    control->Push(refused.data(), refused.size());
    control->Push(next.data(), next.size());
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    EXPECT_EQ(Packets(), (std::vector<Bytes>{{1, 7}}));
    EXPECT_EQ(control->Stats().discardedBuffers, 1);
}

TEST_F(SimConnectionTest, ResetRecvBufferDropsAPartialFrame)
{
    ASSERT_EQ(Connect(), 0);
    const Bytes partial = {3, 1};
    const Bytes next = {1, 5};
    control->Push(partial.data(), partial.size());
    // Makes sure the partial frame is already in the receive buffer. Without this wait the reset
    // might drop it while still queued, and the clearing of the buffer would go untested.
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    EXPECT_EQ(connection->ResetRecvBuffer(), 0);
    control->Push(next.data(), next.size());
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    // Without the reset the sink would see {3, 1, 1, 5}.
    EXPECT_EQ(Packets(), (std::vector<Bytes>{{1, 5}}));
    EXPECT_EQ(control->Stats().resetRecvBufferCalls, 1);
}

TEST_F(SimConnectionTest, ScriptedPartialAndFailedSends)
{
    ASSERT_EQ(Connect(), 0);
    // The first send takes 2 of its 5 bytes, the second none, and the third finds no script left.
    control->ScriptSends(SimChannel::Command, 2, 1);
    control->ScriptSends(SimChannel::Command, 0, 1);
    const Bytes answer = {1, 0x99};
    // The answer has to outlast both short sends: only the third call takes every byte it is
    // offered.
    control->QueueAnswer(SimChannel::Command, answer.data(), answer.size());

    const Bytes frame = {1, 2, 3, 4, 5};
    EXPECT_EQ(Send(frame), fpd::kUnknownError);
    EXPECT_EQ(Send({3, 4, 5}), 0);
    // Once the queue is drained, an empty packet list means that no answer was sent, not that it
    // is still on its way.
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    EXPECT_TRUE(Packets().empty()); // the frame is not complete yet
    EXPECT_EQ(Send({3, 4, 5}), fpd::kAlreadyExists);  // unscripted: takes all

    const auto sent = control->Sent();
    // Calls that took nothing are recorded too, so all three sends appear.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].offered, 5);
    EXPECT_EQ(sent[0].bytes, (Bytes{1, 2}));
    EXPECT_EQ(sent[1].result, 0);
    EXPECT_TRUE(sent[1].bytes.empty());
    EXPECT_EQ(sent[2].bytes, (Bytes{3, 4, 5}));
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    EXPECT_EQ(Packets(), (std::vector<Bytes>{answer}));

    // The image channel reports an error as a negative count.
    control->ScriptSends(SimChannel::Image, -1, 1);
    EXPECT_EQ(connection->SendImageChannel(frame.data(), 5), -1);
    EXPECT_EQ(connection->SendImageChannel(frame.data(), 5), fpd::kStateError);
    EXPECT_EQ(connection->Broadcast(frame.data(), 5), fpd::kStateError);
    EXPECT_EQ(control->Sent().back().channel, SimChannel::Broadcast);
}

TEST_F(SimConnectionTest, SendsThatNeverTakeABytePersist)
{
    ASSERT_EQ(Connect(), 0);
    // A negative call count never runs out; the five sends below are a sample of that.
    control->ScriptSends(SimChannel::Command, 0, -1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Send({1, 2}), 0);
    EXPECT_EQ(connection->Broadcast(Bytes{1, 2}.data(), 2), fpd::kUnknownError); // other channels unaffected
}

TEST_F(SimConnectionTest, LinkBreakIsReportedToTheSink)
{
    ASSERT_EQ(Connect(), 0);
    control->BreakLink();
    // The report comes on the receive thread, so this thread must wait for it before it reads the
    // list. The break and the restore add one state each, hence the sizes 1 and then 2.
    ASSERT_TRUE(sink.WaitFor([&] { return sink.states.size() == 1; }));
    EXPECT_EQ(sink.states[0], FpdConnState_HardwareBreak);
    EXPECT_EQ(connection->GetState(), FpdConnState_HardwareBreak);
    EXPECT_FALSE(connection->IsConnected());
    EXPECT_EQ(Send({1, 2}), 0);

    control->RestoreLink();
    ASSERT_TRUE(sink.WaitFor([&] { return sink.states.size() == 2; }));
    EXPECT_EQ(sink.states[1], FpdConnState_OK);
    EXPECT_EQ(Send({1, 2}), fpd::kUnknownError);
    std::lock_guard<std::mutex> lock(sink.mutex);
    for (const auto& id : sink.threads) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST_F(SimConnectionTest, ImagesAndChannelReportsReachTheSinkInOrder)
{
    ASSERT_EQ(Connect(), 0);
    const uint16_t pixels[3] = {100, 200, 300};
    control->ReportCommandChannel(false);
    control->PushImage(pixels, 3);
    control->ReportCommandChannel(true);
    // All three calls above only queue work, so a single wait at the end covers them.
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.commandChannel, (std::vector<bool>{false, true}));
    ASSERT_EQ(sink.images.size(), 1u);
    EXPECT_EQ(sink.images[0], (std::vector<uint16_t>{100, 200, 300}));
    EXPECT_EQ(sink.imageBytesPerPixel, 2);
}

TEST_F(SimConnectionTest, NoSinkCallAfterCloseAndTheObjectConnectsAgain)
{
    ASSERT_EQ(Connect(), 0);
    connection->Close();
    EXPECT_FALSE(connection->IsConnected());
    EXPECT_EQ(connection->GetState(), FpdConnState_Unknown);
    const Bytes frame = {1, 42};
    // Work given to a closed link is dropped, not kept for the next one: after the reconnect
    // below, only the second push arrives.
    control->Push(frame.data(), frame.size());
    control->BreakLink();
    EXPECT_EQ(Send(frame), 0);
    EXPECT_TRUE(control->WaitDelivered(kWaitMs));
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        // FakeSink notes a thread for every call of any kind, so an empty list rules out state
        // reports and CheckPacket as well as packets. The block ends the lock before the receive
        // thread needs it again.
        EXPECT_TRUE(sink.threads.empty());
    }

    ASSERT_EQ(Connect(), 0);
    control->Push(frame.data(), frame.size());
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    EXPECT_EQ(Packets(), (std::vector<Bytes>{frame}));
    const auto stats = control->Stats();
    EXPECT_EQ(stats.connectCalls, 2);
    EXPECT_EQ(stats.closeCalls, 1);
}

// A benchmark takes the receive threads' CPU time as the time the driver
// took over what came in; a closed connection's thread still counts.
TEST_F(SimConnectionTest, TheReceiveThreadsCpuTimeCountsTheSinksWorkAndOutlivesTheThread)
{
    auto receiveCpu = reinterpret_cast<SimConnectionReceiveCpuSecondsFn>(
        loader.Library().Symbol(kSimConnectionReceiveCpuSecondsExport));
    ASSERT_NE(receiveCpu, nullptr);
    constexpr int64_t kSinkNanos = 30000000;
    // Thread CPU time, not real time: a busy machine makes it no shorter.
    sink.onPacket = [&](const Bytes&) {
        // Read inside the callback, so it is the receive thread's own clock that has to advance by
        // 30 ms.
        const int64_t until = simcore::ThreadCpuNanos() + kSinkNanos;
        while (simcore::ThreadCpuNanos() < until) {
        }
    };
    // The total covers every receive thread of the library, ended ones included, so only the
    // difference from this reading belongs to this test. It must grow by at least 30000000 * 1e-9
    // = 0.03 seconds.
    const double before = receiveCpu();
    ASSERT_EQ(Connect(), 0);
    const Bytes frame = {1, 42};
    control->Push(frame.data(), frame.size());
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    const double delivered = receiveCpu();
    EXPECT_GE(delivered - before, kSinkNanos * 1e-9);

    connection->Close();
    EXPECT_GE(receiveCpu(), delivered);
}

TEST_F(SimConnectionTest, TheSinkMaySendAndCloseFromInsideItsCallback)
{
    ASSERT_EQ(Connect(), 0);
    sink.onPacket = [&](const Bytes& packet) {
        if (packet[1] == 1) {
            EXPECT_EQ(Send({9, 9}), fpd::kUnknownError); // an acknowledgement
        }
        // Here Close runs on the receive thread itself, so it must return without waiting for that
        // thread to finish.
        if (packet[1] == 2) connection->Close();
    };
    // Three packets of two bytes each, told apart by their second byte: 1 makes the callback send,
    // 2 makes it close, and 3 must not arrive.
    const Bytes frames = {1, 1, 1, 2, 1, 3};
    control->Push(frames.data(), frames.size());
    ASSERT_TRUE(sink.WaitFor([&] { return sink.packets.size() == 2; }));
    // Two packets are there already; this wait gives a wrongly delivered third one time to show up
    // before the check.
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    // The third frame came after the close.
    EXPECT_EQ(Packets(), (std::vector<Bytes>{{1, 1}, {1, 2}}));
    ASSERT_EQ(control->Sent().size(), 1u);
    EXPECT_EQ(control->Sent()[0].bytes, (Bytes{9, 9}));
    EXPECT_FALSE(connection->IsConnected());
}

TEST_F(SimConnectionTest, ConnectFailures)
{
    control->SetConnectResult(35);
    EXPECT_EQ(Connect(), fpd::kDeviceOccupied);
    EXPECT_FALSE(connection->IsConnected());
    // The set code applies to later Connect calls too, so it is cleared before the next cases.
    control->SetConnectResult(0);

    EXPECT_EQ(connection->Connect(nullptr, nullptr), fpd::kInvalidParamValue);
    // Announces three entries but gives no array, which must be refused. Null parameters as a
    // whole are accepted further down, as long as there is a sink.
    FpdConnParams broken{3, nullptr};
    EXPECT_EQ(connection->Connect(&broken, &sink), fpd::kInvalidParamValue);
    EXPECT_FALSE(connection->IsConnected());

    EXPECT_EQ(connection->Connect(nullptr, &sink), 0); // no parameters at all
    EXPECT_TRUE(connection->IsConnected());
}

// Nothing connects in this test: these operations answer and are counted on a closed object as
// well.
TEST_F(SimConnectionTest, OtherOperationsAreRecorded)
{
    EXPECT_FALSE(connection->HasAcquireControl());
    control->SetAcquireControl(true);
    EXPECT_TRUE(connection->HasAcquireControl());
    EXPECT_TRUE(connection->StartAcquire(1));
    connection->AbortAcquire();
    EXPECT_EQ(connection->SetLogLevel(3), 0);
    EXPECT_TRUE(connection->SetImageParam(3072, 3072, 0, 10));
    const auto stats = control->Stats();
    EXPECT_EQ(stats.startAcquireCalls, 1);
    EXPECT_EQ(stats.lastAcquireMode, 1);
    EXPECT_EQ(stats.abortAcquireCalls, 1);
    EXPECT_EQ(stats.logLevel, 3);
}

TEST_F(SimConnectionTest, ScanListsTheOneSimulatedDevice)
{
    EXPECT_EQ(connection->Scan(nullptr, nullptr), fpd::kInvalidParamType);
    int32_t count = 0;
    // Without an array the call only tells how many devices there are.
    EXPECT_EQ(connection->Scan(nullptr, &count), 0);
    EXPECT_EQ(count, 1);
    FpdScanEntry entries[2] = {};
    // On input the count is the room in the array, on output the number of entries filled: 2 goes
    // in and 1 comes back.
    count = 2;
    EXPECT_EQ(connection->Scan(entries, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(entries[0].index.type, FpdValueType_Int);
    EXPECT_EQ(entries[0].index.intValue, 0);
    EXPECT_EQ(ReadTextField(entries[0].description.text), "SimConnection");
    // No room is not an error: the call succeeds and reports 0 entries filled.
    count = 0;
    EXPECT_EQ(connection->Scan(entries, &count), 0);
    EXPECT_EQ(count, 0);
}

} // namespace
