// DoAbort by the machine's state and the running acquisition's type, and
// with an offset run under way (accepted by the gate).
#include <gtest/gtest.h>

#include <string>

#include "drivers/q1/tests/Q1DetectorFixture.h"

namespace q1 {

namespace {

using namespace q1test;

struct AbortCase {
    int32_t state;
    int32_t type;
    int32_t result;
    std::vector<Posted> posts;
    /// Cmd_OffsetGeneration was accepted: its run is under way.
    bool offsetRun = false;
};

std::ostream& operator<<(std::ostream& out, const AbortCase& c)
{
    return out << "state " << c.state << " type " << c.type;
}

class Q1AbortTest : public Q1DetectorTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(Q1AbortTest, PostsByStateAndType)
{
    const AbortCase& c = GetParam();
    Create();
    Park(ids::Enm_State_Busy, c.state);
    m_detector->SetAcquisition(c.type, c.type);
    if (c.offsetRun) m_detector->Flows().Templates().BeginOffsetRun();
    EXPECT_EQ(static_cast<IDetector*>(m_detector)->Abort(), c.result);
    EXPECT_EQ(Posts(), c.posts);
}

INSTANTIATE_TEST_SUITE_P(
    States, Q1AbortTest,
    ::testing::Values(AbortCase{23, 1, 1, {}}, AbortCase{24, 2, 1, {}}, AbortCase{23, 4, 1, {{48, 0, 0}}},
                      AbortCase{24, 7, 1, {{48, 0, 0}}}, AbortCase{23, 10, 1, {{60, 0, 0}}, true},
                      AbortCase{24, 11, 1, {{60, 0, 0}}}, AbortCase{23, 14, 1, {{60, 0, 0}}},
                      AbortCase{23, 15, 1, {}}, AbortCase{23, 16, 1, {{60, 0, 0}}, true},
                      // The run accepted, its first dark frame not yet started.
                      AbortCase{2, 1, 1, {{60, 0, 0}}, true},
                      // A dark frame's type with no run under way: it has ended.
                      AbortCase{24, 10, 0, {}},
                      AbortCase{24, 21, 1, {{60, 0, 0}}}, AbortCase{23, 22, 1, {}},
                      AbortCase{27, 0, 1, {{60, 0, 0}}}, AbortCase{28, 7, 1, {{60, 0, 0}}},
                      AbortCase{17, 7, 7, {}}, AbortCase{2, 7, 0, {}}, AbortCase{6, 4, 0, {}},
                      AbortCase{16, 4, 0, {}}));

} // namespace

} // namespace q1
