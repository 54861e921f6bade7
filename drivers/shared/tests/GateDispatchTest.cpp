// A command's way through the shared gate preamble: its answer and which of
// the gate's steps ran, in which order, for a missing row on either side of
// the admission, a refused command, a refusal after the admission, a row
// without handling, a task row and a row of the gate's own handling; and the
// states a row lists besides Ready.
#include "drivers/shared/gate/GateDispatch.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

enum class Kind { kOwnHandling, kTask, kNotHandled };

struct Row {
    int32_t cmd;
    Kind kind;
    uint32_t message;
    bool admitted;
    bool refusedAfterAdmission;
};

/// A gate whose steps only write what ran.
struct TestGate {
    bool admitsMissing = false;
    std::string steps;

    int32_t Dispatch(const Row* row, drv::MissingRow missing)
    {
        return drv::DispatchGateRow(
            row, missing,
            [&](const Row* r) {
                steps += "admit ";
                return r != nullptr ? r->admitted : admitsMissing;
            },
            [&](uint32_t message) {
                steps += "task:" + std::to_string(message) + " ";
                return fpd::kPending;
            },
            [&] {
                steps += "handle ";
                return fpd::kOk;
            },
            [&](const Row* r) {
                steps += "check ";
                return r != nullptr && r->refusedAfterAdmission ? fpd::kImageChannelBreak : fpd::kOk;
            });
    }
};

constexpr Row kOwn{1, Kind::kOwnHandling, 0, true, false};
constexpr Row kTask{2, Kind::kTask, 42, true, false};
constexpr Row kNotHandled{3, Kind::kNotHandled, 0, true, false};
constexpr Row kRefused{4, Kind::kTask, 42, false, false};
constexpr Row kRefusedAfter{5, Kind::kNotHandled, 0, true, true};

struct DispatchCase {
    const char* name;
    const Row* row;
    drv::MissingRow missing;
    bool admitsMissing;
    int32_t answer;
    const char* steps;
};

constexpr auto kAfter = drv::MissingRow::kAfterAdmission;
constexpr auto kBefore = drv::MissingRow::kBeforeAdmission;

const DispatchCase kDispatchCases[] = {
    {"MissingRowRefusedFirst", nullptr, kAfter, false, fpd::kStateError, "admit "},
    {"MissingRowAdmittedThenNotFound", nullptr, kAfter, true, fpd::kNotFound, "admit check "},
    {"MissingRowNotFoundBeforeAdmission", nullptr, kBefore, false, fpd::kNotFound, ""},
    {"RowRefused", &kRefused, kAfter, true, fpd::kStateError, "admit "},
    {"RowRefusedNotFoundFirst", &kRefused, kBefore, true, fpd::kStateError, "admit "},
    {"RefusedAfterAdmissionBeforeNotHandled", &kRefusedAfter, kAfter, false, fpd::kImageChannelBreak, "admit check "},
    {"NotHandledRow", &kNotHandled, kAfter, false, fpd::kNotFound, "admit check "},
    {"TaskRowStartsItsMessage", &kTask, kBefore, false, fpd::kPending, "admit check task:42 "},
    {"OwnHandlingRow", &kOwn, kAfter, false, fpd::kOk, "admit check handle "},
};

class GateDispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(GateDispatchTest, AnswersAndRunsTheStepsInOrder)
{
    const DispatchCase& c = GetParam();
    TestGate gate;
    gate.admitsMissing = c.admitsMissing;
    EXPECT_EQ(gate.Dispatch(c.row, c.missing), c.answer);
    EXPECT_EQ(gate.steps, c.steps);
}

INSTANTIATE_TEST_SUITE_P(Cases, GateDispatchTest, ::testing::ValuesIn(kDispatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GateDispatchTest, WithoutACheckGoesFromAdmissionToTheRow)
{
    int admissions = 0;
    const int32_t answer = drv::DispatchGateRow(
        &kNotHandled, kAfter,
        [&](const Row*) {
            ++admissions;
            return true;
        },
        [](uint32_t) { return fpd::kPending; }, [] { return fpd::kOk; });
    EXPECT_EQ(answer, fpd::kNotFound);
    EXPECT_EQ(admissions, 1);
}

struct ListedCase {
    std::array<uint8_t, 4> alsoIn;
    int64_t state;
    bool admitted;
};

TEST(GateDispatchTest, AdmittedInTheListedStatesOnly)
{
    const ListedCase cases[] = {
        {{3, 9, 0, 0}, 9, true},   // listed
        {{3, 9, 0, 0}, 4, false},  // not listed
        {{0, 0, 7, 0}, 7, true},   // a 0 entry skipped, not the end
        {{3, 0, 0, 0}, 0, false},  // 0 is never listed
        {{3, 9, 0, 0}, 259, false} // compared as the state is, not as its low byte
    };
    for (const ListedCase& c : cases)
        EXPECT_EQ(drv::AdmittedInListed(c.alsoIn, c.state), c.admitted) << "state " << c.state;
}

} // namespace
