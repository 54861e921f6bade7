// The host's texts: the block's name from the work directory, and the
// detector ID from the command line.
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "framework/util/PathText.h"
#include "host/CommandLine.h"
#include "host/MappingName.h"

namespace {

// Runs two pure text conversions over tables of cases. MakeMappingName gets a work directory that
// EnsureTrailingSlash has normalised and must return a name free of separators and colons.
// ParseDetectorId must accept a text only as a whole and leave its output alone when it refuses.
// The two halves share no state.
struct NameCase {
    const char* workDir;
    const char* name;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.workDir << '"'; }

class MappingNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(MappingNameTest, ReplacesEverySeparatorAndColonOfTheNormalisedDirectory)
{
    // Normalising first makes "/tmp/wd" and "/tmp/wd/" yield the same name, "_tmp_wd_".
    EXPECT_EQ(MakeMappingName(EnsureTrailingSlash(GetParam().workDir)), GetParam().name);
}

// Each replaced character gives its own underscore, so "C:/" becomes "C__". The empty directory
// gets no slash and stays empty.
INSTANTIATE_TEST_SUITE_P(WorkDirs, MappingNameTest,
                         ::testing::Values(NameCase{"/tmp/wd", "_tmp_wd_"}, NameCase{"/tmp/wd/", "_tmp_wd_"},
                                           NameCase{"C:/Det/", "C__Det_"}, NameCase{"D:\\Det\\A", "D__Det_A_"},
                                           NameCase{"D:\\Det\\A\\", "D__Det_A_"}, NameCase{"wd", "wd_"},
                                           NameCase{"", ""}));

struct IdCase {
    const char* text;
    bool valid;
    int32_t id; ///< when valid
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class DetectorIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(DetectorIdTest, IsAWholeDecimalInt32)
{
    // A value that no case expects, so a write on refusal is noticed.
    int32_t id = 12345;
    EXPECT_EQ(ParseDetectorId(GetParam().text, id), GetParam().valid);
    EXPECT_EQ(id, GetParam().valid ? GetParam().id : 12345);
}

// Both int32 limits are accepted and 2147483648, one above, is refused. Leading blanks and
// trailing letters fail too.
INSTANTIATE_TEST_SUITE_P(Texts, DetectorIdTest,
                         ::testing::Values(IdCase{"7", true, 7}, IdCase{"+5", true, 5}, IdCase{"-3", true, -3},
                                           IdCase{"0", true, 0}, IdCase{"2147483647", true, 2147483647},
                                           IdCase{"-2147483648", true, INT32_MIN}, IdCase{"42abc", false, 0},
                                           IdCase{"  -3", false, 0}, IdCase{"abc", false, 0}, IdCase{"", false, 0},
                                           IdCase{"-", false, 0}, IdCase{"99999999999", false, 0},
                                           IdCase{"-99999999999", false, 0}, IdCase{"2147483648", false, 0},
                                           IdCase{"0x10", false, 0}));

} // namespace
