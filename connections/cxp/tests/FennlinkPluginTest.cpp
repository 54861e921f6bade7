// FennlinkCXP.so loaded by name as a driver loads it, with its workers and
// the stand-in's callback thread running: the command round trip, frames
// while the object closes, and resets racing the receive poll (the last on
// a small ring).
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connections/cxp/tests/CxpTestSupport.h"
#include "framework/plugins/PluginLoader.h"

namespace {

using namespace cxptest;

class FennlinkPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        control = KyfgSimControl();
        ASSERT_NE(control, nullptr);
        control->Reset();
        ASSERT_EQ(loader.Load("FennlinkCXP.so", nullptr), 0);
        connection = loader.Object();
        ASSERT_NE(connection, nullptr);
    }
    void TearDown() override
    {
        loader.DestroyObject();
        control->Reset();
    }

    int32_t Connect()
    {
        Params params;
        params.Text(5001, folder.Path() + "/").Int(7, 0);
        return connection->Connect(params.Get(), &sink);
    }
    std::vector<std::string> Log() const { return LogTexts(folder.File("Fennlink.log")); }

    IKyfgSimControl* control = nullptr;
    CConnectionLoader loader;
    IFpdConnection* connection = nullptr;
    TempFolder folder;
    CxpSink sink;
};

TEST_F(FennlinkPluginTest, NeverConnectedObjectClosesAndGoesWithoutACall)
{
    connection->Close();
    loader.DestroyObject();
    EXPECT_TRUE(control->Calls().empty());
    auto destroy = reinterpret_cast<DestroyFpdConnectionObjFn>(loader.Library().Symbol("DestroyFpdConnectionObj"));
    ASSERT_NE(destroy, nullptr);
    destroy(nullptr);
}

TEST_F(FennlinkPluginTest, CommandAndAnswersMakeTheRoundTrip)
{
    ASSERT_EQ(Connect(), 0);
    const Bytes answer = MakePacket(30, 0x21);
    control->QueueAnswer(answer);
    const Bytes frame = {0x55, 0xAB, 0, 5, 2, 0, 0, 0, 0, 0x4C, 1, 2, 3, 0xAA};
    EXPECT_EQ(connection->Send(frame.data(), 14, 0), 14);
    ASSERT_EQ(control->Commands().size(), 1u);
    EXPECT_EQ(control->Commands()[0], frame);

    ASSERT_TRUE(sink.WaitFor([&] { return sink.packets.size() == 1; }));
    EXPECT_EQ(sink.Packets()[0], answer);
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        ASSERT_FALSE(sink.checkThreads.empty());
        // CheckPacket and OnPacket come on the delivery thread.
        EXPECT_NE(sink.packetThreads[0], std::this_thread::get_id());
        EXPECT_EQ(sink.checkThreads.back(), sink.packetThreads[0]);
    }

    // An answer longer than a packet: its first 1472 bytes arrive, with a
    // warning.
    Bytes longAnswer = MakePacket(1472, 0x31);
    longAnswer.resize(2000, 0xEE);
    control->QueueAnswer(longAnswer);
    EXPECT_EQ(connection->Send(frame.data(), 14, 0), 14);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.packets.size() == 2; }));
    EXPECT_EQ(sink.Packets()[1], MakePacket(1472, 0x31));
    EXPECT_EQ(control->PendingResponses(), 0u);

    connection->Close();
    const auto log = Log();
    EXPECT_TRUE(Contains(log, "<<send cmd:0x4c"));
    EXPECT_TRUE(Contains(log, "  >>recv cmd:0x" + std::string(1, "0123456789abcdef"[(answer[10] >> 4) & 0xF]) +
                                  std::string(1, "0123456789abcdef"[answer[10] & 0xF])));
    EXPECT_TRUE(Contains(log, "Total receive size is too long:2000"));
    EXPECT_EQ(log.back(), "-----------------close-----------------");
}

TEST_F(FennlinkPluginTest, CloseWhileFramesStreamEndsTheImages)
{
    ASSERT_EQ(Connect(), 0);
    ASSERT_TRUE(connection->StartAcquire(0));
    const std::vector<uint16_t> frame = {10, 20, 30, 40, 50, 60, 70, 80};
    control->StartStreaming(frame);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.images.size() >= 5; }));
    connection->Close();
    const size_t atClose = sink.ImageCount();
    // The stream goes on for a while; nothing reaches the sink any more.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    control->StopStreaming();
    ASSERT_TRUE(control->WaitIdle(20000));
    EXPECT_EQ(sink.ImageCount(), atClose);
    std::lock_guard<std::mutex> lock(sink.mutex);
    for (const auto& image : sink.images) EXPECT_EQ(image, frame);
}

// Resets asked from the driver's thread while the receive poll stores
// packets and the delivery job hands them on: every packet that arrives is
// whole, and once the resets stop every later packet arrives in order.
TEST(FennlinkRaceTest, ResetsWhileTheReceivePollStoresPackets)
{
    IKyfgSimControl* control = KyfgSimControl();
    ASSERT_NE(control, nullptr);
    control->Reset();
    CxpSink sink;
    auto cxp = std::make_unique<TestCxp>();
    ASSERT_EQ(cxp->Connect(nullptr, &sink), 0);

    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        uint8_t tag = 0;
        while (feeding.load()) {
            for (int i = 0; i < 4; ++i, ++tag) control->QueueResponse(MakePacket(static_cast<uint16_t>(20 + tag * 5), tag));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(cxp->ResetRecvBuffer(), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    feeding.store(false);
    feeder.join();
    // The small ring drops what does not fit; let it drain before the last
    // packets, which fit together.
    ASSERT_TRUE(Eventually([&] { return control->PendingResponses() == 0 && cxp->RecvBuffer().Buffered() == 0; }));

    std::vector<Bytes> last;
    for (uint8_t tag = 0; tag < 40; ++tag) last.push_back(MakePacket(static_cast<uint16_t>(100 + tag), tag));
    for (const Bytes& packet : last) control->QueueResponse(packet);
    ASSERT_TRUE(sink.WaitFor([&] { return !sink.packets.empty() && sink.packets.back() == last.back(); }));
    cxp->Close();

    const auto packets = sink.Packets();
    ASSERT_GE(packets.size(), last.size());
    for (const Bytes& packet : packets) {
        ASSERT_GE(packet.size(), 3u);
        EXPECT_EQ(packet.size(), static_cast<size_t>((packet[0] << 8) | packet[1]));
        for (size_t i = 3; i < packet.size(); ++i) ASSERT_EQ(packet[i], static_cast<uint8_t>(packet[2] + i - 2));
    }
    EXPECT_EQ(std::vector<Bytes>(packets.end() - static_cast<std::ptrdiff_t>(last.size()), packets.end()), last);
    cxp.reset();
    control->Reset();
}

} // namespace
