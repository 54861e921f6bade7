// The row adapter of a state machine's actions, over an owner of its own:
// the method's answer is the row's, an exception is logged and the row not
// taken, and a machine without an owner runs nothing.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "drivers/shared/fsm/RowAction.h"

namespace drv {

namespace {

class Owner {
public:
    static Owner* FromFsmOwner(FsmControlBlock* block)
    {
        return block != nullptr ? static_cast<Owner*>(block->owner) : nullptr;
    }
    void LogActionFailure(FsmControlBlock*, const char* what) noexcept { failure = what; }

    int32_t Take()
    {
        ++runs;
        return 1;
    }
    int32_t Stay()
    {
        ++runs;
        return 0;
    }
    int32_t Throw()
    {
        ++runs;
        throw std::runtime_error("no panel");
    }

    bool TakeBool()
    {
        ++runs;
        return true;
    }
    bool StayBool()
    {
        ++runs;
        return false;
    }
    bool ThrowBool()
    {
        ++runs;
        throw std::runtime_error("no answer");
    }

    int runs = 0;
    std::string failure;
};

TEST(RowActionTest, RunsTheOwnersMethodAndKeepsItsExceptionsIn)
{
    Owner owner;
    FsmControlBlock block;
    block.owner = &owner;
    EXPECT_EQ(RowAction<&Owner::Take>::Row(&block, 7), 1);
    EXPECT_EQ(RowAction<&Owner::Stay>::Row(&block, 7), 0);
    EXPECT_EQ(RowAction<&Owner::Throw>::Row(&block, 7), 0);
    EXPECT_EQ(owner.failure, "no panel");
    RowAction<&Owner::Take>::Enter(&block);
    EXPECT_EQ(owner.runs, 4);

    block.owner = nullptr;
    EXPECT_EQ(RowAction<&Owner::Take>::Row(&block, 7), 0);
    RowAction<&Owner::Take>::Enter(nullptr);
    EXPECT_EQ(owner.runs, 4);
}

TEST(RowActionTest, BoolActionsGuardTheirRowsAlike)
{
    Owner owner;
    FsmControlBlock block;
    block.owner = &owner;
    EXPECT_EQ(RowAction<&Owner::TakeBool>::Row(&block, 7), 1);
    EXPECT_EQ(RowAction<&Owner::StayBool>::Row(&block, 7), 0);
    EXPECT_EQ(RowAction<&Owner::ThrowBool>::Row(&block, 7), 0);
    EXPECT_EQ(owner.failure, "no answer");
    RowAction<&Owner::StayBool>::Enter(&block);
    EXPECT_EQ(owner.runs, 4);
}

} // namespace

} // namespace drv
