// What a change of the correction option needs (q2::CorrectionNeeds), as a
// table: no change, panel and plug-in offsets both ways, a missing software
// template (and the prep Acq2 case that needs none), gain and defect moving
// to and from the panel, both bits of one group, and an impossible offset.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2CorrectionNeeds.h"

namespace q2 {

namespace {

// Checks, row by row, what CorrectionNeeds returns for a change from one set of correction options
// to another. An option set joins panel bits (HW) and software bits (SW) for offset, gain and
// defect. The result is a mask of things to do, 0 when there is nothing to do, or no value when
// the set is refused. Whether a template file exists is asked through a callback, so no files are
// needed on disk.
constexpr int32_t kHwPre = ids::Enm_CorrectOp_HW_PreOffset;
constexpr int32_t kHwPost = ids::Enm_CorrectOp_HW_PostOffset;
constexpr int32_t kHwGain = ids::Enm_CorrectOp_HW_Gain;
constexpr int32_t kHwDefect = ids::Enm_CorrectOp_HW_Defect;
constexpr int32_t kSwPre = ids::Enm_CorrectOp_SW_PreOffset;
constexpr int32_t kSwPost = ids::Enm_CorrectOp_SW_PostOffset;
constexpr int32_t kSwGain = ids::Enm_CorrectOp_SW_Gain;
constexpr int32_t kSwDefect = ids::Enm_CorrectOp_SW_Defect;

// One change and its expected result. The options are joined bits with 0 for none, and the stream
// operator makes a failure print the row's name.
struct NeedsRow {
    const char* name;
    int32_t wanted;
    int32_t current;
    bool prepAcq2;
    bool filesExist;               ///< every software template file present
    std::optional<int32_t> needs;  ///< nothing: the option is refused
    friend std::ostream& operator<<(std::ostream& os, const NeedsRow& row) { return os << row.name; }
};

class CorrectionNeedsTest : public ::testing::TestWithParam<NeedsRow> {};

TEST_P(CorrectionNeedsTest, DecidesWhatTheChangeNeeds)
{
    const NeedsRow& row = GetParam();
    int32_t asked = 0;
    // Gives the same reply for whichever template is asked about, and counts the questions.
    const CorrectionChange change{row.wanted, row.current, row.prepAcq2, [&](int32_t) {
                                      ++asked;
                                      return row.filesExist;
                                  }};
    // An empty optional equals another empty one but not 0, so a refusal can't pass for a change
    // that needs nothing.
    EXPECT_EQ(CorrectionNeeds(change), row.needs);
    // An unchanged set must be settled before any file is looked for. The other rows leave the
    // number of questions open.
    if (row.wanted == row.current) {
        EXPECT_EQ(asked, 0);
    }
}

constexpr std::optional<int32_t> kRefused = std::nullopt;

// Two rows show how the needs add up. From kHwPre to kSwPre without a file, the panel has to drop
// its offset and the software lacks its template, so both marks are set. From nothing to kSwPost
// without a file the result is 0, because the post offset needs no template. The row names become
// test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, CorrectionNeedsTest,
    ::testing::Values(
        NeedsRow{"Unchanged", kHwPre | kHwGain, kHwPre | kHwGain, false, false, 0},
        NeedsRow{"NothingToNothing", 0, 0, false, false, 0},
        NeedsRow{"PanelOffsetOn", kHwPre, 0, false, true, kNeedPanelSwitch},
        NeedsRow{"PanelPostToPre", kHwPre, kHwPost, false, true, kNeedPanelSwitch},
        NeedsRow{"PanelOffsetOff", 0, kHwPost, false, true, kNeedPanelSwitch},
        NeedsRow{"SoftwarePostFromPanel", kSwPost, kHwPre, false, false, kNeedPanelSwitch},
        NeedsRow{"SoftwarePostFromNothing", kSwPost, 0, false, false, 0},
        NeedsRow{"SoftwarePreWithFile", kSwPre, 0, false, true, 0},
        NeedsRow{"SoftwarePreWithoutFile", kSwPre, 0, false, false, kNeedSwTemplate},
        NeedsRow{"SoftwarePrePrepAcq2NeedsNoFile", kSwPre, 0, true, false, 0},
        NeedsRow{"SoftwarePreFromPanelWithoutFile", kSwPre, kHwPre, false, false, kNeedPanelSwitch | kNeedSwTemplate},
        NeedsRow{"BothOffsetsRefused", kHwPre | kSwPre, 0, false, true, kRefused},
        NeedsRow{"PanelGainOn", kHwPre | kHwGain, kHwPre, false, true, kNeedPanelSwitch},
        NeedsRow{"PanelGainOff", kHwPre, kHwPre | kHwGain, false, true, kNeedPanelSwitch},
        NeedsRow{"SoftwareGainWithoutFile", kSwPost | kSwGain, kSwPost, false, false, kNeedSwTemplate},
        NeedsRow{"GainFromPanelToSoftware", kSwPost | kSwGain, kSwPost | kHwGain, false, true, kNeedPanelSwitch},
        NeedsRow{"BothGainsRefused", kHwPre | kHwGain | kSwGain, kHwPre, false, true, kRefused},
        NeedsRow{"PanelDefectOn", kHwPre | kHwGain | kHwDefect, kHwPre | kHwGain, false, true, kNeedPanelSwitch},
        NeedsRow{"SoftwareDefectWithoutFile", kSwPost | kSwDefect, kSwPost, false, false, kNeedSwTemplate},
        NeedsRow{"BothDefectsRefused", kHwPre | kHwDefect | kSwDefect, kHwPre, false, true, kRefused}),
    [](const ::testing::TestParamInfo<NeedsRow>& row) { return std::string(row.param.name); });

// The template mark has to be recognised beside the panel switch, and the panel switch alone must
// not be taken for it.
TEST(CorrectionNeedsTest, MissingTemplateIsTheWholeTemplateMark)
{
    EXPECT_TRUE(SwTemplateMissing(kNeedSwTemplate));
    EXPECT_TRUE(SwTemplateMissing(kNeedSwTemplate | kNeedPanelSwitch));
    EXPECT_FALSE(SwTemplateMissing(kNeedPanelSwitch));
    EXPECT_FALSE(SwTemplateMissing(0));
}

} // namespace

} // namespace q2
