// Every frame the simulated Corvo panel builds is cut whole by the Corvo
// driver's own frame splitter, as the driver's CheckPacket cuts the
// connection's receive stream: answers with and without data, the
// configuration blocks, notices and unasked responses, back to back.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "drivers/corvo/proto/CorvoFrameSplitter.h"
#include "fpd/IFpdConnDataSink.h"
#include "sim/corvopanel/tests/SimCorvoFixture.h"

namespace simcorvo {

namespace splittest {

// The driver side of the link, cutting with the Corvo splitter.
class CorvoSplitterSink final : public IFpdConnDataSink {
public:
    bool CheckPacket(const uint8_t* data, int32_t length, bool* complete, int32_t* packetLength) override
    {
        return corvo::SplitQ2Frame(data, length, complete, packetLength, 1024, 2);
    }
    void OnPacket(const uint8_t* data, int32_t length, int32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.emplace_back(data, data + length);
    }
    void OnImage(const uint16_t*, int32_t, int32_t) override {}
    void OnCommandChannelState(bool connected, int32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        commandChannel.push_back(connected);
    }
    void OnConnectionState(int32_t state, int32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        imageChannel.push_back(state);
    }
    std::vector<Bytes> Frames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.clear();
        commandChannel.clear();
        imageChannel.clear();
    }

    std::mutex mutex;
    std::vector<Bytes> frames;
    size_t otherFrames = 0;
    std::vector<bool> commandChannel;
    std::vector<int32_t> imageChannel;
};

class SimCorvoSplitTest
    : public simtest::CommandPanelFixture<ISimCorvoPanelControl, CorvoSplitterSink, 0x30000, 0> {
protected:
    ISimCorvoPanelControl* ReachPanel() override { return CSimCorvoPanel::Reach(kSimCorvoPanelName); }
    const char* Address() const override { return kSimCorvoPanelName; }
    const char* RemoteIp() const override { return "192.168.10.42"; }
};

TEST_F(SimCorvoSplitTest, TheDriversSplitterCutsEveryFrameThePanelBuilds)
{
    const Bytes user = panel->Block(SimCorvoBlock::User);
    const Bytes factory = panel->Block(SimCorvoBlock::Factory);
    const Bytes serial = StoredSerial();
    Bytes factoryWrite = serial;
    factoryWrite.insert(factoryWrite.end(), factory.begin(), factory.end());

    // Sent back to back, so that the answers meet in one receive stream.
    Bytes requests = Sync(1);
    for (const Bytes& request : {Request(2, 0x75), Request(3, 0x74, user), Request(4, 0x7E, Bytes(13, 0)),
                                 Request(5, 0x7F, factoryWrite), Request(6, 0x04), Request(7, 0x78), Release(8)})
        requests.insert(requests.end(), request.begin(), request.end());
    ASSERT_TRUE(Send(requests));
    panel->Push(0x30, {0x63, 100, 0, 0, 0, 0, 1});
    panel->PushResponse(0x69, 0x80, {0x01, 0x02});
    ASSERT_TRUE(Settle());

    const std::vector<Bytes> expected = {
        Response(1, 0x80, 0x00),    Response(2, 0x80, 0x75, user), Response(3, 0x80, 0x74),
        Response(4, 0x80, 0x7E, factory), Response(5, 0x80, 0x7F), Response(6, 0x80, 0x04),
        Response(7, 0x80, 0x78, {0x09, 0xD0, 0xFF, 0x6A}), Response(8, 0x80, 0x00),
        Hex("55 AB A5 00 55 00 0A 00 00 30 63 64 00 00 00 00 01 00 AA"), Response(8, 0x80, 0x69, {0x01, 0x02}),
    };
    const std::vector<Bytes> frames = sink.Frames();
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], expected[i]) << i;
    EXPECT_TRUE(panel->Violations().empty());
}

} // namespace splittest

} // namespace simcorvo
