// The product families as the driver decided them when the numbers stood
// where it decides: each row is a list as the code wrote it, so a product
// moved into or out of a family, or a family that answers for a product it
// does not list, fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "drivers/q2/proto/Q2ProductFamilies.h"

namespace q2 {

namespace {

struct FamilyCase {
    Q2Family family;
    std::vector<int32_t> members;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of FamilyCase. Failures then name the family instead of dumping the bytes of the struct.
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << FamilyName(c.family); }

// The order inside a row is free because the test compares sets: {60, 88, 85} means the same as
// {60, 85, 88}. Families with equal lists still need a row each, since EveryFamilyHasItsCase
// counts distinct families.
const FamilyCase kCases[] = {
    {Q2Family::kPlainShockLog, {32, 37, 59, 62}},
    {Q2Family::kHumidityFromSensorCounts, {32, 37, 59, 62}},
    {Q2Family::kHighVtFormula, {32, 37, 59, 62}},
    {Q2Family::kSerialLengthUnchecked, {32, 37, 39, 45, 59, 62}},
    {Q2Family::kPreviewQuarter, {41, 42, 53, 85, 92, 119, 123, 166, 167}},
    {Q2Family::kPreviewEighth, {45, 51, 52}},
    {Q2Family::kFreshImagesOnReconnect, {60, 88, 91}},
    {Q2Family::kContinuousExposure, {61, 123, 166, 167}},
    {Q2Family::kLongSoftExposure, {61, 123, 166, 167}},
    {Q2Family::kTemplatesPerExposureMode, {61, 98, 123, 166, 167}},
    {Q2Family::kSingleAcqEndMark, {42, 53}},
    {Q2Family::kExposureDelayFromRom, {51, 52}},
    {Q2Family::kAcq2InInnerClear, {51, 52}},
    {Q2Family::kSelfCaptureSwitch, {45, 60}},
    {Q2Family::kOutExposureControl, {45}},
    {Q2Family::kSyncbox, {60}},
    {Q2Family::kAcq2PrepCapExpected, {45}},
    {Q2Family::kAecPreExposure, {32, 37, 59, 62, 92, 119}},
    {Q2Family::kFreeSyncBusyQuery, {42, 51, 52, 53, 93, 101}},
    {Q2Family::kNoFreeSyncBusyQuery, {41, 85, 92, 119}},
    {Q2Family::kFreeSyncSwPreOffsetAllowed, {72}},
    {Q2Family::kFreeSyncOffset, {41, 85, 92, 93, 101, 119}},
    {Q2Family::kNoFreeSyncOffset, {42, 53, 123, 166, 167}},
    {Q2Family::kSoftOffsetUnlessHwPostOffset, {42, 53}},
    {Q2Family::kSoftOffsetInSoftTrigger, {123, 166, 167}},
    {Q2Family::kOffsetTemplateSoftInSoftTrigger, {42, 53}},
    {Q2Family::kNoPrepAcq2Offset, {41, 42, 53, 85, 92, 93, 101, 119}},
    {Q2Family::kOffsetBaseFromIni, {45}},
    {Q2Family::kThreeDelaySteps, {41, 93, 101}},
    {Q2Family::kFiveDelaySteps, {51, 52}},
    {Q2Family::kNoPrepTrigger, {60, 88, 85}},
    {Q2Family::kCycleAcqInUserConfig, {92, 119, 42, 53, 123, 166, 167}},
    {Q2Family::kCycleAcqInFactoryConfig, {42, 53, 85, 92, 119, 123, 166, 167}},
    {Q2Family::kStitching, {85, 92, 42, 53}},
    {Q2Family::kStitchingNeedsPostOffset, {85, 92}},
    {Q2Family::kStitchingOffsetFromOption, {42, 53}},
    {Q2Family::kTransferVariant, {42, 53, 61, 85, 92, 119, 123, 166, 167}},
};

class Q2ProductFamilyTest : public ::testing::TestWithParam<FamilyCase> {};

// Checks both ways of asking, the list from FamilyMembers and the yes or no from InFamily. The
// loop runs from -1 to 65536, one value beyond each end of the 16-bit range, and ASSERT_EQ ends it
// at the first wrong product, which it prints.
TEST_P(Q2ProductFamilyTest, HoldsExactlyItsProducts)
{
    const FamilyCase& c = GetParam();
    const std::set<int32_t> expected(c.members.begin(), c.members.end());
    const std::span<const int32_t> members = FamilyMembers(c.family);
    EXPECT_EQ(std::set<int32_t>(members.begin(), members.end()), expected);
    // The family's own list must be ascending, which the comparison above cannot show because a
    // set sorts whatever it is given.
    EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));
    // Product numbers are 16-bit on the panel; none outside the list belongs.
    for (int32_t product = -1; product <= 0x10000; ++product)
        ASSERT_EQ(InFamily(c.family, product), expected.count(product) == 1) << product;
}

INSTANTIATE_TEST_SUITE_P(Table, Q2ProductFamilyTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) {
                             // The family name becomes part of the test name, so GoogleTest needs
                             // it to be unique and made of letters, digits or underscores.
                             return std::string(FamilyName(info.param.family));
                         });

TEST(Q2ProductFamilies, EveryFamilyHasItsCase)
{
    // A set counts a repeated family once, so a second row for one family cannot hide the absence
    // of another.
    std::set<Q2Family> covered;
    for (const FamilyCase& c : kCases) covered.insert(c.family);
    EXPECT_EQ(covered.size(), kQ2FamilyCount);
}

} // namespace

} // namespace q2
