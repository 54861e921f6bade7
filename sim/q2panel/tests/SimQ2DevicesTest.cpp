// Simulated Q2 panels as devices: one object per address, each answering
// only the link attached to it, each keeping its state (configuration
// blocks, records, handler groups) while links come and go.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/q2panel/SimQ2StatusControl.h"
#include "sim/q2panel/tests/SimQ2Fixture.h"

namespace simq2 {

extern "C" ISimQ2StatusControl* SimQ2StatusControlOf(const char* address);

namespace {

constexpr uint32_t kDeviceWaitMs = 20000;
constexpr uint8_t kReadRam = 0x75;
constexpr uint8_t kWriteRom = 0x76;

/// A driver's side linked to the panel at an address.
class DeviceLink {
public:
    explicit DeviceLink(const std::string& address) : panel(CSimQ2Panel::Reach(address)), m_address(address) {}

    int32_t Connect()
    {
        FpdAttrEntry entries[1] = {{ids::Cfg_USBConnStr, MakeTextValue(m_address)}};
        FpdConnParams params{1, entries};
        return connection.Connect(&params, &sink);
    }
    /// Sends whole frames and waits until the panel's answers were delivered.
    bool Exchange(const std::vector<Bytes>& frames)
    {
        for (const Bytes& frame : frames)
            if (connection.Send(frame.data(), static_cast<uint16_t>(frame.size()), 1) !=
                static_cast<int32_t>(frame.size()))
                return false;
        return panel->WaitIdle(kDeviceWaitMs) && connection.WaitDelivered(kDeviceWaitMs);
    }
    /// The command frames the panel logged from its driver.
    std::vector<SimQ2LogEntry> FromDriver() const
    {
        std::vector<SimQ2LogEntry> out;
        for (const SimQ2LogEntry& entry : panel->Log())
            if (entry.direction == SimQ2Direction::FromDriver) out.push_back(entry);
        return out;
    }

    CSimQ2Panel* const panel;
    Q2TestSink sink;
    CSimConnection connection;

private:
    const std::string m_address;
};

class SimQ2DevicesTest : public ::testing::Test {
protected:
    void SetUp() override { platform::FakeClock::Enable(0x20000); }
    void TearDown() override { platform::FakeClock::Disable(); }

    /// The panel at `address`, reset to a new panel's state.
    static CSimQ2Panel* Fresh(const std::string& address)
    {
        CSimQ2Panel* panel = CSimQ2Panel::Reach(address);
        if (panel != nullptr) panel->Reset();
        return panel;
    }
};

TEST_F(SimQ2DevicesTest, EachAddressReachesAPanelOfItsOwn)
{
    CSimQ2Panel* first = Fresh("q2:devices-a");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CSimQ2Panel::Reach("q2:devices-a"), first);
    EXPECT_NE(CSimQ2Panel::Reach("q2:devices-b"), first);
    EXPECT_NE(CSimQ2Panel::Reach(kSimQ2PanelName), first);
    EXPECT_EQ(first->Address(), "q2:devices-a");
    // Only addresses of the Q2 kind reach a Q2 panel.
    EXPECT_EQ(CSimQ2Panel::Reach("q2x:devices-a"), nullptr);
    EXPECT_EQ(CSimQ2Panel::Reach(""), nullptr);
    // A handler group is the panel's own too.
    ISimQ2StatusControl* status = SimQ2StatusControlOf("q2:devices-a");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(SimQ2StatusControlOf("q2:devices-a"), status);
    EXPECT_NE(SimQ2StatusControlOf("q2:devices-b"), status);
    EXPECT_EQ(SimQ2StatusControlOf("q1"), nullptr);
}

TEST_F(SimQ2DevicesTest, TwoPanelsLinkedAtOnceEachAnswerTheirOwnDriver)
{
    ASSERT_NE(Fresh("q2:devices-left"), nullptr);
    ASSERT_NE(Fresh("q2:devices-right"), nullptr);
    DeviceLink left("q2:devices-left");
    DeviceLink right("q2:devices-right");
    SimQ2Identity identity;
    identity.productNo = 6;
    ASSERT_TRUE(right.panel->SetIdentity(identity));
    ASSERT_EQ(left.Connect(), 0);
    ASSERT_EQ(right.Connect(), 0);
    EXPECT_TRUE(left.panel->Status().linked);
    EXPECT_TRUE(right.panel->Status().linked);

    ASSERT_TRUE(left.Exchange({Sync(0), Request(1, kReadRam)}));
    ASSERT_TRUE(right.Exchange({Sync(0), Request(1, kReadRam), Request(2, kReadRam)}));

    // Each driver got its own panel's answers, read from its own block.
    const std::vector<Bytes> leftFrames = left.sink.Frames();
    const std::vector<Bytes> rightFrames = right.sink.Frames();
    ASSERT_EQ(leftFrames.size(), 2u);
    ASSERT_EQ(rightFrames.size(), 3u);
    EXPECT_EQ(PayloadOf(leftFrames[1]), left.panel->Block(SimQ2Block::Ram));
    EXPECT_EQ(PayloadOf(rightFrames[1]), right.panel->Block(SimQ2Block::Ram));
    EXPECT_EQ(PayloadOf(leftFrames[1])[0], 12);
    EXPECT_EQ(PayloadOf(rightFrames[1])[0], 6);
    // Each panel logged its own driver's frames only, each in its own sequence.
    EXPECT_EQ(left.FromDriver().size(), 2u);
    EXPECT_EQ(right.FromDriver().size(), 3u);
    EXPECT_TRUE(left.panel->Violations().empty());
    EXPECT_TRUE(right.panel->Violations().empty());

    left.connection.Close();
    EXPECT_FALSE(left.panel->Status().linked);
    EXPECT_TRUE(right.panel->Status().linked);
    right.connection.Close();
}

TEST_F(SimQ2DevicesTest, ADriverThatConnectsAgainFindsThePanelAsItLeftIt)
{
    ASSERT_NE(Fresh("q2:devices-again"), nullptr);
    Bytes written;
    {
        DeviceLink before("q2:devices-again");
        ASSERT_EQ(before.Connect(), 0);
        written = before.panel->Block(SimQ2Block::Ram);
        written[58] = 1;   // another trigger mode
        written[75] = 0x34; // another exposure window
        ASSERT_TRUE(before.Exchange({Sync(0), Request(1, kWriteRom, written)}));
        ASSERT_EQ(before.sink.Frames().size(), 2u);
        EXPECT_EQ(before.sink.Frames()[1], Response(1, 0x80, kWriteRom));
        before.connection.Close();
    }

    // Another connection object, as a detector made anew on the same work
    // directory would bring.
    DeviceLink after("q2:devices-again");
    ASSERT_EQ(after.Connect(), 0);
    ASSERT_TRUE(after.Exchange({Sync(0), Request(1, kReadRam)}));
    ASSERT_EQ(after.sink.Frames().size(), 2u);
    EXPECT_EQ(PayloadOf(after.sink.Frames()[1]), written);
    EXPECT_EQ(after.panel->Block(SimQ2Block::UserRom), written);
    EXPECT_EQ(after.panel->Status().links, 2);
    after.connection.Close();
}

} // namespace

} // namespace simq2
