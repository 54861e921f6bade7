// The strict simulated Corvo panel as the Corvo driver's command link meets
// it: the detector object made through the framework's creation, its
// connection plug-in SimConnection.so loaded as "config.ini" names it and
// attached to the panel at "corvo". The driver's numbers pass the panel's
// count through the wrap, and a connected driver's destruction releases the
// panel with one unnumbered control release before the link closes.
#include <gtest/gtest.h>

#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "sim/connection/SimConnectionControl.h"
#include "sim/corvopanel/SimCorvoPanelControl.h"

namespace simcorvo {

namespace drivertest {

class SimCorvoDriverTest : public corvo::corvotest::CorvoDetectorTest {
protected:
    void SetUp() override
    {
        m_simLib.Load("SimConnection.so");
        auto find = reinterpret_cast<SimCorvoPanelControlFn>(m_simLib.Symbol(kSimCorvoPanelControlExport));
        ASSERT_NE(find, nullptr);
        panel = find();
        ASSERT_NE(panel, nullptr);
        panel->Reset();
        ASSERT_TRUE(panel->Settings().strict);
    }
    void TearDown() override
    {
        corvo::corvotest::CorvoDetectorTest::TearDown();
        panel->Reset();
    }

    /// The detector, its connection attached to the panel at "corvo".
    void CreateOnPanel()
    {
        ASSERT_NE(Create(), nullptr);
        IFpdConnection* connection = m_detector->Connection();
        ASSERT_NE(connection, nullptr);
        FpdAttrEntry entries[1] = {{ids::Cfg_USBConnStr, MakeTextValue(kSimCorvoPanelName)}};
        const FpdConnParams params{1, entries};
        ASSERT_EQ(connection->Connect(&params, m_detector), 0);
        ASSERT_TRUE(panel->Status().linked);
        auto findConnection = reinterpret_cast<SimConnectionControlFn>(m_simLib.Symbol(kSimConnectionControlExport));
        ASSERT_NE(findConnection, nullptr);
        m_connection = findConnection(connection);
        ASSERT_NE(m_connection, nullptr);
    }
    /// What the panel sent so far has reached the driver.
    bool Quiet() { return panel->WaitIdle(20000) && m_connection->WaitDelivered(20000); }
    /// The driver's requests as the panel logged them.
    std::vector<SimCorvoLogEntry> Requests() const
    {
        std::vector<SimCorvoLogEntry> out;
        for (const SimCorvoLogEntry& entry : panel->Log())
            if (entry.direction == SimCorvoDirection::FromDriver) out.push_back(entry);
        return out;
    }

    sysutil::sysdll m_simLib;
    ISimCorvoPanelControl* panel = nullptr;
    ISimConnectionControl* m_connection = nullptr;
};

TEST_F(SimCorvoDriverTest, TheCounterAt255Gives255ThenTwoAndThePanelTakesBoth)
{
    CreateOnPanel();
    m_detector->Link().SetSequenceNumber(254);
    for (int i = 0; i < 3; ++i) {
        q2::CQ2Request_ReadDRConfig read;
        ASSERT_TRUE(m_detector->SendCmd(read)) << i;
    }
    ASSERT_TRUE(Quiet());

    const std::vector<SimCorvoLogEntry> requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    const int32_t numbers[] = {254, 255, 2};
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].seqNo, numbers[i]) << i;
        EXPECT_EQ(requests[i].command, 0x75) << i;
        EXPECT_EQ(requests[i].verdict, SimCorvoVerdict::Executed) << i;
    }
    EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
    EXPECT_EQ(panel->Status().expectedSeqNo, 3);
}

TEST_F(SimCorvoDriverTest, DestroyingAConnectedDriverReleasesThePanelOnceThenCloses)
{
    CreateOnPanel();
    m_detector->Link().SetSequenceNumber(0x20);
    q2::CQ2Request_ReadDRConfig read;
    ASSERT_TRUE(m_detector->SendCmd(read)); // the panel's count starts at 0x20
    ASSERT_TRUE(Quiet());
    panel->ClearLog();

    Destroy();

    const std::vector<SimCorvoLogEntry> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, 0x00);
    EXPECT_EQ(requests[0].seqNo, 0x21);
    EXPECT_EQ(requests[0].payload, (std::vector<uint8_t>{0x00, 0x00}));
    EXPECT_EQ(requests[0].verdict, SimCorvoVerdict::Executed);
    const SimCorvoStatus status = panel->Status();
    EXPECT_TRUE(status.controlReleased);
    EXPECT_FALSE(status.linked); // closed after the release
    EXPECT_EQ(status.expectedSeqNo, 0x21); // the release was not counted
    EXPECT_TRUE(panel->Violations().empty());
}

TEST_F(SimCorvoDriverTest, DestroyingWhileThePanelsAnswersArriveReleasesThePanelLast)
{
    // The answers reach the driver's sink on the connection's delivery
    // thread while the object is torn down: the teardown runs before any
    // part of the object is unwound, so that thread never meets an object
    // changing its type (ThreadSanitizer reports it otherwise).
    CreateOnPanel();
    m_detector->Link().SetSequenceNumber(0x40);
    for (int i = 0; i < 40; ++i) {
        q2::CQ2Request_ReadDRConfig read;
        ASSERT_TRUE(m_detector->SendCmd(read)) << i;
    }

    Destroy();

    const std::vector<SimCorvoLogEntry> requests = Requests();
    ASSERT_EQ(requests.size(), 41u);
    EXPECT_EQ(requests.back().command, 0x00);
    EXPECT_EQ(requests.back().payload, (std::vector<uint8_t>{0x00, 0x00}));
    EXPECT_TRUE(panel->Status().controlReleased);
    EXPECT_FALSE(panel->Status().linked);
    EXPECT_TRUE(panel->Violations().empty());
}

} // namespace drivertest

} // namespace simcorvo
