// The host's texts: the block's name from the work directory, and the
// detector ID from the command line.
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "framework/util/PathText.h"
#include "host/CommandLine.h"
#include "host/MappingName.h"

namespace {

struct NameCase {
    const char* workDir;
    const char* name;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.workDir << '"'; }

class MappingNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(MappingNameTest, ReplacesEverySeparatorAndColonOfTheNormalisedDirectory)
{
    EXPECT_EQ(MakeMappingName(EnsureTrailingSlash(GetParam().workDir)), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(WorkDirs, MappingNameTest,
                         ::testing::Values(NameCase{"/tmp/wd", "_tmp_wd_"}, NameCase{"/tmp/wd/", "_tmp_wd_"},
                                           NameCase{"C:/Det/", "C__Det_"}, NameCase{"D:\\Det\\A", "D__Det_A_"},
                                           NameCase{"D:\\Det\\A\\", "D__Det_A_"}, NameCase{"wd", "wd_"},
                                           NameCase{"", ""}));

struct IdCase {
    const char* text;
    int32_t id;
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class DetectorIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(DetectorIdTest, IsTheLeadingDecimalNumber)
{
    EXPECT_EQ(ParseDetectorId(GetParam().text), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Texts, DetectorIdTest,
                         ::testing::Values(IdCase{"7", 7}, IdCase{"42abc", 42}, IdCase{"  -3", -3}, IdCase{"+5", 5},
                                           IdCase{"abc", 0}, IdCase{"", 0}, IdCase{"-", 0},
                                           IdCase{"2147483647", 2147483647}, IdCase{"99999999999", 2147483647},
                                           IdCase{"-2147483648", INT32_MIN}, IdCase{"-99999999999", INT32_MIN},
                                           IdCase{"0x10", 0}));

} // namespace
