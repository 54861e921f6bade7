// The integrity of the two machines' tables, as CFsm::Init gets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "drivers/q2/flows/powercontrol/Q2PowerControlFlow.h"
#include "drivers/shared/fsm/RowAction.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FsmTables.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace {

// Checks the tables that drive the two state machines by reading their rows; no machine is run. An
// entry of kMachines ties a machine's transition and enter tables to the event list and the names
// they must carry, and the parameterised tests run once per entry. RowsOf and EntersOf copy a
// table's rows up to its end row, and the tests work on those copies. Two further tests compare
// the tables with the rows their flows supply, and a fixed list of exposure control rows with the
// main machine's table.
struct Machine {
    const char* name;
    // Functions instead of references, so that a table is fetched when a test asks for it and not
    // while kMachines is being initialised.
    const FsmTable& (*transitions)();
    const FsmTable& (*enters)();
    std::span<const drv::MessageInfo> events;
    const char* transitionName;
    const char* enterName;
};

// googletest prints the test parameter through this operator; without it a failure would show the
// struct as raw bytes.
std::ostream& operator<<(std::ostream& out, const Machine& machine) { return out << machine.name; }

const Machine kMachines[] = {
    {"Q2_FSM", &Q2TransTable, &Q2EneTable, q2msg::kMessages, "Q2_TRANS_TABLE", "Q2_ENE_TABLE"},
    {"Q2_FSM_II", &Q2TransTableII, &Q2EneTableII, q2imagemsg::kMessages, "Q2_TRANS_TABLE_II", "Q2_ENE_TABLE_II"},
};

// Copies the rows before the one whose state is kFsmTableEnd. The end row is the only bound of the
// walk, so a table must have one, and TransitionRows() must not be null.
std::vector<FsmTransitionRow> RowsOf(const FsmTable& table)
{
    std::vector<FsmTransitionRow> rows;
    for (const FsmTransitionRow* row = table.TransitionRows(); row->state != kFsmTableEnd; ++row) rows.push_back(*row);
    return rows;
}

// The same walk over the enter rows, with the same need for an end row. The end row is left out,
// so its state never meets the range checks.
std::vector<FsmStateRow> EntersOf(const FsmTable& table)
{
    std::vector<FsmStateRow> rows;
    for (const FsmStateRow* row = table.StateRows(); row->state != kFsmTableEnd; ++row) rows.push_back(*row);
    return rows;
}

class Q2FsmTablesTest : public ::testing::TestWithParam<Machine> {};

TEST_P(Q2FsmTablesTest, TablesCarryTheirNamesAndAreEnded)
{
    const Machine& machine = GetParam();
    // These two stop the test on null, because EntersOf and RowsOf below dereference the pointers.
    ASSERT_NE(machine.transitions().TransitionRows(), nullptr);
    ASSERT_NE(machine.enters().StateRows(), nullptr);
    EXPECT_STREQ(machine.transitions().Name(), machine.transitionName);
    EXPECT_STREQ(machine.enters().Name(), machine.enterName);
    // The start: kInitial's enter row posts the start message, and a row leaves kInitial on it.
    const auto enters = EntersOf(machine.enters());
    const auto start = std::find_if(enters.begin(), enters.end(), [](const FsmStateRow& r) { return r.state == q2state::kInitial; });
    ASSERT_NE(start, enters.end());
    EXPECT_EQ(start->messageAfterEnter, 5u);
    const auto rows = RowsOf(machine.transitions());
    // State and message are both 5 here: the message posted on entering the initial state must
    // take the machine from state 5 to state 7, in both machines.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const FsmTransitionRow& r) {
        return r.state == 5 && r.message == 5 && r.nextState == 7;
    }));
}

TEST_P(Q2FsmTablesTest, RowsAreUniqueAndInRange)
{
    const Machine& machine = GetParam();
    // The key is state and message alone. Two rows for the same pair fail even if their guards or
    // next states differ, as the second insert returns false.
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const FsmTransitionRow& row : RowsOf(machine.transitions())) {
        SCOPED_TRACE("row (" + std::to_string(row.state) + ", " + std::to_string(row.message) + ")");
        EXPECT_TRUE(seen.insert({row.state, row.message}).second) << "a second row for the pair";
        EXPECT_NE(row.message, kFsmAnyMessage) << "a row for message 1";
        EXPECT_LT(row.state, kFsmStateCount);
        EXPECT_LT(row.nextState, kFsmStateCount);
    }
    std::set<uint32_t> entered;
    // At most one enter row per state; a state without an enter row passes. Every enter row must
    // leave its exit handler null.
    for (const FsmStateRow& row : EntersOf(machine.enters())) {
        SCOPED_TRACE("enter row of " + std::to_string(row.state));
        EXPECT_TRUE(entered.insert(row.state).second) << "a second enter row";
        EXPECT_LT(row.state, kFsmStateCount);
        EXPECT_EQ(row.exit, nullptr);
    }
}

