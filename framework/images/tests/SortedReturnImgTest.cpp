// The sorted return policy: output in frame-number order, missing frames
// given up with a substitute once a later frame is the gap limit ahead, the
// results for late and repeated frames, and the frame numbers' wrap-around.
#include <cstdint>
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

class SortedReturnImgTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SortedReturnImgTest, DeliversInFrameOrder)
{
    const OrderCase& c = GetParam();
    FakeOutputSink sink;
    sink.reportedCapacity = c.capacity;
    SortedReturnImg policy(&sink);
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
    FakeOutputSink sink;
    sink.reportedCapacity = GetParam().capacity;
    SortedReturnImg policy(&sink);
    EXPECT_EQ(policy.GapLimit(), GetParam().gap) << "capacity " << GetParam().capacity;
}

INSTANTIATE_TEST_SUITE_P(Table, SortedGapLimitTest,
                         ::testing::Values(GapCase{10, 4}, GapCase{15, 4}, GapCase{16, 4}, GapCase{20, 5},
                                           GapCase{40, 10}));

TEST(SortedReturnImgResetTest, HeldFramesGoOutAndTheNextPushStartsANewOrder)
{
    FakeOutputSink sink;
    SortedReturnImg policy(&sink);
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
    FakeOutputSink sink;
    sink.Hold();
    SortedReturnImg policy(&sink);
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
    FakeOutputSink sink;
    ReturnImgHolder holder(&sink);
    EXPECT_EQ(holder.Select(kReturnImgSorted), 0);
    ASSERT_NE(holder.Current(), nullptr);
    EXPECT_EQ(holder.Current()->GetType(), kReturnImgSorted);
    iReturnImgType* sorted = holder.Current();
    holder.Select(kReturnImgInstance);
    holder.Select(kReturnImgSorted);
    EXPECT_EQ(holder.Current(), sorted) << "built once and kept";
}

} // namespace
