// The integrity of Q1_FSM's tables as CFsm::Init gets them: the machine's
// whole transition and enter tables written out below, each row with the
// flow whose row source holds it; each flow's source holds exactly its rows,
// and the tables hold the rows of the flows the machine joins and no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "drivers/q1/flows/machine/Q1MachineFlow.h"
#include "drivers/q1/fsm/Q1FsmTables.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "drivers/shared/fsm/RowAction.h"

namespace q1 {

namespace {

constexpr uint32_t T = kFsmTickMessage;

struct ExpectedRow {
    const char* flow;
    uint32_t state;
    uint32_t message;
    uint32_t next;
};

// The machine's transition rows in table order (next 0: stay). The flows: "machine" (the start, the
// task end, pushes, errors and the resend), "connect" (the link, search and connect),
// "configuration" (the configuration tasks), "reset" (reset, recovery, exposure switches, sensors),
// "correction options" (correction settings), "firmware", "acquisition" (clear and acquisitions:
// every row whose action is an acquisition task's), "calibration templates" (calibration templates
// and the sync box, with the rows of kAcquiring and kImageReceived that call the template flows'
// actions). Two rows end in kNotConnected, not in kReady: a reset or recover the panel did not
// acknowledge, (kResetting, kMsgResetNotAcknowledged) and (kRecovering,
// kMsgRecoverNotAcknowledged), ends as a panel that did not start again does; in kReady the
// panel's unknown state would refuse every command and a connect would find no row.
constexpr ExpectedRow kExpectedRows[] = {
    {"machine", 4, 3, 0},                  {"machine", 4, 40, 0},                 {"machine", 4, 41, 0},
    {"machine", 4, 42, 0},                 {"machine", 4, 4, 0},                  {"machine", 4, 5, 0},
    {"connect", 4, 10, 6},                 {"machine", 5, 2, 6},                  {"connect", 6, 6, 7},
    {"connect", 7, T, 6},                  {"connect", 7, 7, 8},                  {"connect", 6, 8, 8},
    {"connect", 8, 9, 6},                  {"connect", 8, T, 2},                  {"connect", 4, 11, 6},
    {"configuration", 2, 12, 9},           {"configuration", 9, T, 2},            {"configuration", 2, 65, 11},
    {"configuration", 11, T, 2},           {"configuration", 2, 13, 10},          {"configuration", 10, T, 2},
    {"configuration", 6, 14, 12},          {"configuration", 12, T, 6},           {"configuration", 6, 15, 13},
    {"configuration", 13, T, 6},           {"reset", 2, 16, 14},                  {"reset", 14, 17, 6},
    {"reset", 14, T, 19},                  {"reset", 19, T, 0},                   {"reset", 19, 19, 6},
    {"reset", 19, 18, 2},                  {"reset", 2, 20, 15},                  {"reset", 15, T, 19},
    {"reset", 15, 21, 6},                  {"firmware", 2, 22, 16},               {"firmware", 16, T, 17},
    {"firmware", 16, 23, 2},               {"firmware", 17, T, 0},                {"firmware", 17, 24, 0},
    {"firmware", 17, 25, 2},               {"firmware", 17, 26, 2},               {"reset", 2, 38, 21},
    {"reset", 21, T, 2},                   {"reset", 2, 39, 22},                  {"reset", 22, T, 2},
    {"correction options", 2, 36, 2},      {"correction options", 2, 37, 2},      {"acquisition", 2, 43, 20},
    {"acquisition", 20, T, 2},             {"acquisition", 27, 43, 25},           {"acquisition", 25, T, 27},
    {"acquisition", 28, 43, 26},           {"acquisition", 26, T, 28},            {"acquisition", 2, 44, 23},
    {"acquisition", 23, T, 0},             {"acquisition", 23, 47, 2},            {"acquisition", 23, 46, 24},
    {"calibration templates", 23, 53, 2},  {"calibration templates", 23, 56, 27}, {"calibration templates", 23, 59, 28},
    {"calibration templates", 23, 60, 2},  {"acquisition", 24, 45, 23},           {"acquisition", 24, 44, 23},
    {"acquisition", 24, 49, 2},            {"calibration templates", 24, 53, 2},  {"calibration templates", 24, 52, 2},
    {"calibration templates", 24, 55, 27}, {"calibration templates", 24, 58, 28}, {"calibration templates", 24, 60, 2},
    {"acquisition", 23, 48, 2},            {"acquisition", 24, 48, 2},            {"calibration templates", 2, 51, 2},
    {"calibration templates", 2, 54, 27},  {"acquisition", 27, 44, 23},           {"calibration templates", 27, 60, 2},
    {"calibration templates", 2, 57, 28},  {"acquisition", 28, 44, 23},           {"calibration templates", 28, 60, 2},
    {"reset", 2, 27, 29},                  {"reset", 29, T, 2},                   {"reset", 2, 28, 30},
    {"reset", 30, T, 2},                   {"calibration templates", 2, 61, 38},  {"calibration templates", 27, 61, 38},
    {"calibration templates", 28, 61, 38}, {"calibration templates", 38, T, 0},   {"calibration templates", 38, 62, 39},
    {"calibration templates", 39, 66, 2},  {"calibration templates", 39, 54, 27}, {"calibration templates", 39, 57, 28},
    {"calibration templates", 38, 63, 27}, {"calibration templates", 38, 64, 28}, {"acquisition", 38, 44, 23},
};
static_assert(std::size(kExpectedRows) == 93);

// The rows of a failed correction in kImageReceived (kMsgCorrectionFailed, and kMsgGainImageFailed
// and kMsgDefectImageFailed in the template flows), each after its flow's other rows: without them
// the failure would find no row there and leave the task pending for ever. And kImageReceived's tick,
// which bounds the wait for the plug-in's answer: a correction that does not come back in time
// fails as a failed one does.
constexpr ExpectedRow kFailedCorrectionRows[] = {
    {"acquisition", 24, 50, 2},
    {"acquisition", 24, T, 0},
    {"calibration templates", 24, 56, 27},
    {"calibration templates", 24, 59, 28},
};

// The abort of an offset run that has not begun its first dark frame finds the machine in kReady:
// without this row the abort's message would find none there and the run no end.
constexpr ExpectedRow kOffsetAbortRows[] = {
    {"calibration templates", 2, 60, 2},
};

struct ExpectedEnter {
    const char* flow;
    uint32_t state;
    bool hasAction;
    uint32_t message;
};

constexpr ExpectedEnter kExpectedEnters[] = {
    {"machine", 5, false, 2}, {"machine", 4, true, 0},  {"machine", 2, true, 0},
    {"acquisition", 24, true, 0}, {"machine", 27, true, 0}, {"machine", 28, true, 0},
};

std::vector<FsmTransitionRow> RowsOf(const FsmTable& table)
{
    std::vector<FsmTransitionRow> rows;
    for (const FsmTransitionRow* row = table.TransitionRows(); row->state != kFsmTableEnd; ++row) rows.push_back(*row);
    return rows;
}

std::vector<FsmStateRow> EntersOf(const FsmTable& table)
{
    std::vector<FsmStateRow> rows;
    for (const FsmStateRow* row = table.StateRows(); row->state != kFsmTableEnd; ++row) rows.push_back(*row);
    return rows;
}

std::set<std::string> JoinedFlows()
{
    std::set<std::string> joined;
    for (FlowRowsFn flow : Q1Flows()) joined.insert(flow().flow);
    return joined;
}

TEST(Q1FsmTablesTest, TablesCarryTheirNames)
{
    EXPECT_STREQ(Q1TransTable().Name(), "Q1_TRANS_TABLE");
    EXPECT_STREQ(Q1EneTable().Name(), "Q1_ENE_TABLE");
}

TEST(Q1FsmTablesTest, EachFlowHoldsExactlyItsRows)
{
    const std::set<std::string> joined = JoinedFlows();
    for (const std::string& flow : joined) {
        SCOPED_TRACE(flow);
        std::vector<FsmTransitionRow> rows;
        std::vector<FsmStateRow> enters;
        for (FlowRowsFn fn : Q1Flows()) {
            const FlowRows source = fn();
            if (source.flow != flow) continue;
            rows.assign(source.transitions.begin(), source.transitions.end());
            enters.assign(source.enters.begin(), source.enters.end());
        }
        std::vector<ExpectedRow> expected;
        for (const ExpectedRow& row : kExpectedRows)
            if (row.flow == flow) expected.push_back(row);
        for (const ExpectedRow& row : kFailedCorrectionRows)
            if (row.flow == flow) expected.push_back(row);
        for (const ExpectedRow& row : kOffsetAbortRows)
            if (row.flow == flow) expected.push_back(row);
        ASSERT_EQ(rows.size(), expected.size()) << "a flow not in the machine's table";
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].state, expected[i].state) << i;
            EXPECT_EQ(rows[i].message, expected[i].message) << i;
            EXPECT_EQ(rows[i].nextState, expected[i].next) << i;
        }
        std::vector<ExpectedEnter> expectedEnters;
        for (const ExpectedEnter& row : kExpectedEnters)
            if (row.flow == flow) expectedEnters.push_back(row);
        ASSERT_EQ(enters.size(), expectedEnters.size());
        for (size_t i = 0; i < enters.size(); ++i) {
            EXPECT_EQ(enters[i].state, expectedEnters[i].state) << i;
            EXPECT_EQ(enters[i].enter != nullptr, expectedEnters[i].hasAction) << i;
            EXPECT_EQ(enters[i].messageAfterEnter, expectedEnters[i].message) << i;
            EXPECT_EQ(enters[i].exit, nullptr) << i;
        }
    }
    // The tables hold nothing beside the joined flows' rows; together the
    // flows make up the machine's 93 transition and 6 enter rows, the
    // failed correction's rows and the offset run's abort in kReady.
    size_t rowsExpected = 0;
    for (const ExpectedRow& row : kExpectedRows) rowsExpected += joined.count(row.flow);
    for (const ExpectedRow& row : kFailedCorrectionRows) rowsExpected += joined.count(row.flow);
    for (const ExpectedRow& row : kOffsetAbortRows) rowsExpected += joined.count(row.flow);
    size_t entersExpected = 0;
    for (const ExpectedEnter& row : kExpectedEnters) entersExpected += joined.count(row.flow);
    EXPECT_EQ(RowsOf(Q1TransTable()).size(), rowsExpected);
    EXPECT_EQ(EntersOf(Q1EneTable()).size(), entersExpected);
}

