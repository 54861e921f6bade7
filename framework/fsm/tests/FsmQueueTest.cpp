// The message queue: growth up to its bound, order across growth and
// wrap-around, and what a popped record carries.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/fsm/FsmMessageQueue.h"
#include "framework/fsm/tests/FsmTestKit.h"

using namespace fsmtest;

namespace {

FsmMessage Msg(uint32_t message) { return FsmMessage{8, message, 0, 0}; }

TEST(FsmQueueTest, GrowsByThirtyTwoUpTo520AndThenDrops)
{
    FsmMessageQueue queue;
    EXPECT_EQ(queue.Capacity(), 8u);
    std::vector<uint32_t> capacities;
    for (uint32_t i = 0; i < 520; ++i) {
        ASSERT_TRUE(queue.Push(Msg(100 + i))) << i;
        if (capacities.empty() || capacities.back() != queue.Capacity()) capacities.push_back(queue.Capacity());
    }
    EXPECT_EQ(capacities.front(), 8u);
    EXPECT_EQ(capacities.back(), 520u);
    for (size_t i = 1; i < capacities.size(); ++i) EXPECT_EQ(capacities[i], capacities[i - 1] + 32);
    EXPECT_FALSE(queue.Push(Msg(9999))) << "the 521st message is dropped";
    EXPECT_EQ(queue.Count(), 520u);

    FsmMessage current{};
    for (uint32_t i = 0; i < 520; ++i) ASSERT_EQ(queue.Pop(current, 0), 100 + i);
    EXPECT_EQ(queue.Pop(current, 0), kFsmTickMessage);
}

TEST(FsmQueueTest, KeepsOrderWhenItGrowsWhileWrapped)
{
    FsmMessageQueue queue;
    FsmMessage current{};
    for (uint32_t i = 0; i < 5; ++i) queue.Push(Msg(i));
    for (uint32_t i = 0; i < 5; ++i) queue.Pop(current, 0);
    // The ring now starts mid-way; filling it past 8 makes it grow.
    for (uint32_t i = 10; i < 22; ++i) ASSERT_TRUE(queue.Push(Msg(i)));
    EXPECT_EQ(queue.Capacity(), 40u);
    for (uint32_t i = 10; i < 22; ++i) EXPECT_EQ(queue.Pop(current, 0), i);
}

TEST(FsmQueueTest, RecordsOfAWrongSizeAreRefused)
{
    FsmMessageQueue queue;
    EXPECT_FALSE(queue.Push(FsmMessage{7, 1, 0, 0}));
    EXPECT_FALSE(queue.Push(FsmMessage{25, 1, 0, 0}));
    EXPECT_TRUE(queue.Push(FsmMessage{24, 1, 0, 0}));
    EXPECT_EQ(queue.Count(), 1u);
}

TEST(FsmQueueTest, APoppedRecordCarriesOnlyWhatItsSizeSays)
{
    FsmMessageQueue queue;
    FsmMessage current{};
    queue.Push(FsmMessage{16, 95, 7, 8});
    queue.Push(FsmMessage{8, 96, 55, 66});
    ASSERT_EQ(queue.Pop(current, 0), 95u);
    EXPECT_EQ(current.Data(), 7u);
    EXPECT_EQ(current.DataEx(), 8u);
    ASSERT_EQ(queue.Pop(current, 0), 96u);
    EXPECT_EQ(current.size, 8u);
    EXPECT_EQ(current.Data(), 0u);
    EXPECT_EQ(current.DataEx(), 0u);
    EXPECT_EQ(current.data, 7u) << "the earlier message's data stays in the buffer";
    // Nothing came: the tick, with the earlier data kept.
    ASSERT_EQ(queue.Pop(current, 0), kFsmTickMessage);
    EXPECT_EQ(current.size, 24u);
    EXPECT_EQ(current.data, 7u);
}

constexpr FsmTransitionRow kBoundRows[] = {
    {5, kFsmAnyMessage, Stamp, kFsmStay},
    {kFsmTableEnd, 0, nullptr, 0},
};
constexpr FsmTable kBound{"Bound", kBoundRows};

class QueueBoundTest : public FakeTickTest {};

TEST_F(QueueBoundTest, A521stMessageToAMachineThatDoesNotTakeThemIsDropped)
{
    Machine m("QueueBound");
    ASSERT_TRUE(m.Init(nullptr, &kBound));
    for (uint32_t i = 0; i < 521; ++i) m.fsm.Post(1000 + i);
    EXPECT_EQ(m.Block().queue.Count(), 520u);
    ASSERT_TRUE(m.job.Start());
    ASSERT_TRUE(m.rec.WaitForCount(520));
    // Then the loop waits: the fake tick does not move, so nothing else comes.
    // A loop that waits has taken every message it was going to take.
    ASSERT_TRUE(platform::FakeClock::AwaitWaiters(1));
    const std::vector<std::string> entries = m.rec.Entries();
    ASSERT_EQ(entries.size(), 520u);
    EXPECT_EQ(entries.front(), "1000@1000");
    EXPECT_EQ(entries.back(), "1519@1000");
    // Nothing was reported for the dropped message either.
    EXPECT_FALSE(HasLineStarting("QueueBound", "No transition"));
}

} // namespace
