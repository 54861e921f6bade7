// The plug point of the panel simulators, on a connection object built into
// this test (the registry is the test program's own here).
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/AttrValue.h"
#include "sim/connection/SimConnection.h"
#include "sim/connection/tests/FakeSink.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPanelWaitMs = 10000;

std::atomic<int> g_closed{0};
std::atomic<int> g_paramCount{-1};

// Answers each command frame with a frame of the sink's layout holding the
// command's bytes, and greets at connect.
class EchoPanel final : public ISimPanel {
public:
    int32_t OnConnect(ISimPanelLink& link, const FpdConnParams& params) override
    {
        g_paramCount = params.count;
        const Bytes hello = {1, 0x48};
        link.Push(hello.data(), hello.size());
        return 0;
    }
    void OnReceive(ISimPanelLink& link, SimChannel channel, const uint8_t* data, size_t length, uint8_t) override
    {
        if (channel != SimChannel::Command) return;
        Bytes frame{static_cast<uint8_t>(length)};
        frame.insert(frame.end(), data, data + length);
        link.Push(frame.data(), frame.size());
    }
    void OnClose() override { ++g_closed; }
};

class RefusingPanel final : public ISimPanel {
public:
    int32_t OnConnect(ISimPanelLink&, const FpdConnParams&) override { return fpd::kDeviceOccupied; }
    void OnReceive(ISimPanelLink&, SimChannel, const uint8_t*, size_t, uint8_t) override {}
    void OnClose() override { ++g_closed; }
};

const SimPanelRegistration kEcho("test-echo", [] { return std::unique_ptr<ISimPanel>(new EchoPanel); });
const SimPanelRegistration kRefusing("test-refusing", [] { return std::unique_ptr<ISimPanel>(new RefusingPanel); });

class SimPanelTest : public ::testing::Test {
protected:
    void SetUp() override { g_closed = 0; }

    int32_t Connect(const char* panel)
    {
        FpdAttrEntry entries[2] = {{103, MakeTextValue("10.0.0.2")}, {ids::Cfg_USBConnStr, MakeTextValue(panel)}};
        FpdConnParams params{2, entries};
        return connection.Connect(&params, &sink);
    }
    std::vector<Bytes> Packets()
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        return sink.packets;
    }

    FakeSink sink;
    CSimConnection connection;
};

TEST_F(SimPanelTest, TheNamedSimulatorAnswersTheDriver)
{
    ASSERT_EQ(Connect("test-echo"), 0);
    ASSERT_NE(connection.Panel(), nullptr);
    EXPECT_NE(dynamic_cast<EchoPanel*>(connection.Panel()), nullptr);
    EXPECT_EQ(g_paramCount, 2);

    const Bytes command = {0x55, 0xAB, 0x10};
    EXPECT_EQ(connection.Send(command.data(), 3, 1), fpd::kAlreadyExists);
    // Image-channel bytes reach the simulator too; this one does not answer them.
    EXPECT_EQ(connection.SendImageChannel(command.data(), 3), fpd::kAlreadyExists);
    ASSERT_TRUE(connection.WaitDelivered(kPanelWaitMs));
    EXPECT_EQ(Packets(), (std::vector<Bytes>{{1, 0x48}, {3, 0x55, 0xAB, 0x10}}));

    connection.Close();
    EXPECT_EQ(g_closed, 1);
    EXPECT_EQ(connection.Panel(), nullptr);
}

TEST_F(SimPanelTest, ASimulatorSeesWhatAPartialSendTook)
{
    ASSERT_EQ(Connect("test-echo"), 0);
    connection.ScriptSends(SimChannel::Command, 1, 1);
    const Bytes command = {7, 8};
    EXPECT_EQ(connection.Send(command.data(), 2, 1), 1);
    ASSERT_TRUE(connection.WaitDelivered(kPanelWaitMs));
    EXPECT_EQ(Packets().back(), (Bytes{1, 7}));
}

TEST_F(SimPanelTest, AnUnknownNameIsNotFound)
{
    EXPECT_EQ(Connect("no-such-panel"), fpd::kDeviceNotFound);
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(connection.Panel(), nullptr);
}

TEST_F(SimPanelTest, ASimulatorCanRefuseTheConnect)
{
    EXPECT_EQ(Connect("test-refusing"), fpd::kDeviceOccupied);
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(g_closed, 1);
}

TEST_F(SimPanelTest, AnEmptyNameSelectsNoSimulator)
{
    ASSERT_EQ(Connect(""), 0);
    EXPECT_EQ(connection.Panel(), nullptr);
    const Bytes command = {1, 2};
    EXPECT_EQ(connection.Send(command.data(), 2, 1), fpd::kUnknownError);
    ASSERT_TRUE(connection.WaitDelivered(kPanelWaitMs));
    EXPECT_TRUE(Packets().empty());
}

TEST(SimPanelRegistryTest, AFactoryIsFoundByItsNameOnly)
{
    EXPECT_NE(CreateSimPanel("test-echo"), nullptr);
    EXPECT_EQ(CreateSimPanel("TEST-ECHO"), nullptr);
    EXPECT_EQ(CreateSimPanel(""), nullptr);
}

} // namespace
