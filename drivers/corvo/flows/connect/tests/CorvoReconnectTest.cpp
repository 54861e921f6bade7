// Re-connections of both Corvo plug-ins against the strict simulated panel
// on the fake tick: the client's device answers while connected start at
// most one re-connection per 3000 ms, and a re-connection whose resync the
// panel does not answer is recovered from kDisconnected by a resync tried at most
// once per 6000 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoConnectFixture.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

constexpr int32_t kConnect = ids::Cmd_Connect;

class CorvoReconnectTest : public CorvoConnectTest {
protected:
    /// Connected, in Ready, and more than 3000 ms after the object was made
    /// (the answers' debounce counts from there).
    bool ConnectNow()
    {
        if (!Create() || !StartConnect()) return false;
        AnswerScan();
        if (!RunUntil([&] { return InReady(); }, 30000)) return false;
        if (!Run(3100)) return false;
        panel->ClearLog();
        ForgetEvents();
        return true;
    }
    /// Client events Evt_TaskStartedByDetector for Cmd_Connect since ForgetEvents.
    size_t ReconnectEvents()
    {
        const std::vector<RecordedEvent> events = Events();
        return static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const RecordedEvent& e) {
            return e.eventId == 7 && e.param1 == kConnect;
        }));
    }
    /// The sequence resyncs the driver sent since ClearLog, with their ticks.
    std::vector<uint32_t> SyncTicks()
    {
        std::vector<uint32_t> ticks;
        for (const SimCorvoLogEntry& e : FromDriver())
            if (e.command == 0 && e.payload.size() == 7) ticks.push_back(e.tick);
        return ticks;
    }
};

TEST_P(CorvoReconnectTest, DeviceAnswersWithinThreeSecondsStartOneReconnection)
{
    using PanelStep = std::function<void(ISimCorvoPanelControl&)>;
    struct Case {
        const char* what;
        /// What makes the driver take the first answer for a reconnection,
        /// and what lets that reconnection succeed.
        PanelStep before;
        PanelStep after;
    };
    const PanelStep nothing = [](ISimCorvoPanelControl&) {};
    const Case cases[] = {
        // The panel's own answer (same serial, no configuration) in Ready.
        {"blank answer of the panel in Ready", nothing, nothing},
        // The image channel's report left the connection state at 0.
        {"connection state 0", [](ISimCorvoPanelControl& p) { p.ReportImageChannel(0); },
         [](ISimCorvoPanelControl& p) { p.ReportImageChannel(4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_TRUE(ConnectNow()) << Log();
        c.before(*panel);
        AnswerScan();
        c.after(*panel);
        ASSERT_TRUE(Run(1000));
        // Back in Ready: only the time since the first answer holds the
        // second one off.
        ASSERT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(corvostate::kReady)) << Log();
        AnswerScan();
        ASSERT_TRUE(Run(500));
        EXPECT_EQ(ReconnectEvents(), 1u) << Log();
        EXPECT_EQ(SyncTicks().size(), 1u);
        // Past the 3000 ms the next answer starts the next one.
        ASSERT_TRUE(Run(1700));
        ASSERT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(corvostate::kReady)) << Log();
        AnswerScan();
        ASSERT_TRUE(Run(300));
        EXPECT_EQ(ReconnectEvents(), 2u) << Log();
    }
}

TEST_P(CorvoReconnectTest, UnansweredReconnectionIsRecoveredByAResyncEverySixSeconds)
{
    ASSERT_TRUE(ConnectNow()) << Log();
    // The re-connection's resync, the release after it (command 0 too) and
    // the first recovery's resync go unanswered.
    SimCorvoFault silent = SimCorvoFault::Silent(0x00);
    silent.requests = 3;
    panel->AddFault(silent);
    AnswerScan();
    ASSERT_TRUE(RunUntil([&] { return Ended(kConnect); }, 10000)) << Log();
    const auto failed = FindEvent(5, kConnect);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->param2, 24);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kDisconnected; }, 3000));
    // The connection stays open for the recovery.
    EXPECT_TRUE(panel->Status().linked);
    ForgetEvents();
    ASSERT_TRUE(RunUntil([&] { return FindEvent(4, kConnect) != nullptr; }, 30000)) << Log();
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 5000)) << Log();
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    const std::vector<uint32_t> syncs = SyncTicks();
    ASSERT_EQ(syncs.size(), 3u) << Log();
    // The driver times the next resync from just after it sent the one
    // before; the panel may log that send a step or two late.
    EXPECT_GE(syncs[2] - syncs[1] + kLoggedLateMs, 6000u);
    // The recovery's resync is followed by the initialisation.
    std::vector<int32_t> afterRecovery;
    bool seen = false;
    for (const SimCorvoLogEntry& e : FromDriver()) {
        if (e.command == 0 && e.payload.size() == 7 && e.tick == syncs[2]) seen = true;
        if (seen) afterRecovery.push_back(e.command);
    }
    EXPECT_EQ(afterRecovery, (std::vector<int32_t>{0x00, 0x04, 0x75, 0xE6, 0xE6}));
    EXPECT_TRUE(panel->Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Builds, CorvoReconnectTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Second" : "First"; });

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
