// The sorted return policy: output in frame-number order, missing frames
// given up with a substitute once a later frame is the gap limit ahead, the
// results for late and repeated frames, and the frame numbers' wrap-around.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/images/ReturnImgHolder.h"
#include "framework/images/SortedReturnImg.h"
#include "framework/images/tests/FakeOutputSink.h"

namespace {

/// The mark of a substitute: its pixels are all zero.
constexpr uint16_t kSubstitute = 0;

struct Push {
    uint32_t frame;
    uint16_t mark;
    int32_t result;
};

struct OrderCase {
    const char* name;
    int32_t capacity; ///< the output list's capacity as the policy sees it
    std::vector<Push> pushes;
    std::vector<uint16_t> delivered;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t kTop = 0xFFFFFFFFu;

const OrderCase kCases[] = {
    {"InOrder", 10, {{1, 1, 1}, {2, 2, 1}, {3, 3, 1}}, {1, 2, 3}},
    {"HeldUntilTheEarlierFrameComes", 10, {{1, 1, 1}, {3, 3, 1}, {4, 4, 1}, {2, 2, 1}}, {1, 2, 3, 4}},
    {"GivenUpOnceALaterFrameIsFourAhead", 10,
     {{1, 1, 1}, {3, 3, 1}, {4, 4, 1}, {5, 5, 1}, {6, 6, 1}},
     {1, kSubstitute, 3, 4, 5, 6}},
    {"TwoMissingFramesGivenUpInTurn", 10,
     {{1, 1, 1}, {4, 4, 1}, {5, 5, 1}, {6, 6, 1}, {7, 7, 1}},
     {1, kSubstitute, kSubstitute, 4, 5, 6, 7}},
    {"AGivenUpFrameArrivingLateGives2", 10,
     {{1, 1, 1}, {3, 3, 1}, {4, 4, 1}, {5, 5, 1}, {6, 6, 1}, {2, 2, 2}},
     {1, kSubstitute, 3, 4, 5, 6}},
    {"ADeliveredFrameAgainGives3", 10, {{1, 1, 1}, {2, 2, 1}, {1, 9, 3}}, {1, 2}},
    {"AHeldFrameAgainGives3", 10, {{1, 1, 1}, {3, 3, 1}, {3, 9, 3}, {2, 2, 1}}, {1, 2, 3}},
    {"TheFirstFrameStartsTheOrder", 10, {{40, 40, 1}, {41, 41, 1}, {39, 39, 3}}, {40, 41}},
    {"OrderGoesOnAcrossTheWrap", 10,
     {{kTop - 1, 1, 1}, {0, 3, 1}, {kTop, 2, 1}, {1, 4, 1}},
     {1, 2, 3, 4}},
    {"GivingUpAcrossTheWrap", 10,
     {{kTop, 1, 1}, {1, 3, 1}, {2, 4, 1}, {3, 5, 1}, {4, 6, 1}, {0, 2, 2}},
     {1, kSubstitute, 3, 4, 5, 6}},
    {"AQuarterOfALargeListIsTheGap", 20,
     {{1, 1, 1}, {3, 3, 1}, {4, 4, 1}, {5, 5, 1}, {6, 6, 1}, {7, 7, 1}},
     {1, kSubstitute, 3, 4, 5, 6, 7}},
};

/// A sink and the sorted policy over it, both on the heap. Each test's
/// mutexes are then its own for ThreadSanitizer, which ends the mutexes of
/// heap memory when it is freed. On the stack, the next test's objects take
/// the same addresses, and GCC's ThreadSanitizer, which never sees a
/// std::mutex end (its destructor does nothing), takes the new objects'
/// mutexes for the old ones: the lock order of one test's output list and
/// the next test's semaphore then reads as an inversion, though the two
/// tests' threads never shared a lock.
struct SortedOverSink {
    explicit SortedOverSink(int32_t reportedCapacity = 0)
    {
        sink->reportedCapacity = reportedCapacity;
        policy = std::make_unique<SortedReturnImg>(sink.get());
    }
    /// Declared first, so that it goes after the policy that feeds it.
    std::unique_ptr<FakeOutputSink> sink = std::make_unique<FakeOutputSink>();
    std::unique_ptr<SortedReturnImg> policy;
};

class SortedReturnImgTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SortedReturnImgTest, DeliversInFrameOrder)
{
    const OrderCase& c = GetParam();
    SortedOverSink run(c.capacity);
    FakeOutputSink& sink = *run.sink;
    SortedReturnImg& policy = *run.policy;
    EXPECT_EQ(policy.GetType(), kReturnImgSorted);
    for (size_t i = 0; i < c.pushes.size(); ++i) {
        const Push& p = c.pushes[i];
        EXPECT_EQ(policy.PushImage(FakeOutputSink::Marked(p.mark), p.frame), p.result) << "push " << i;
    }
    ASSERT_TRUE(sink.WaitDelivered(c.delivered.size()));
    EXPECT_EQ(sink.Delivered(), c.delivered);
}

INSTANTIATE_TEST_SUITE_P(Table, SortedReturnImgTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

struct GapCase {
    int32_t capacity;
    uint32_t gap;
};

class SortedGapLimitTest : public ::testing::TestWithParam<GapCase> {};

TEST_P(SortedGapLimitTest, FollowsTheOutputListsCapacity)
{
    SortedOverSink run(GetParam().capacity);
    EXPECT_EQ(run.policy->GapLimit(), GetParam().gap) << "capacity " << GetParam().capacity;
}

INSTANTIATE_TEST_SUITE_P(Table, SortedGapLimitTest,
                         ::testing::Values(GapCase{10, 4}, GapCase{15, 4}, GapCase{16, 4}, GapCase{20, 5},
                                           GapCase{40, 10}));

TEST(SortedReturnImgResetTest, HeldFramesGoOutAndTheNextPushStartsANewOrder)
{
    SortedOverSink run;
    FakeOutputSink& sink = *run.sink;
    SortedReturnImg& policy = *run.policy;
    ASSERT_EQ(policy.PushImage(FakeOutputSink::Marked(1), 1), kPushImageStored);
    ASSERT_EQ(policy.PushImage(FakeOutputSink::Marked(3), 3), kPushImageStored);
    ASSERT_TRUE(sink.WaitDelivered(1));
    EXPECT_EQ(policy.Reset(), 0);
    ASSERT_TRUE(sink.WaitDelivered(2));
    EXPECT_EQ(policy.PushImage(FakeOutputSink::Marked(10), 10), kPushImageStored);
    EXPECT_EQ(policy.PushImage(FakeOutputSink::Marked(11), 11), kPushImageStored);
    ASSERT_TRUE(sink.WaitDelivered(4));
    EXPECT_EQ(sink.Delivered(), (std::vector<uint16_t>{1, 3, 10, 11}));
}

TEST(SortedReturnImgResetTest, ASubstituteHasTheSizeAndKindOfTheNextFrame)
{
    SortedOverSink run;
    FakeOutputSink& sink = *run.sink;
    SortedReturnImg& policy = *run.policy;
    sink.Hold();
    const uint16_t pixels[6] = {5, 5, 5, 5, 5, 5};
    CFpdImage16 wide(3, 2, pixels);
    wide.SetKind(kImageKindPreview);
    ASSERT_EQ(policy.PushImage(FakeOutputSink::Marked(1), 1), kPushImageStored);
    for (uint32_t frame = 3; frame <= 6; ++frame) ASSERT_EQ(policy.PushImage(wide, frame), kPushImageStored);
    ASSERT_TRUE(sink.WaitEntered(1));
    // The list holds 1 (being delivered), the substitute, then 3 to 6.
    ASSERT_EQ(sink.Waiting(), 6u);
    sink.Release();
    ASSERT_TRUE(sink.WaitDelivered(6));
    EXPECT_EQ(sink.Delivered(), (std::vector<uint16_t>{1, kSubstitute, 5, 5, 5, 5}));
    const FakeOutputSink::Shape preview{3, 2, kImageKindPreview};
    EXPECT_EQ(sink.Shapes().at(1), preview);
}

TEST(SortedReturnImgHolderTest, TypeTwoSelectsTheSortedPolicy)
{
    // On the heap, as SortedOverSink says.
    const auto sink = std::make_unique<FakeOutputSink>();
    ReturnImgHolder holder(sink.get());
    EXPECT_EQ(holder.Select(kReturnImgSorted), 0);
    ASSERT_NE(holder.Current(), nullptr);
    EXPECT_EQ(holder.Current()->GetType(), kReturnImgSorted);
    iReturnImgType* sorted = holder.Current();
    holder.Select(kReturnImgInstance);
    holder.Select(kReturnImgSorted);
    EXPECT_EQ(holder.Current(), sorted) << "built once and kept";
}

} // namespace
