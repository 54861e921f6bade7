// detctl's acquisition waits out a detector that is not ready yet, and only
// that: other refusals and a detector that never gets ready end it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fpd/FpdResult.h"
#include "tools/detctl/RetryWhileNotReady.h"

namespace {

struct RetryCase {
    const char* name;
    std::vector<int32_t> answers; ///< the last one repeats
    uint32_t timeoutMs;
    int32_t result;
    size_t calls; ///< 0: more than one, not counted exactly
};

class RetryWhileNotReadyTest : public testing::TestWithParam<RetryCase> {};

TEST_P(RetryWhileNotReadyTest, EndsOnTheFirstAnswerThatIsNotAStateError)
{
    const RetryCase& c = GetParam();
    size_t calls = 0;
    const int32_t r = RetryWhileNotReady(
        [&] { return c.answers[std::min(calls++, c.answers.size() - 1)]; }, c.timeoutMs, 1);
    EXPECT_EQ(r, c.result);
    if (c.calls != 0) {
        EXPECT_EQ(calls, c.calls);
    }
    else EXPECT_GT(calls, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RetryWhileNotReadyTest,
    testing::Values(RetryCase{"TakenAtOnce", {fpd::kPending}, 10000, fpd::kPending, 1},
                    RetryCase{"TakenOnceReady", {fpd::kStateError, fpd::kStateError, fpd::kOk}, 10000, fpd::kOk, 3},
                    RetryCase{"OtherRefusalEndsAtOnce", {fpd::kStateError, fpd::kInvalidParamValue}, 10000,
                              fpd::kInvalidParamValue, 2},
                    RetryCase{"NeverReady", {fpd::kStateError}, 30, fpd::kStateError, 0}),
    [](const testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

// A detector that will not get ready by waiting (not connected, or the run
// was interrupted) ends the retries after its first state error.
TEST(RetryWhileNotReadyStopTest, NoRetryWhenWaitingWillNotHelp)
{
    size_t calls = 0;
    size_t asked = 0;
    const int32_t r = RetryWhileNotReady([&] { ++calls; return fpd::kStateError; }, 600000, 1,
                                         [&] { ++asked; return false; });
    EXPECT_EQ(r, fpd::kStateError);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(asked, 1u);
    // Not asked when the answer is no state error.
    EXPECT_EQ(RetryWhileNotReady([] { return fpd::kOk; }, 600000, 1, [&] { ++asked; return false; }), fpd::kOk);
    EXPECT_EQ(asked, 1u);
}

} // namespace