TEST(Q1FsmTablesTest, RowsAreUniqueAndStatesBelow40)
{
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const FsmTransitionRow& row : RowsOf(Q1TransTable())) {
        SCOPED_TRACE("row (" + std::to_string(row.state) + ", " + std::to_string(row.message) + ")");
        EXPECT_TRUE(seen.insert({row.state, row.message}).second) << "a second row for the pair";
        EXPECT_LT(row.state, q1state::kStateLimit);
        EXPECT_LT(row.nextState, q1state::kStateLimit);
    }
    std::set<uint32_t> entered;
    for (const FsmStateRow& row : EntersOf(Q1EneTable())) {
        EXPECT_TRUE(entered.insert(row.state).second) << "a second enter row for " << row.state;
        EXPECT_LT(row.state, q1state::kStateLimit);
    }
    // The expected table has no pair twice either.
    std::set<std::pair<uint32_t, uint32_t>> expectedPairs;
    for (const ExpectedRow& row : kExpectedRows) EXPECT_TRUE(expectedPairs.insert({row.state, row.message}).second);
}

TEST(Q1FsmTablesTest, EveryMessageIsNamedWithRowsExactlyWhenItsListSaysSo)
{
    std::map<uint32_t, const MessageInfo*> named;
    for (const MessageInfo& m : q1msg::kMessages)
        EXPECT_TRUE(named.emplace(m.number, &m).second) << "message " << m.number << " named twice";
    // Every message the expected table names has a name.
    for (const ExpectedRow& row : kExpectedRows) {
        if (row.message != T) {
            EXPECT_TRUE(named.count(row.message)) << row.message;
        }
    }

    std::set<uint32_t> withRows;
    for (const FsmTransitionRow& row : RowsOf(Q1TransTable()))
        if (row.message != T) withRows.insert(row.message);
    for (const FsmStateRow& row : EntersOf(Q1EneTable())) {
        if (row.messageAfterEnter != kFsmNoMessage) {
            EXPECT_TRUE(named.count(row.messageAfterEnter));
        }
    }
    for (const MessageInfo& m : q1msg::kMessages) {
        const bool hasRows = withRows.count(m.number) > 0;
        if (m.rows == MessageRows::kHasRows) {
            EXPECT_TRUE(hasRows) << m.name << " (" << m.number << ") has no row";
        } else {
            EXPECT_FALSE(hasRows) << m.name << " (" << m.number << ") has rows now: mark it kHasRows";
        }
    }
}

