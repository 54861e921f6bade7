// The integrity of Q2_FSM's tables as CFsm::Init gets them: every state's
// rows equal the machine's transition table (CorvoTransitionTable.h), in
// order, with the action each names; no pair of state and message twice;
// every message named; every action listed and named by a row, each found
// through the machine's owner on the detector or its flow.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "drivers/corvo/fsm/CorvoFsmTables.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/flows/CorvoFlows.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"
#include "drivers/corvo/tests/CorvoTransitionTable.h"
#include "drivers/shared/fsm/RowAction.h"
#include "framework/fsm/FsmControlBlock.h"

namespace corvo {

namespace {

// Ties the function pointers in the machine's tables to readable action names, then compares the
// tables with the lists written down for the tests. Both sides are brought to the same form, rows
// grouped by state with the action as text, so a mismatch prints names instead of addresses. The
// walks over the machine's tables have no length to go by and stop at the row whose state is
// kFsmTableEnd. The action tests at the end need no running machine: they call row functions
// directly with a control block filled by hand.
struct NamedAction {
    const char* name;
    FsmGuard row;
    FsmAction enter;
};

// The included list expands to one initialiser per action, so an action added there appears here
// by itself. Each method has its own instance of RowAction, which makes the addresses of Row and
// Enter usable as keys. Only the method's name is kept, not its owner, so names must be unique
// across the flows.
const NamedAction kActions[] = {
#define CORVO_ACTION(owner, name) {#name, drv::RowAction<&owner::name>::Row, drv::RowAction<&owner::name>::Enter},
#include "drivers/corvo/fsm/CorvoActions.inc"
#undef CORVO_ACTION
};

// A null pointer gives "none", the same text the expected lists get for a null action, so rows
// without an action compare equal. A pointer missing from kActions gets a text of its own instead
// of passing as "none".
std::string NameOf(FsmGuard guard)
{
    if (guard == nullptr) return "none";
    for (const NamedAction& action : kActions)
        if (action.row == guard) return action.name;
    return "an action of no name";
}

// The enter table holds the other wrapper of the same method, so the search must go over enter,
// not row.
std::string NameOf(FsmAction enter)
{
    if (enter == nullptr) return "none";
    for (const NamedAction& action : kActions)
        if (action.enter == enter) return action.name;
    return "an action of no name";
}

using Row = std::tuple<uint32_t, std::string, uint32_t>; // message, action, next

// Grouping by state makes the order of the states in the table irrelevant, while emplace_back
// keeps the order of the rows within a state, which the comparison checks.
std::map<uint32_t, std::vector<Row>> CompiledRowsByState()
{
    std::map<uint32_t, std::vector<Row>> rows;
    for (const FsmTransitionRow* row = CorvoTransTable().TransitionRows(); row->state != kFsmTableEnd; ++row)
        rows[row->state].emplace_back(row->message, NameOf(row->guard), row->nextState);
    return rows;
}

std::map<uint32_t, std::vector<Row>> ExpectedRowsByState()
{
    std::map<uint32_t, std::vector<Row>> rows;
    for (const corvo_expected::ExpectedRow& row : corvo_expected::kExpectedRows)
        rows[row.state].emplace_back(row.message, row.action != nullptr ? row.action : "none", row.next);
    return rows;
}

TEST(CorvoFsmTablesTest, TablesCarryTheirNames)
{
    EXPECT_STREQ(CorvoTransTable().Name(), "Q2_TRANS_TABLE");
    EXPECT_STREQ(CorvoEneTable().Name(), "Q2_ENE_TABLE");
}

TEST(CorvoFsmTablesTest, EveryStatesRowsAreThoseWrittenDownInOrder)
{
    const std::map<uint32_t, std::vector<Row>> compiled = CompiledRowsByState();
    const std::map<uint32_t, std::vector<Row>> expected = ExpectedRowsByState();
    size_t count = 0;
    for (const auto& [state, rows] : compiled) count += rows.size();
    // The total is fixed separately because a row dropped from both the table and the expected
    // list would leave the comparison below in agreement.
    EXPECT_EQ(count, 320u);
    for (const auto& [state, rows] : expected) {
        SCOPED_TRACE("state " + std::to_string(state));
        const auto it = compiled.find(state);
        // Both assertions guard what follows: the iterator must be valid before it is read, and
        // equal sizes keep the index i within both vectors.
        ASSERT_NE(it, compiled.end());
        ASSERT_EQ(it->second.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(it->second[i], rows[i]) << "row " << i;
    }
    // The loop looks up expected states only. Once all of them are found, an equal number of
    // states rules out an extra one in the machine's table.
    EXPECT_EQ(compiled.size(), expected.size()) << "a state the machine's table does not have";
}

TEST(CorvoFsmTablesTest, EnterRowsAreThoseWrittenDown)
{
    std::map<uint32_t, std::pair<std::string, uint32_t>> compiled;
    for (const FsmStateRow* row = CorvoEneTable().StateRows(); row->state != kFsmTableEnd; ++row) {
        // emplace keeps the first entry and returns false for a state already present, so a
        // duplicate would vanish from the map comparison if it were not checked here.
        EXPECT_TRUE(compiled.emplace(row->state, std::make_pair(NameOf(row->enter), row->messageAfterEnter)).second)
            << "a second enter row for " << row->state;
        EXPECT_EQ(row->exit, nullptr) << row->state;
    }
    std::map<uint32_t, std::pair<std::string, uint32_t>> expected;
    for (const corvo_expected::ExpectedEnter& row : corvo_expected::kExpectedEnters)
        expected.emplace(row.state, std::make_pair(row.action != nullptr ? row.action : "none", row.message));
    EXPECT_EQ(compiled, expected);
}

TEST(CorvoFsmTablesTest, NoPairTwiceAndEveryStateWithinTheIndex)
{
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (const FsmTransitionRow* row = CorvoTransTable().TransitionRows(); row->state != kFsmTableEnd; ++row) {
        SCOPED_TRACE("row (" + std::to_string(row->state) + ", " + std::to_string(row->message) + ")");
        EXPECT_TRUE(seen.insert({row->state, row->message}).second) << "a second row for the pair";
        // The limit itself is excluded. The next state is held to the same bound, since it becomes
        // the machine's state when the row is taken.
        EXPECT_LT(row->state, corvostate::kStateLimit);
        EXPECT_LT(row->nextState, corvostate::kStateLimit);
        EXPECT_NE(NameOf(row->guard), "an action of no name");
    }
}

TEST(CorvoFsmTablesTest, EveryMessageIsNamedWithRowsExactlyWhenItsListSaysSo)
{
    std::map<uint32_t, const drv::MessageInfo*> named;
    for (const drv::MessageInfo& m : corvomsg::kMessages)
        EXPECT_TRUE(named.emplace(m.number, &m).second) << "message " << m.number << " named twice";
    std::set<uint32_t> withRows;
    // The engine's tick may have rows without being in the driver's message list, so it is left
    // out before names are demanded.
    for (const FsmTransitionRow* row = CorvoTransTable().TransitionRows(); row->state != kFsmTableEnd; ++row)
        if (row->message != kFsmTickMessage) withRows.insert(row->message);
    for (uint32_t message : withRows) EXPECT_TRUE(named.count(message)) << "message " << message << " has no name";
    for (const drv::MessageInfo& m : corvomsg::kMessages) {
        SCOPED_TRACE(m.name);
        // Checked first because the comparison below asks only for kHasRows and would treat an
        // unmarked message as one that never has rows.
        EXPECT_TRUE(m.rows == drv::MessageRows::kHasRows || m.rows == drv::MessageRows::kNeverRows)
            << "marked neither with rows nor without";
        // Works in both directions: a message marked with rows but found in none fails, and so
        // does one marked without rows that has one.
        EXPECT_EQ(withRows.count(m.number) == 1, m.rows == drv::MessageRows::kHasRows);
    }
    // As their posters use them.
    EXPECT_EQ(corvomsg::kMsgDownloadFailed, 72u);
    EXPECT_EQ(corvomsg::kMsgDownloadSucceeded, 73u);
    for (uint32_t message : {6u, 48u, 49u}) EXPECT_EQ(withRows.count(message), 0u) << message;
}

// Every action of the list is named by a row, and every action a row names
// is listed: 172, each once. The detector is not initialised: no machine
// runs actions beside the test's calls.
TEST(CorvoActionsTest, EveryListedActionIsNamedByARow)
{
    // Sets, because one action may serve several rows and enter rows. Null actions are skipped, as
    // a std::string cannot be built from a null pointer.
    std::set<std::string> named;
    for (const corvo_expected::ExpectedRow& row : corvo_expected::kExpectedRows)
        if (row.action != nullptr) named.insert(row.action);
    for (const corvo_expected::ExpectedEnter& row : corvo_expected::kExpectedEnters)
        if (row.action != nullptr) named.insert(row.action);
    std::set<std::string> listed;
    for (const NamedAction& action : kActions) EXPECT_TRUE(listed.insert(action.name).second) << action.name;
    // Equality covers both faults at once: a listed action that no row uses, and a row's action
    // missing from the list.
    EXPECT_EQ(listed, named);
    EXPECT_EQ(std::size(kActions), 172u);
    corvotest::CTestCorvo detector;
    FsmControlBlock block;
    // Converted to the base before it is stored, as the address of a base part need not equal that
    // of the whole object.
    block.owner = static_cast<CDetectorBase*>(&detector);
    EXPECT_EQ(drv::RowAction<&CCorvoMachineFlow::OnFsmInit>::Row(&block, 0), 1);
}

// A flow's actions find the flow of the machine's owner; a machine without
// an owner has none, and its rows are not taken.
TEST(CorvoActionsTest, EachFlowIsFoundThroughTheMachinesOwner)
{
    corvotest::CTestCorvo detector;
    FsmControlBlock block;
    block.owner = static_cast<CDetectorBase*>(&detector);
    // Addresses are compared, so a flow of the right type that belongs to another detector would
    // fail.
    EXPECT_EQ(CCorvoAcquisitionFlow::FromFsmOwner(&block), &detector.Flows().Acquisition());
    EXPECT_EQ(CCorvoConfigFlow::FromFsmOwner(&block), &detector.Flows().Config());
    EXPECT_EQ(CCorvoConnectFlow::FromFsmOwner(&block), &detector.Flows().Connect());
    EXPECT_EQ(CCorvoCorrectionFlow::FromFsmOwner(&block), &detector.Flows().Correction());
    EXPECT_EQ(CCorvoImageChannelFlow::FromFsmOwner(&block), &detector.Flows().ImageChannel());
    EXPECT_EQ(CCorvoMachineFlow::FromFsmOwner(&block), &detector.Flows().Machine());
    EXPECT_EQ(CCorvoOfflineImagesFlow::FromFsmOwner(&block), &detector.Flows().OfflineImages());
    EXPECT_EQ(CCorvoOutExposureFlow::FromFsmOwner(&block), &detector.Flows().OutExposure());
    EXPECT_EQ(CCorvoResetFlow::FromFsmOwner(&block), &detector.Flows().Reset());
    EXPECT_EQ(CCorvoServiceFlow::FromFsmOwner(&block), &detector.Flows().Service());
    EXPECT_EQ(CCorvoSleepFlow::FromFsmOwner(&block), &detector.Flows().Sleep());
    EXPECT_EQ(CCorvoStatusFlow::FromFsmOwner(&block), &detector.Flows().Status());
    EXPECT_EQ(CCorvoTemplateFlow::FromFsmOwner(&block), &detector.Flows().Templates());
    EXPECT_EQ(CCorvoTransferFlow::FromFsmOwner(&block), &detector.Flows().Transfer());
    FsmControlBlock ownerless;
    ownerless.owner = nullptr;
    EXPECT_EQ(CCorvoResetFlow::FromFsmOwner(&ownerless), nullptr);
    // Returns 0 where OnFsmInit with an owner returned 1: the wrapper has to notice the missing
    // flow before it calls the method on it.
    EXPECT_EQ(drv::RowAction<&CCorvoResetFlow::Resetting>::Row(&ownerless, 0), 0);
}

} // namespace

} // namespace corvo
