// The strict simulated Corvo panel as the Corvo driver's command link meets
// it: the detector object made through the framework's creation, its
// connection plug-in SimConnection.so loaded as "config.ini" names it and
// attached to the panel at "corvo". The driver's numbers pass the panel's
// count through the wrap, and a connected driver's destruction releases the
// panel with one unnumbered control release before the link closes.
#include <gtest/gtest.h>

#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/tests/CorvoPanelFixture.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"

namespace simcorvo {

namespace drivertest {

using SimCorvoDriverTest = corvo::corvotest::CorvoPanelTest;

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
