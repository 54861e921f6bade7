// The plug point of the panel simulators and the bench of devices, on
// connection objects built into this test (the bench is the test program's
// own here).
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/AttrValue.h"
#include "sim/connection/SimConnection.h"
#include "sim/connection/SimPanelRegistry.h"
#include "sim/connection/tests/FakeSink.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The time limit handed to every WaitDelivered call here; the tests assert the result, so a
// delivery that does not finish shows as a failure.
constexpr uint32_t kPanelWaitMs = 10000;

// Counts the OnClose calls of both panel kinds. It is global because the registered factories
// build the panels, so a test has no other common place to read from.
std::atomic<int> g_closed{0};
// Holds the parameter count of the latest echo connect, or -1 before the first. SetUp does not
// reset it, so a test must connect before reading it.
std::atomic<int> g_paramCount{-1};

// Answers each command frame with a frame of the sink's layout holding the
// command's bytes preceded by its own tag, and greets at connect with the
// number of connects it has seen (its state, kept across connects).
class EchoPanel final : public ISimPanel {
public:
    // The tag is the length of the whole address, so two devices can be told apart only if their
    // addresses differ in length.
    explicit EchoPanel(const std::string& address) : m_tag(static_cast<uint8_t>(address.size())) {}

    int32_t OnConnect(ISimPanelLink& link, const FpdConnParams& params) override
    {
        g_paramCount = params.count;
        // Byte 0 of a frame counts the bytes after it, here one. The counter goes up first, so a
        // new device greets with {1, 1}.
        const Bytes hello = {1, static_cast<uint8_t>(++m_connects)};
        link.Push(hello.data(), hello.size());
        return 0;
    }
    void OnReceive(ISimPanelLink& link, SimChannel channel, const uint8_t* data, size_t length, uint8_t) override
    {
        if (channel != SimChannel::Command) return;
        // The length byte covers the tag as well as the command: three command bytes give 4. It is
        // a single byte, so a command may have at most 254 bytes.
        Bytes frame{static_cast<uint8_t>(length + 1), m_tag};
        frame.insert(frame.end(), data, data + length);
        link.Push(frame.data(), frame.size());
    }
    void OnClose(ISimPanelLink& /*link*/) override { ++g_closed; }

private:
    const uint8_t m_tag;
    // Never reset, not even in OnClose, because the reconnect test reads it to recognise the same
    // device.
    std::atomic<int> m_connects{0};
};

// Turns every connect down with a non-zero result, yet still counts OnClose, so a test can see
// that a refused panel is closed too.
class RefusingPanel final : public ISimPanel {
public:
    int32_t OnConnect(ISimPanelLink&, const FpdConnParams&) override { return fpd::kDeviceOccupied; }
    void OnReceive(ISimPanelLink&, SimChannel, const uint8_t*, size_t, uint8_t) override {}
    void OnClose(ISimPanelLink& /*link*/) override { ++g_closed; }
};

// Built during static initialisation, so the name is registered before a test runs. The factory
// gets the full address, not just the part after the colon; the tag of 17 for "test-echo:answers"
// depends on that.
const SimPanelRegistration kEcho("test-echo", [](const std::string& address) {
    return std::unique_ptr<ISimPanel>(new EchoPanel(address));
});
const SimPanelRegistration kRefusing("test-refusing",
                                     [](const std::string&) { return std::unique_ptr<ISimPanel>(new RefusingPanel); });

class SimPanelTest : public ::testing::Test {
protected:
    // The tests compare g_closed with exact counts, so closes from an earlier test must not carry
    // over.
    void SetUp() override { g_closed = 0; }

    // Takes the link and sink as arguments so that a test can connect a second pair beside the
    // fixture's own. The entries are locals and last only until Connect returns.
    static int32_t ConnectTo(CSimConnection& link, FakeSink& driver, const char* address)
    {
        FpdAttrEntry entries[2] = {{103, MakeTextValue("10.0.0.2")}, {ids::Cfg_USBConnStr, MakeTextValue(address)}};
        FpdConnParams params{2, entries};
        return link.Connect(&params, &driver);
    }
    int32_t Connect(const char* address) { return ConnectTo(connection, sink, address); }
    // Copies the packets under the sink's mutex, so the caller examines a stable snapshot; each
    // call takes a new one.
    static std::vector<Bytes> PacketsOf(FakeSink& driver)
    {
        std::lock_guard<std::mutex> lock(driver.mutex);
        return driver.packets;
    }
    std::vector<Bytes> Packets() { return PacketsOf(sink); }

    // Declared before the connection and so destroyed after it, since Connect hands the connection
    // a pointer to this sink.
    FakeSink sink;
    CSimConnection connection;
};

