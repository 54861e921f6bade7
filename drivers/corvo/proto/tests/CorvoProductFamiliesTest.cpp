// The Corvo product families as the driver decided them when the numbers
// stood where it decides: each row is a list as the code wrote it, so a
// product moved into or out of a family, or a family that answers for a
// product it does not list, fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "drivers/corvo/proto/CorvoConfigCodec.h"
#include "drivers/corvo/proto/CorvoProductFamilies.h"

namespace corvo {

namespace {

struct FamilyCase {
    CorvoFamily family;
    std::vector<int32_t> members;
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << FamilyName(c.family); }

const FamilyCase kCases[] = {
    {CorvoFamily::kVtFormula965, {41, 45, 51, 52, 60}},
    {CorvoFamily::kHumidityInHundredths, {41, 45, 51, 52, 60}},
    {CorvoFamily::kPreviewEighth, {45, 51}},
    {CorvoFamily::kPreviewFull, {52}},
    {CorvoFamily::kInnerTriggerAcq2, {51, 52}},
    {CorvoFamily::kExposureWindowDelay, {51, 52}},
    {CorvoFamily::kLongBusyPeriod, {51, 52}},
    {CorvoFamily::kLongPanelTemplate, {51, 52}},
    {CorvoFamily::kSelfCaptureSwitch, {45, 41, 60}},
    {CorvoFamily::kSyncStartInAcq2, {45, 41, 60}},
    {CorvoFamily::kSyncCancelInAcq2, {45, 41}},
    {CorvoFamily::kNoSyncOutsideAcq2, {45}},
    {CorvoFamily::kAcq2PrepCapExpected, {45}},
    {CorvoFamily::kFiveExposureWindows, {51, 52}},
    {CorvoFamily::kWholeSecondWindows, {60}},
    {CorvoFamily::kOffsetBaseFromIni, {45}},
};

class CorvoProductFamilyTest : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(CorvoProductFamilyTest, HoldsExactlyItsProducts)
{
    const FamilyCase& c = GetParam();
    const std::set<int32_t> expected(c.members.begin(), c.members.end());
    const std::span<const int32_t> members = FamilyMembers(c.family);
    EXPECT_EQ(std::set<int32_t>(members.begin(), members.end()), expected);
    EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));
    // Product numbers are 16-bit on the panel; none outside the list belongs.
    for (int32_t product = -1; product <= 0x10000; ++product)
        ASSERT_EQ(InFamily(c.family, product), expected.count(product) == 1) << product;
}

INSTANTIATE_TEST_SUITE_P(Table, CorvoProductFamilyTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) {
                             return std::string(FamilyName(info.param.family));
                         });

TEST(CorvoProductFamilies, EveryFamilyHasItsCase)
{
    std::set<CorvoFamily> covered;
    for (const FamilyCase& c : kCases) covered.insert(c.family);
    EXPECT_EQ(covered.size(), kCorvoFamilyCount);
}

TEST(CorvoProductFamilies, TheCodecTakesItsVtFormulaFromTheTable)
{
    for (int32_t product = 0; product <= 0xFFFF; ++product)
        ASSERT_EQ(HasVtFormula965(product), InFamily(CorvoFamily::kVtFormula965, product)) << product;
}

} // namespace

} // namespace corvo
