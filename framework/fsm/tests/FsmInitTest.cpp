// Preparing a machine from its tables, and the tables it refuses.
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "framework/fsm/tests/FsmTestKit.h"

using namespace fsmtest;

namespace {

// Only state 5 has a row, so entering it at Init is the one thing that can reach the recorder.
constexpr FsmStateRow kStateRows[] = {
    {5, Enter<5>, kFsmNoMessage, nullptr},
    {kFsmTableEnd, nullptr, 0, nullptr},
};
constexpr FsmTable kInitStates{"InitStates", kStateRows};
// No row for the sync message is needed, as the tests here prepare and stop machines without
// running their loop.
constexpr FsmTransitionRow kInitRows[] = {
    {5, 10, nullptr, 6},
    {6, 10, nullptr, 5},
    {kFsmTableEnd, 0, nullptr, 0},
};
constexpr FsmTable kTransitions{"InitTransitions", kInitRows};

class InitTest : public FakeTickTest {};

TEST_F(InitTest, AnInitialisedMachineIsIdleInStateFive)
{
    // Declared before the machine and so destroyed after it, which keeps the owner pointer valid
    // for the machine's whole life.
    Recorder rec;
    CFsm fsm;
    EXPECT_EQ(fsm.Block(), nullptr);
    ASSERT_TRUE(fsm.Init(std::make_unique<FsmControlBlock>(), "Q2_FSM", "InitValues", &kInitStates, &kTransitions, &rec));
    // Points into the block the machine now owns. It is read only up to the Stop below, after
    // which Block() gives null.
    FsmControlBlock* b = fsm.Block();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->magic, FsmControlBlock::kMagic);
    EXPECT_EQ(b->status, FsmControlBlock::kIdle);
    EXPECT_FALSE(b->stopFlag);
    EXPECT_EQ(b->machineName, "Q2_FSM");
    EXPECT_EQ(b->ownerName, "InitValues");
    EXPECT_EQ(b->stateTableName, "InitStates");
    EXPECT_EQ(b->transitionTableName, "InitTransitions");
    EXPECT_EQ(b->owner, &rec);
    EXPECT_EQ(b->currentState, 5);
    // Nothing has been left yet, so the previous state equals the current one.
    EXPECT_EQ(b->previousState, 5);
    EXPECT_EQ(b->lastMessage, 1);
    EXPECT_EQ(b->tickPeriod, 15u);
    EXPECT_EQ(b->executionTimeLimit, 5000u);
    // The tick the fixture starts from, taken when Init enters state 5.
    EXPECT_EQ(b->stateEntryTime, 1000u);
    EXPECT_EQ(b->longestExecutionTime, 0u);
    EXPECT_EQ(b->longestInterval, 0u);
    EXPECT_EQ(fsm.CurrentState(), 5);
    EXPECT_EQ(rec.Entries(), std::vector<std::string>({"enter5"}));

    fsm.Stop();
    EXPECT_EQ(fsm.Block(), nullptr);
    EXPECT_EQ(fsm.CurrentState(), 0);
    fsm.Stop(); // a second stop does nothing
    fsm.Post(10); // ignored once stopped
}

// The state table is optional, as is the owner pointer; only the transition table is required.
TEST_F(InitTest, WithoutAStateTableTheNameIsEmpty)
{
    CFsm fsm;
    ASSERT_TRUE(fsm.Init(std::make_unique<FsmControlBlock>(), "M", "InitNoStates", nullptr, &kTransitions, nullptr));
    EXPECT_EQ(fsm.Block()->stateTableName, "");
}

// The limit is 259 bytes. A plain cut of the 260-byte owner name would keep the first byte of the
// two-byte character, so the cut moves back to 258. The machine name is ASCII and uses all 259.
TEST_F(InitTest, NamesAreKeptToTheirLimitWithoutSplittingACharacter)
{
    // 258 ASCII bytes and a two-byte character: 260 bytes, cut to 258.
    const std::string owner = std::string(258, 'o') + "\xC3\xA9";
    CFsm fsm;
    ASSERT_TRUE(fsm.Init(std::make_unique<FsmControlBlock>(), std::string(300, 'm'), owner, nullptr, &kTransitions,
                         nullptr));
    EXPECT_EQ(fsm.Block()->machineName, std::string(259, 'm'));
    EXPECT_EQ(fsm.Block()->ownerName, std::string(258, 'o'));
}

TEST_F(InitTest, ANullBlockIsRefusedWithoutALogLine)
{
    CFsm fsm;
    EXPECT_FALSE(fsm.Init(nullptr, "M", "InitNullBlock", &kInitStates, &kTransitions, nullptr));
    EXPECT_TRUE(LinesOf("InitNullBlock").empty());
}

