// The rings' in-place operations: pushes that fill or reuse a slot, removal
// from the middle, reads under the lock that copy nothing.
#include "framework/images/RingQueue.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ring_queue_reuse_test {

namespace {

constexpr uint32_t kSlots = 4;

// One step on a ring of ints: push (Push or PushWith), pop, remove at an
// index, clear; with the result the step must give.
struct Step {
    char op; // 'P' Push, 'W' PushWith, 'X' Pop, 'R' RemoveAt, 'C' Clear
    int value;
    bool ok;
};

struct OrderCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> held; // from the head on
};

class RingOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RingOrderTest, KeepsTheOrderOfWhatItHolds)
{
    CRingQueue<int, kSlots> ring;
    for (const Step& step : GetParam().steps) {
        const std::string what = std::string(1, step.op) + " " + std::to_string(step.value);
        switch (step.op) {
        case 'P': EXPECT_EQ(ring.Push(step.value), step.ok) << what; break;
        case 'W': {
            bool called = false;
            EXPECT_EQ(ring.PushWith([&](int& slot) {
                called = true;
                slot = step.value;
            }),
                      step.ok)
                << what;
            EXPECT_EQ(called, step.ok) << what;
            break;
        }
        case 'X': EXPECT_EQ(ring.Pop(), step.ok) << what; break;
        case 'R': ring.RemoveAt(static_cast<uint32_t>(step.value)); break;
        case 'C': ring.Clear(); break;
        default: FAIL() << what;
        }
    }
    std::vector<int> held;
    for (uint32_t i = 0; i < ring.Count(); ++i) held.push_back(ring.At(i));
    EXPECT_EQ(held, GetParam().held);
    if (!held.empty()) {
        EXPECT_EQ(ring.Front(), held.front());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RingOrderTest,
    ::testing::Values(
        OrderCase{"AcrossTheWrap",
                  {{'P', 1, true}, {'P', 2, true}, {'P', 3, true}, {'X', 0, true}, {'X', 0, true},
                   {'W', 4, true}, {'P', 5, true}, {'W', 6, true}},
                  {3, 4, 5, 6}},
        OrderCase{"AFullRingRefusesBothPushes",
                  {{'P', 1, true}, {'P', 2, true}, {'P', 3, true}, {'P', 4, true}, {'P', 5, false},
                   {'W', 6, false}},
                  {1, 2, 3, 4}},
        OrderCase{"RoomAgainAfterAPop",
                  {{'P', 1, true}, {'P', 2, true}, {'P', 3, true}, {'P', 4, true}, {'X', 0, true},
                   {'P', 5, true}, {'P', 6, false}},
                  {2, 3, 4, 5}},
        OrderCase{"PopOfAnEmptyRing", {{'X', 0, false}, {'P', 1, true}, {'X', 0, true}, {'X', 0, false}}, {}},
        OrderCase{"RemoveInTheMiddleAcrossTheWrap",
                  {{'P', 1, true}, {'P', 2, true}, {'P', 3, true}, {'X', 0, true}, {'X', 0, true},
                   {'P', 4, true}, {'P', 5, true}, {'P', 6, true}, {'R', 1, true}},
                  {3, 5, 6}},
        OrderCase{"RemoveTheHead", {{'P', 1, true}, {'P', 2, true}, {'P', 3, true}, {'R', 0, true}}, {2, 3}},
        OrderCase{"RemoveTheLast", {{'P', 1, true}, {'P', 2, true}, {'P', 3, true}, {'R', 2, true}}, {1, 2}},
        // The removed element's slot goes back to the free ones: a full
        // ring takes one more.
        OrderCase{"RemoveMakesRoom",
                  {{'P', 1, true}, {'P', 2, true}, {'P', 3, true}, {'P', 4, true}, {'R', 1, true},
                   {'P', 5, true}, {'P', 6, false}},
                  {1, 3, 4, 5}},
        OrderCase{"ClearEmpties", {{'P', 1, true}, {'P', 2, true}, {'C', 0, true}, {'P', 3, true}}, {3}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// PushReusing as a producer of blocks of different lengths uses it: a free
// slot of the length asked, else an empty one, else the tail slot.
using Block = std::vector<uint8_t>;

int ScoreFor(const Block& slot, size_t length)
{
    if (slot.size() == length) return 2;
    return slot.empty() ? 1 : 0;
}

struct ReuseCase {
    const char* name;
    std::vector<size_t> held;   // pushed and still held (not popped)
    std::vector<size_t> pushes; // pushed with PushReusing after the set-up
    // For each push: the length of the block popped in the set-up whose
    // storage it must take, or 0 for storage of its own.
    std::vector<size_t> reuses;
};

class RingReuseTest : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(RingReuseTest, APushTakesTheFreeSlotOfItsLengthElseAnEmptyOne)
{
    const ReuseCase& c = GetParam();
    CRingQueue<Block, 6> ring;
    // Set-up: blocks of 10 and 20 bytes pushed and popped (their slots free,
    // their storage kept), then the held ones.
    std::vector<const uint8_t*> popped;
    for (size_t length : {size_t{10}, size_t{20}}) {
        ASSERT_TRUE(ring.PushWith([&](Block& slot) { slot.assign(length, 1); }));
        popped.push_back(ring.Front().data());
        ASSERT_TRUE(ring.Pop());
    }
    std::vector<const uint8_t*> heldData;
    for (size_t length : c.held) {
        ASSERT_TRUE(ring.PushWith([&](Block& slot) { slot.assign(length, 7); }));
        heldData.push_back(ring.At(ring.Count() - 1).data());
    }
    for (size_t k = 0; k < c.pushes.size(); ++k) {
        const size_t length = c.pushes[k];
        const uint8_t* data = nullptr;
        ASSERT_TRUE(ring.PushReusing([length](const Block& slot) { return ScoreFor(slot, length); },
                                     [&](Block& slot) {
                                         slot.assign(length, static_cast<uint8_t>(k + 100));
                                         data = slot.data();
                                     }))
            << k;
        if (c.reuses[k] == 10) {
            EXPECT_EQ(data, popped[0]) << k;
        }
        if (c.reuses[k] == 20) {
            EXPECT_EQ(data, popped[1]) << k;
        }
        if (c.reuses[k] == 0) {
            EXPECT_TRUE(data != popped[0] && data != popped[1]) << k;
        }
    }
    // The held blocks kept their storage and bytes, and everything is in
    // the order pushed.
    ASSERT_EQ(ring.Count(), c.held.size() + c.pushes.size());
    for (size_t i = 0; i < c.held.size(); ++i) {
        EXPECT_EQ(ring.At(static_cast<uint32_t>(i)).data(), heldData[i]);
        EXPECT_EQ(ring.At(static_cast<uint32_t>(i)), Block(c.held[i], 7));
    }
    for (size_t k = 0; k < c.pushes.size(); ++k)
        EXPECT_EQ(ring.At(static_cast<uint32_t>(c.held.size() + k)),
                  Block(c.pushes[k], static_cast<uint8_t>(k + 100)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RingReuseTest,
    ::testing::Values(ReuseCase{"TheFreeSlotOfItsLength", {}, {20, 10}, {20, 10}},
                      // No free slot of 30: an empty one, and the storage of
                      // 10 and 20 stays for their lengths.
                      ReuseCase{"ElseAnEmptyOne", {}, {30, 10, 20}, {0, 10, 20}},
                      // A held block of the length asked is not free.
                      ReuseCase{"NeverAHeldOne", {30}, {30, 20}, {0, 20}}),
    [](const ::testing::TestParamInfo<ReuseCase>& info) { return std::string(info.param.name); });

TEST(RingReuseTest, AFullRingRefusesAndCallsNothing)
{
    CRingQueue<Block, 2> ring;
    ASSERT_TRUE(ring.Push(Block(3, 1)));
    ASSERT_TRUE(ring.Push(Block(4, 2)));
    bool called = false;
    EXPECT_FALSE(ring.PushReusing([&](const Block&) {
        called = true;
        return 0;
    },
                                  [&](Block&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(ring.At(0), Block(3, 1));
    EXPECT_EQ(ring.At(1), Block(4, 2));
}

// An element that counts its copies: the safe ring's reads and removals
// must make none.
struct Counted {
    static int copies;
    int value = 0;
    Counted() = default;
    explicit Counted(int v) : value(v) {}
    Counted(const Counted& other) : value(other.value) { ++copies; }
    Counted& operator=(const Counted& other)
    {
        value = other.value;
        ++copies;
        return *this;
    }
    Counted(Counted&&) = default;
    Counted& operator=(Counted&&) = default;
};
int Counted::copies = 0;

struct SafeCase {
    const char* name;
    int wanted;             // the value matched
    bool found;
    std::vector<int> after; // held after RemoveFirst, from the head on
};

class SafeRingTest : public ::testing::TestWithParam<SafeCase> {};

TEST_P(SafeRingTest, ReadsInPlaceAndRemovesWithoutCopying)
{
    const SafeCase& c = GetParam();
    CSafeRingQueue<Counted, kSlots> ring;
    // Across the wrap: 1 and 2 go, 3 .. 6 stay.
    for (int v = 1; v <= 4; ++v) ASSERT_TRUE(ring.PushWith([v](Counted& slot) { slot.value = v; }));
    ASSERT_TRUE(ring.Pop());
    ASSERT_TRUE(ring.Pop());
    for (int v = 5; v <= 6; ++v) ASSERT_TRUE(ring.PushWith([v](Counted& slot) { slot.value = v; }));
    EXPECT_FALSE(ring.PushWith([](Counted&) { ADD_FAILURE() << "a full ring filled a slot"; }));
    Counted::copies = 0;

    const auto matches = [&c](const Counted& e) { return e.value == c.wanted; };
    int readValue = 0;
    int reads = 0;
    EXPECT_EQ(ring.ReadFirst(matches, [&](const Counted& e) {
        ++reads;
        readValue = e.value;
    }),
              c.found);
    EXPECT_EQ(reads, c.found ? 1 : 0);
    if (c.found) {
        EXPECT_EQ(readValue, c.wanted);
    }
    // The head is read where it lies.
    const Counted* seen = nullptr;
    ASSERT_TRUE(ring.ReadFirst([](const Counted&) { return true; }, [&](const Counted& e) { seen = &e; }));
    EXPECT_EQ(seen, &ring.Front());

    EXPECT_EQ(ring.RemoveFirst(matches), c.found);
    EXPECT_EQ(Counted::copies, 0);
    std::vector<int> after;
    while (ring.Count() > 0) {
        after.push_back(ring.Front().value);
        ASSERT_TRUE(ring.Pop());
    }
    EXPECT_EQ(after, c.after);
    EXPECT_FALSE(ring.ReadFirst([](const Counted&) { return true; }, [](const Counted&) {}));
}

INSTANTIATE_TEST_SUITE_P(Table, SafeRingTest,
                         ::testing::Values(SafeCase{"TheHead", 3, true, {4, 5, 6}},
                                           SafeCase{"InTheMiddle", 5, true, {3, 4, 6}},
                                           SafeCase{"TheLast", 6, true, {3, 4, 5}},
                                           SafeCase{"OneThatWentIsNotThere", 2, false, {3, 4, 5, 6}}),
                         [](const ::testing::TestParamInfo<SafeCase>& info) { return std::string(info.param.name); });

} // namespace

} // namespace ring_queue_reuse_test
