// The panel's answer to the orphan-image check (0x69) as the packet dispatch
// hands it over: which event it posts, by the answer's two bytes, the
// acquisition mode and the offset procedure the configuration selects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ReceiveFixture.h"

namespace q2 {

namespace {

struct OrphanCase {
    const char* name;
    Bytes payload;
    int32_t modeKind;  ///< 0: the mode the detector starts with
    int32_t trigger;   ///< Attr_UROM_TriggerMode
    std::vector<Q2Post> posted;
};

class Q2OrphanAnswerTest : public Q2ReceiveTest, public ::testing::WithParamInterface<OrphanCase> {};

TEST_P(Q2OrphanAnswerTest, PostsTheDecision)
{
    const OrphanCase& c = GetParam();
    detector->WriteAttrInt(ids::Attr_UROM_TriggerMode, c.trigger);
    if (c.modeKind != 0) detector->Modes().Install(std::make_unique<fpdtest::FakeAcquireMode>(c.modeKind));
    Posted();
    Respond(0x69, 0x80, c.payload);
    EXPECT_EQ(Posted(), c.posted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Q2OrphanAnswerTest,
    ::testing::Values(OrphanCase{"NoImage", {0}, 0, 1, {{138}}},
                      OrphanCase{"StitchingImagesLeft", {1, 0x40}, 0, 1, {{204, 1}}},
                      OrphanCase{"StitchingBitWinsOverKind3", {3, 0x40}, 0, 1, {{204, 1}}},
                      OrphanCase{"StoredImage", {3, 0}, 0, 1, {{192}}},
                      OrphanCase{"LeftByANormalAcquisition", {1, 0}, 1, 1, {{139}}},
                      OrphanCase{"LeftInFreeSync", {1, 0}, 2, 1, {{139}}},
                      OrphanCase{"FreeSyncOffsetProcedure", {1, 0}, 1, 5, {{138}}},
                      OrphanCase{"LeftByATemplateRun", {1, 0}, 4, 1, {{138}}},
                      OrphanCase{"SecondByteMissing", {1}, 1, 1, {{139}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace q2
