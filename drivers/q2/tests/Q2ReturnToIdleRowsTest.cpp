// The rows by which the states of many flows fall straight back to Ready
// when their flow ends without a task of its own to finish: every one of
// them is in the compiled Q2_FSM table, without an action.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/q2/fsm/Q2FsmTables.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace {

struct ReturnRow {
    uint32_t state;
    uint32_t event;
    const char* flow;
};

// state, event, the flow the state belongs to; every row leads to kReady.
constexpr ReturnRow kReturnToIdle[] = {
    {10, 11, "resuming after connect"},
    {63, 234, "going to sleep"},
    {64, 105, "sleeping"},
    {65, 105, "waking up"},
    {15, 187, "self-initialisation wait"},
    {14, 96, "configuration write"},
    {18, 96, "configuration ROM write"},
    {33, 94, "acquisition"},
    {36, 55, "acquisition end"},
    {38, 55, "panel busy wait"},
    {50, 78, "reset start-up wait"},
    {51, 78, "reset read-back finished"},
    {51, 77, "reset read-back finished"},
    {104, 96, "configuration recovery"},
    {58, 83, "file download"},
    {58, 84, "file download"},
    {54, 94, "file upload"},
    {53, 94, "detector log upload"},
    {78, 94, "hardware template generation"},
    {4, 64, "any state: the template-making flow was not entered"},
    {93, 11, "resuming after a power or control change"},
    {111, 94, "entering the stitching flow"},
};

TEST(Q2ReturnToIdleRowsTest, EveryStateFallsBackToReadyOnItsEventWithoutAnAction)
{
    std::vector<FsmTransitionRow> rows;
    for (const FsmTransitionRow* row = Q2TransTable().TransitionRows(); row->state != kFsmTableEnd; ++row)
        rows.push_back(*row);
    for (const ReturnRow& expected : kReturnToIdle) {
        SCOPED_TRACE("(" + std::to_string(expected.state) + ", " + std::to_string(expected.event) + "), " +
                     expected.flow);
        const FsmTransitionRow* found = nullptr;
        for (const FsmTransitionRow& row : rows)
            if (row.state == expected.state && row.message == expected.event) found = &row;
        // EXPECT, not ASSERT: one run names every missing row.
        EXPECT_NE(found, nullptr) << "no row";
        if (found == nullptr) continue;
        EXPECT_EQ(found->guard, nullptr) << "the row runs an action";
        EXPECT_EQ(found->nextState, q2state::kReady);
    }
}

} // namespace

} // namespace q2
