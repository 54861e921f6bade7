// A machine's tables built from its flows: every flow's rows in the order
// the flows are given, each table ended by its end row.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/shared/fsm/FlowTables.h"

namespace drv {

namespace {

constexpr FsmTransitionRow kFirstRows[] = {{5, 5, nullptr, 7}, {7, 7, nullptr, 6}};
constexpr FsmStateRow kFirstEnters[] = {{5, nullptr, 5, nullptr}};
constexpr FsmTransitionRow kSecondRows[] = {{2, 12, nullptr, 12}};

FlowRows First() { return {"first", kFirstRows, kFirstEnters}; }
FlowRows Second() { return {"second", kSecondRows, {}}; }

constexpr FlowRowsFn kFlows[] = {&Second, &First};

TEST(FlowTablesTest, ConcatenatesTheFlowsInOrderAndEndsEachTable)
{
    const CFlowTables tables("T", "E", kFlows);
    EXPECT_STREQ(tables.Transitions().Name(), "T");
    EXPECT_STREQ(tables.States().Name(), "E");
    std::vector<uint32_t> states;
    for (const FsmTransitionRow* row = tables.Transitions().TransitionRows(); row->state != kFsmTableEnd; ++row)
        states.push_back(row->state * 100 + row->message);
    EXPECT_EQ(states, (std::vector<uint32_t>{212, 505, 707}));
    const FsmStateRow* enter = tables.States().StateRows();
    EXPECT_EQ(enter[0].state, 5u);
    EXPECT_EQ(enter[0].messageAfterEnter, 5u);
    EXPECT_EQ(enter[1].state, kFsmTableEnd);
}

} // namespace

} // namespace drv
