// The detector-state rule (q2::ApplyStateRule) over a host of the test's, as
// a table on the fake tick: the machine's disconnected state, the driver's
// own requests (Busy keeps the state it leaves, a Ready after Unknown ends a
// waiting connect), the panel's sleep and wake pushes at and past their
// quiet times, and the push that goes round again as the driver's Ready.
// The tick stands near its start, so every quiet time is measured across
// the wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2StateRule.h"
#include "platform/clock/TickClock.h"

namespace q2 {

namespace state_rule_test {

using platform::FakeClock;

constexpr uint32_t kNow = 5000;

/// Records what the rule did, in order: "set <state>", "saved <state>",
/// "connect", "stamp", "sleeping", "awake".
class FakeStateHost final : public IQ2StateHost {
public:
    Q2MachinePlace StateMachinePlace() override { return machine; }
    int32_t CurrentState() override { return current; }
    void SetState(int32_t state) override
    {
        current = state;
        done.push_back("set " + std::to_string(state));
    }
    void EndPendingConnect() override
    {
        if (!connectPending) return;
        connectPending = false;
        done.push_back("connect");
    }
    void SaveStateLeft(int32_t state) override { done.push_back("saved " + std::to_string(state)); }
    uint32_t SleepWakeTick() override { return sleepWakeTick; }
    void StampSleepWake(uint32_t tick) override
    {
        sleepWakeTick = tick;
        done.push_back("stamp");
    }
    void PostPanelSleeping() override { done.push_back("sleeping"); }
    void PostPanelAwake() override { done.push_back("awake"); }

    Q2MachinePlace machine = Q2MachinePlace::kReady;
    int32_t current = ids::Enm_State_Unknown;
    bool connectPending = false;
    uint32_t sleepWakeTick = 0;
    std::vector<std::string> done;
};

struct RuleRow {
    const char* name;
    Q2MachinePlace machine;
    int32_t current;       ///< Attr_State before
    int32_t state;         ///< asked
    bool fromPanel;
    uint32_t sinceSwitch;  ///< ms since the panel's last sleep or wake switch
    bool connectPending;
    std::vector<std::string> done;
};

std::ostream& operator<<(std::ostream& out, const RuleRow& row) { return out << row.name; }

class StateRuleTable : public ::testing::TestWithParam<RuleRow> {
protected:
    void SetUp() override { FakeClock::Enable(kNow); }
    void TearDown() override { FakeClock::Disable(); }
};

TEST_P(StateRuleTable, SetsTheStateAndReports)
{
    const RuleRow& row = GetParam();
    FakeStateHost host;
    host.machine = row.machine;
    host.current = row.current;
    host.connectPending = row.connectPending;
    host.sleepWakeTick = kNow - row.sinceSwitch;

    ApplyStateRule(host, row.state, row.fromPanel);

    EXPECT_EQ(host.done, row.done);
    const bool stamped = std::find(row.done.begin(), row.done.end(), "stamp") != row.done.end();
    EXPECT_EQ(host.sleepWakeTick, stamped ? kNow : kNow - row.sinceSwitch);
}

constexpr auto kOff = Q2MachinePlace::kDisconnected;
constexpr auto kInReady = Q2MachinePlace::kReady;
constexpr auto kElsewhere = Q2MachinePlace::kElsewhere;
constexpr int32_t kUnknown = ids::Enm_State_Unknown;
constexpr int32_t kReady = ids::Enm_State_Ready;
constexpr int32_t kBusy = ids::Enm_State_Busy;
constexpr int32_t kSleeping = ids::Enm_State_Sleeping;
constexpr bool kOwn = false;
constexpr bool kPanel = true;

std::string Set(int32_t state) { return "set " + std::to_string(state); }
std::string Saved(int32_t state) { return "saved " + std::to_string(state); }

INSTANTIATE_TEST_SUITE_P(
    Rows, StateRuleTable,
    ::testing::Values(
        RuleRow{"DisconnectedOwnBusyIsUnknown", kOff, kReady, kBusy, kOwn, 0, true, {Set(kUnknown)}},
        RuleRow{"DisconnectedPanelSleepIsUnknown", kOff, kReady, kSleeping, kPanel, 20000, false, {Set(kUnknown)}},
        RuleRow{"DisconnectedReadyEndsNoConnect", kOff, kUnknown, kReady, kOwn, 0, true, {Set(kUnknown)}},
        // The driver's own requests are taken as they are.
        RuleRow{"OwnBusyKeepsTheStateLeft", kElsewhere, kReady, kBusy, kOwn, 0, false, {Saved(kReady), Set(kBusy)}},
        RuleRow{"OwnBusyKeepsSleeping", kElsewhere, kSleeping, kBusy, kOwn, 0, false,
                {Saved(kSleeping), Set(kBusy)}},
        RuleRow{"OwnBusyWhileBusyKeepsNothing", kElsewhere, kBusy, kBusy, kOwn, 0, false, {Set(kBusy)}},
        RuleRow{"OwnReadyAfterUnknownEndsTheConnect", kElsewhere, kUnknown, kReady, kOwn, 0, true,
                {"connect", Set(kReady)}},
        RuleRow{"OwnReadyAfterUnknownWithoutConnect", kInReady, kUnknown, kReady, kOwn, 0, false, {Set(kReady)}},
        RuleRow{"OwnReadyAfterBusyEndsNoConnect", kInReady, kBusy, kReady, kOwn, 0, true, {Set(kReady)}},
        RuleRow{"OwnSleepingWithinTheQuietTime", kElsewhere, kBusy, kSleeping, kOwn, 0, false, {Set(kSleeping)}},
        RuleRow{"OwnUnknown", kInReady, kReady, kUnknown, kOwn, 0, false, {Set(kUnknown)}},
        // The panel's sleep push: in Ready, past its quiet time.
        RuleRow{"PanelSleepPastTheQuietTime", kInReady, kReady, kSleeping, kPanel, kSleepPushQuietMs + 1, false,
                {"sleeping", Set(kSleeping)}},
        RuleRow{"PanelSleepAtTheQuietTime", kInReady, kReady, kSleeping, kPanel, kSleepPushQuietMs, false, {}},
        RuleRow{"PanelSleepOutsideReady", kElsewhere, kBusy, kSleeping, kPanel, 60000, false, {}},
        // The panel's wake push while the detector sleeps, past its quiet
        // time: stamped, posted, then the driver's own Ready.
        RuleRow{"PanelWakePastTheQuietTime", kElsewhere, kSleeping, kReady, kPanel, kWakePushQuietMs + 1, false,
                {"stamp", "awake", Set(kReady)}},
        RuleRow{"PanelWakeAtTheQuietTime", kInReady, kSleeping, kReady, kPanel, kWakePushQuietMs, false, {}},
        // A panel's Ready while the detector is Unknown: the connect ends
        // first; in Ready the state follows as the driver's own Ready.
        RuleRow{"PanelReadyAfterUnknownInReady", kInReady, kUnknown, kReady, kPanel, 0, true,
                {"connect", Set(kReady)}},
        RuleRow{"PanelReadyAfterUnknownElsewhere", kElsewhere, kUnknown, kReady, kPanel, 0, true, {"connect"}},
        RuleRow{"PanelReadyWhileReady", kInReady, kReady, kReady, kPanel, 60000, true, {}},
        RuleRow{"PanelReadyWhileBusy", kInReady, kBusy, kReady, kPanel, 60000, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace state_rule_test

} // namespace q2