TEST(Q1FsmTablesTest, MachineRowsCallTheirActions)
{
    using drv::RowAction;
    using D = CQ1MachineFlow;
    const struct {
        uint32_t state;
        uint32_t message;
        FsmGuard action;
    } expected[] = {
        {4, 3, RowAction<&D::OnTaskEnd>::Row},         {4, 40, RowAction<&D::OnExposureProhibited>::Row},
        {4, 41, RowAction<&D::OnExposureEnabled>::Row}, {4, 42, RowAction<&D::OnExposureTimeout>::Row},
        {4, 5, RowAction<&D::OnDetectorError>::Row},   {5, 2, RowAction<&D::OnFsmInit>::Row},
    };
    const std::vector<FsmTransitionRow> rows = RowsOf(Q1TransTable());
    for (const auto& e : expected) {
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const FsmTransitionRow& r) { return r.state == e.state && r.message == e.message; });
        ASSERT_NE(row, rows.end()) << e.state << "/" << e.message;
        EXPECT_EQ(row->guard, e.action) << e.state << "/" << e.message;
    }
    const struct {
        uint32_t state;
        FsmAction action;
    } enters[] = {{4, RowAction<&D::EnterState>::Enter},
                  {2, RowAction<&D::EnterReady>::Enter},
                  {27, RowAction<&D::EnterTemplateFlow>::Enter},
                  {28, RowAction<&D::EnterTemplateFlow>::Enter}};
    const std::vector<FsmStateRow> rowsIn = EntersOf(Q1EneTable());
    for (const auto& e : enters) {
        const auto row =
            std::find_if(rowsIn.begin(), rowsIn.end(), [&](const FsmStateRow& r) { return r.state == e.state; });
        ASSERT_NE(row, rowsIn.end()) << e.state;
        EXPECT_EQ(row->enter, e.action) << e.state;
    }
}

} // namespace

} // namespace q1