TEST_F(InitTest, AMissingTransitionTableIsRefusedAndTheBlockStaysTheCallers)
{
    CFsm fsm;
    auto block = std::make_unique<FsmControlBlock>();
    // std::move only offers the block; it changes hands when Init takes it. A refused Init leaves
    // the pointer filled, so the same block can be offered again in the next call.
    EXPECT_FALSE(fsm.Init(std::move(block), "M", "InitNullTable", &kInitStates, nullptr, nullptr));
    EXPECT_NE(block, nullptr);
    // A state table in the transition table's place counts as none.
    EXPECT_FALSE(fsm.Init(std::move(block), "M", "InitNullTable", &kInitStates, &kInitStates, nullptr));
    EXPECT_NE(block, nullptr);
    // Two, because the missing table and the table of the wrong kind are refused with the same
    // line.
    EXPECT_EQ(CountLines("InitNullTable", "Init FSM Failed. Transition Table can not be null."), 2);
    EXPECT_EQ(fsm.Block(), nullptr);
}

TEST_F(InitTest, ATransitionTableInTheStateTablesPlaceIsRefused)
{
    CFsm fsm;
    auto block = std::make_unique<FsmControlBlock>();
    // The second table is a valid transition table, so the refusal can only come from the one in
    // the state table's place.
    EXPECT_FALSE(fsm.Init(std::move(block), "M", "InitWrongKind", &kTransitions, &kTransitions, nullptr));
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(fsm.Block(), nullptr);
    EXPECT_EQ(CountLines("InitWrongKind", "Init FSM Failed. State Table holds no state rows."), 1);
}

TEST_F(InitTest, ASecondInitIsRefused)
{
    Recorder rec;
    CFsm fsm;
    ASSERT_TRUE(fsm.Init(std::make_unique<FsmControlBlock>(), "M", "InitTwice", &kInitStates, &kTransitions, &rec));
    FsmControlBlock* first = fsm.Block();
    // A fresh block, so that the refusal is due to the machine already having one and not to the
    // block offered.
    auto second = std::make_unique<FsmControlBlock>();
    EXPECT_FALSE(fsm.Init(std::move(second), "M", "InitTwice", &kInitStates, &kTransitions, &rec));
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(fsm.Block(), first);
    EXPECT_EQ(CountLines("InitTwice", "Init FSM Failed. Already Initialized."), 1);
    EXPECT_EQ(rec.Count(), 1u) << "state 5's enter action ran once";
}

// A next state must lie in the state range; the check happens before the
// machine is used, not when the row is dispatched.
struct NextStateCase {
    uint32_t nextState;
    bool accepted;
};
void PrintTo(const NextStateCase& c, std::ostream* os) { *os << c.nextState << (c.accepted ? " accepted" : " refused"); }

class NextStateTest : public FakeTickTest, public ::testing::WithParamInterface<NextStateCase> {};

TEST_P(NextStateTest, NextStatesOutsideTheRangeAreRefused)
{
    // The bad value sits in the second row, behind a valid one, so a check of the first row alone
    // would not find it. The rows are built at run time because the value comes from the
    // parameter.
    const FsmTransitionRow rows[] = {
        {5, 10, nullptr, 6},
        {6, 11, nullptr, GetParam().nextState},
        {kFsmTableEnd, 0, nullptr, 0},
    };
    const FsmTable table{"Range", rows};
    // Carries the number, so that each case counts only its own lines in the shared history.
    const std::string owner = "InitRange" + std::to_string(GetParam().nextState);
    CFsm fsm;
    auto block = std::make_unique<FsmControlBlock>();
    EXPECT_EQ(fsm.Init(std::move(block), "M", owner, nullptr, &table, nullptr), GetParam().accepted);
    if (GetParam().accepted) {
        EXPECT_NE(fsm.Block(), nullptr);
    } else {
        EXPECT_NE(block, nullptr);
        EXPECT_EQ(fsm.Block(), nullptr);
        EXPECT_EQ(CountLines(owner, "Init FSM Failed. Next state " + std::to_string(GetParam().nextState) +
                                        " of a row of state 6 is out of range."),
                  1);
    }
}

// 129 is the highest state accepted and 130 the first refused. 0xFFFFFFFF guards against a signed
// comparison, in which it would be -1 and pass a check for the upper limit alone.
INSTANTIATE_TEST_SUITE_P(Rows, NextStateTest,
                         ::testing::Values(NextStateCase{0, true}, NextStateCase{129, true},
                                           NextStateCase{130, false}, NextStateCase{0xFFFF, false},
                                           NextStateCase{0xFFFFFFFFu, false}),
                         [](const ::testing::TestParamInfo<NextStateCase>& info) {
                             // GoogleTest allows only letters, digits and underscores here; the
                             // last case becomes Next4294967295.
                             return "Next" + std::to_string(info.param.nextState);
                         });

} // namespace