TEST_P(Q2FsmTablesTest, NamedEventsHaveRowsExactlyWhenTheirListSaysSo)
{
    const Machine& machine = GetParam();
    // Indexes the event list by number. A number listed twice fails here, and the map keeps the
    // first entry.
    std::map<uint32_t, const drv::MessageInfo*> named;
    for (const drv::MessageInfo& event : machine.events)
        EXPECT_TRUE(named.emplace(event.number, &event).second) << "event " << event.number << " named twice";

    std::set<uint32_t> withRows;
    for (const FsmTransitionRow& row : RowsOf(machine.transitions())) {
        // Tick rows need no named event, and they do not count as rows of one in the check at the
        // end.
        if (row.message == kFsmTickMessage) continue;
        withRows.insert(row.message);
        EXPECT_TRUE(named.count(row.message)) << "row (" << row.state << ", " << row.message
                                              << ") takes an event without a name";
    }
    // An event posted on entry must have a name, but posting it does not add it to withRows: only
    // a transition that takes the event counts as a row.
    for (const FsmStateRow& row : EntersOf(machine.enters())) {
        if (row.messageAfterEnter == kFsmNoMessage) continue;
        EXPECT_TRUE(named.count(row.messageAfterEnter)) << "state " << row.state << " posts an unnamed event";
    }

    // Checked in both directions. An event marked kHasRows needs at least one transition, and an
    // event with another mark must have none, so adding the first row for such an event also means
    // changing its mark.
    for (const drv::MessageInfo& event : machine.events) {
        const bool hasRows = withRows.count(event.number) > 0;
        if (event.rows == drv::MessageRows::kHasRows) {
            EXPECT_TRUE(hasRows) << event.name << " (" << event.number << ") has no row";
        } else {
            EXPECT_FALSE(hasRows) << event.name << " (" << event.number
                                  << ") has rows now: mark it kHasRows in its event list";
        }
    }
}

// Three tests over two machines give six runs; the suffix /0 is Q2_FSM and /1 is Q2_FSM_II.
INSTANTIATE_TEST_SUITE_P(Machines, Q2FsmTablesTest, ::testing::ValuesIn(kMachines));

// The concatenated tables hold exactly the rows of their flows.
TEST(Q2FsmTablesCheckTest, TablesAreTheirFlowsRows)
{
    const struct {
        std::span<const drv::FlowRowsFn> flows;
        const FsmTable& transitions;
        const FsmTable& enters;
    } machines[] = {{Q2MainFlows(), Q2TransTable(), Q2EneTable()},
                    {Q2ImageFlows(), Q2TransTableII(), Q2EneTableII()}};
    for (const auto& machine : machines) {
        std::vector<FsmTransitionRow> rows;
        size_t enters = 0;
        // Joins the transition rows in the order of the flow list, since the comparison below goes
        // by index: if the first flow has 3 rows, table row 3 must be the second flow's first. Of
        // the enter rows only the number is added up.
        for (drv::FlowRowsFn flow : machine.flows) {
            const drv::FlowRows part = flow();
            EXPECT_NE(part.flow, nullptr);
            rows.insert(rows.end(), part.transitions.begin(), part.transitions.end());
            enters += part.enters.size();
        }
        const std::vector<FsmTransitionRow> table = RowsOf(machine.transitions);
        // Must stop the test on a mismatch, because the loop indexes both vectors up to
        // rows.size().
        ASSERT_EQ(table.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(table[i].state, rows[i].state);
            EXPECT_EQ(table[i].message, rows[i].message);
            EXPECT_EQ(table[i].guard, rows[i].guard);
            EXPECT_EQ(table[i].nextState, rows[i].nextState);
        }
        EXPECT_EQ(EntersOf(machine.enters).size(), enters);
    }
}

} // namespace

// A gain or defect template run may take the sync box, switch the
// out-exposure function and start synchronised; a grid run only the latter.
TEST(Q2FsmTablesCheckTest, TemplateRunsLeadIntoTheExposureControlFlows)
{
    using D = CQ2PowerControlFlow;
    // The action is looked up in the row's guard field. RowAction gives each member function its
    // own Row function, so comparing the pointers tells which action a row runs.
    const struct {
        uint32_t state;
        uint32_t event;
        FsmGuard action;
        uint32_t next;
    } expected[] = {
        {q2state::kGainTemplate, q2msg::kMsgRequestSyncbox, drv::RowAction<&D::RequestSyncboxControl>::Row, 95},
        {q2state::kDefectTemplate, q2msg::kMsgRequestSyncbox, drv::RowAction<&D::RequestSyncboxControl>::Row, 95},
        {q2state::kGainTemplate, q2msg::kMsgOutExpEnable, drv::RowAction<&D::EnableOutExpFunction>::Row, 87},
        {q2state::kDefectTemplate, q2msg::kMsgOutExpEnable, drv::RowAction<&D::EnableOutExpFunction>::Row, 87},
        {q2state::kGainTemplate, q2msg::kMsgSyncboxStart, drv::RowAction<&D::EnableOutExpFunction>::Row, 87},
        {q2state::kDefectTemplate, q2msg::kMsgSyncboxStart, drv::RowAction<&D::EnableOutExpFunction>::Row, 87},
        {q2state::kGainTemplate, q2msg::kMsgOutExpDisable, drv::RowAction<&D::DisableOutExpFunction>::Row, 89},
        {q2state::kDefectTemplate, q2msg::kMsgOutExpDisable, drv::RowAction<&D::DisableOutExpFunction>::Row, 89},
        {q2state::kGainTemplate, q2msg::kMsgSyncStart, drv::RowAction<&D::SyncStart>::Row, 92},
        {q2state::kDefectTemplate, q2msg::kMsgSyncStart, drv::RowAction<&D::SyncStart>::Row, 92},
        {q2state::kGridTemplate, q2msg::kMsgSyncStart, drv::RowAction<&D::SyncStart>::Row, 92},
    };
    const std::vector<FsmTransitionRow> rows = RowsOf(Q2TransTable());
    for (const auto& e : expected) {
        SCOPED_TRACE(std::to_string(e.state) + "/" + std::to_string(e.event));
        // A pair has at most one row, as RowsAreUniqueAndInRange checks, so the first match is the
        // row the machine would use.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const FsmTransitionRow& r) {
            return r.state == e.state && r.message == e.event;
        });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->guard, e.action);
        EXPECT_EQ(row->nextState, e.next);
    }
}

} // namespace q2