TEST_F(SimPanelTest, TheDeviceAtTheAddressAnswersTheDriver)
{
    ASSERT_EQ(Connect("test-echo:answers"), 0);
    ASSERT_NE(connection.Panel(), nullptr);
    EXPECT_NE(dynamic_cast<EchoPanel*>(connection.Panel()), nullptr);
    EXPECT_EQ(connection.PanelAddress(), "test-echo:answers");
    EXPECT_EQ(g_paramCount, 2);

    const Bytes command = {0x55, 0xAB, 0x10};
    EXPECT_EQ(connection.Send(command.data(), 3, 1), fpd::kAlreadyExists);
    // Image-channel bytes reach the simulator too; this one does not answer them.
    EXPECT_EQ(connection.SendImageChannel(command.data(), 3), fpd::kAlreadyExists);
    ASSERT_TRUE(connection.WaitDelivered(kPanelWaitMs));
    const std::vector<Bytes> packets = Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].size(), 2u); // the greeting
    // 4 counts the tag and three command bytes; 17 is the length of "test-echo:answers".
    EXPECT_EQ(packets[1], (Bytes{4, 17, 0x55, 0xAB, 0x10}));

    connection.Close();
    EXPECT_EQ(g_closed, 1);
    EXPECT_EQ(connection.Panel(), nullptr);
    EXPECT_EQ(connection.PanelAddress(), "");
}

TEST_F(SimPanelTest, ASimulatorSeesWhatAPartialSendTook)
{
    ASSERT_EQ(Connect("test-echo:partial"), 0);
    // Must come before the Send it affects. Only the 7 of {7, 8} then reaches the device, so the
    // echo is {2, 17, 7}.
    connection.ScriptSends(SimChannel::Command, 1, 1);
    const Bytes command = {7, 8};
    EXPECT_EQ(connection.Send(command.data(), 2, 1), 1);
    ASSERT_TRUE(connection.WaitDelivered(kPanelWaitMs));
    EXPECT_EQ(Packets().back(), (Bytes{2, 17, 7}));
}

TEST_F(SimPanelTest, AConnectionThatComesBackFindsItsDeviceAsItLeftIt)
{
    ASSERT_EQ(Connect("test-echo:again"), 0);
    ISimPanel* device = connection.Panel();
    // Waits for the first greeting before closing, as both greetings are compared below.
    ASSERT_TRUE(connection.WaitDelivered(kPanelWaitMs));
    connection.Close();
    ASSERT_EQ(Connect("test-echo:again"), 0);
    EXPECT_EQ(connection.Panel(), device);
    ASSERT_TRUE(connection.WaitDelivered(kPanelWaitMs));
    // The device counted both connects.
    const std::vector<Bytes> greetings = Packets();
    ASSERT_EQ(greetings.size(), 2u);
    // Compares the difference, not fixed values, because a device that had seen earlier connects
    // would start above 1.
    EXPECT_EQ(greetings[1][1], greetings[0][1] + 1);
}

// The addresses have 13 and 15 characters, so the tags in the echoes show which device answered.
TEST_F(SimPanelTest, TwoConnectionsOnTwoAddressesReachTwoDevices)
{
    FakeSink otherSink;
    CSimConnection other;
    ASSERT_EQ(Connect("test-echo:one"), 0);
    ASSERT_EQ(ConnectTo(other, otherSink, "test-echo:other"), 0);
    ASSERT_NE(connection.Panel(), other.Panel());

    const Bytes command = {9};
    EXPECT_EQ(connection.Send(command.data(), 1, 1), 1);
    EXPECT_EQ(other.Send(command.data(), 1, 1), 1);
    ASSERT_TRUE(connection.WaitDelivered(kPanelWaitMs));
    ASSERT_TRUE(other.WaitDelivered(kPanelWaitMs));
    // Each device answers its own link only, with its own tag.
    ASSERT_EQ(Packets().size(), 2u);
    EXPECT_EQ(Packets().back(), (Bytes{2, 13, 9}));
    ASSERT_EQ(PacketsOf(otherSink).size(), 2u);
    EXPECT_EQ(PacketsOf(otherSink).back(), (Bytes{2, 15, 9}));
    other.Close();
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
    // The refused panel still received its OnClose, exactly once.
    EXPECT_EQ(g_closed, 1);
}

// With an empty address the connect succeeds without a panel, and what is sent brings no packet
// back.
TEST_F(SimPanelTest, AnEmptyNameSelectsNoSimulator)
{
    ASSERT_EQ(Connect(""), 0);
    EXPECT_EQ(connection.Panel(), nullptr);
    const Bytes command = {1, 2};
    EXPECT_EQ(connection.Send(command.data(), 2, 1), fpd::kUnknownError);
    ASSERT_TRUE(connection.WaitDelivered(kPanelWaitMs));
    EXPECT_TRUE(Packets().empty());
}

// The whole address identifies a device, case included: the bare name, ":unit" and ":Unit" are
// separate, while repeating an address returns the same object.
TEST(SimPanelBenchTest, AnAddressReachesOneDeviceOfItsKind)
{
    const std::shared_ptr<ISimPanel> device = ReachSimPanel("test-echo");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ReachSimPanel("test-echo"), device);
    const std::shared_ptr<ISimPanel> unit = ReachSimPanel("test-echo:unit");
    ASSERT_NE(unit, nullptr);
    EXPECT_NE(unit, device);
    EXPECT_EQ(ReachSimPanel("test-echo:unit"), unit);
    EXPECT_NE(ReachSimPanel("test-echo:Unit"), unit);
}

TEST(SimPanelBenchTest, AnAddressOfNoRegisteredKindReachesNothing)
{
    // Covers wrong case, an empty address, an empty kind before the colon, a longer name sharing a
    // prefix, a colon inside a registered name, and an unregistered kind.
    for (const char* address : {"TEST-ECHO", "", ":unit", "test-echoes", "test-ech:o", "no-such-kind:unit"})
        EXPECT_EQ(ReachSimPanel(address), nullptr) << address;
}

} // namespace
