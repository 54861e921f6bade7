// What the simulated Corvo panel's model answers to the reset (the answer,
// then the restarted panel's notice after the set time, or never) and to a
// template switch that turns a correction off and on again, as the
// template list then shows it.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/corvomodel/SimCorvoModel.h"

namespace simcorvo {

namespace resetmodel {

using Bytes = std::vector<uint8_t>;

struct NoticeCase {
    int32_t afterMs;
    bool notice;
};

class SimCorvoResetModelTest : public ::testing::TestWithParam<NoticeCase> {
protected:
    SimCorvoModel model;
};

TEST_P(SimCorvoResetModelTest, ResetIsAnsweredAndTheNoticeFollowsAfterTheSetTimeOrNever)
{
    model.readings.startUpPushAfterMs = GetParam().afterMs;
    const SimCorvoReply reply = AnswerRequest(model, kCmdReset, {});
    EXPECT_TRUE(reply.answered);
    EXPECT_EQ(reply.result, kResultOk);
    EXPECT_TRUE(reply.payload.empty());
    if (!GetParam().notice) {
        EXPECT_TRUE(reply.followUps.empty());
        return;
    }
    ASSERT_EQ(reply.followUps.size(), 1u);
    const SimCorvoReply::FollowUp& notice = reply.followUps[0];
    EXPECT_TRUE(notice.push);
    EXPECT_EQ(notice.command, kNoticeFinished);
    EXPECT_EQ(notice.payload, Bytes{kCmdReset});
    EXPECT_EQ(notice.afterMs, static_cast<uint32_t>(GetParam().afterMs));
}

INSTANTIATE_TEST_SUITE_P(Times, SimCorvoResetModelTest,
                         ::testing::Values(NoticeCase{0, true}, NoticeCase{1500, true}, NoticeCase{-1, false}));

// A panel whose restart time no one set is back within seconds, as a real
// one is: a driver's reset ends on its notice, not on its reset time.
TEST(SimCorvoResetDefaultTest, AFreshPanelSendsItsNoticeWithinSeconds)
{
    SimCorvoModel model;
    const SimCorvoReply reply = AnswerRequest(model, kCmdReset, {});
    ASSERT_EQ(reply.followUps.size(), 1u);
    EXPECT_EQ(reply.followUps[0].command, kNoticeFinished);
    EXPECT_GT(reply.followUps[0].afterMs, 0u);
    EXPECT_LE(reply.followUps[0].afterMs, 5000u);
}

TEST(SimCorvoSwitchModelTest, TurningACorrectionOffAndOnShowsInItsList)
{
    SimCorvoModel model;
    // The list's head (the files' entries follow it).
    const auto head = [&](uint8_t kind) {
        const Bytes list = AnswerRequest(model, kCmdManageFile, {1, kind, 0}).payload;
        return Bytes(list.begin(), list.begin() + std::min<size_t>(list.size(), 5));
    };
    model.readings.defect.enable = 1;
    model.readings.defect.validIndex = 2;
    model.readings.defect.fileCount = 3;
    EXPECT_EQ(AnswerRequest(model, kCmdManageFile, {4, 4, 0}).payload, (Bytes{4, 4, kResultOk, 2}));
    EXPECT_EQ(head(4), (Bytes{1, 4, 0, 2, 3}));
    EXPECT_EQ(AnswerRequest(model, kCmdManageFile, {4, 4, 1}).payload, (Bytes{4, 4, kResultOk, 2}));
    EXPECT_EQ(head(4), (Bytes{1, 4, 1, 2, 3}));
    // The gain's files are apart.
    EXPECT_EQ(head(2), (Bytes{1, 2, 0, 0, 2}));
}

} // namespace resetmodel

} // namespace simcorvo
