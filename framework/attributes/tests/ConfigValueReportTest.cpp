// The notes of a "config.ini" value that is not one of its item's type: a
// whole number or decimal, blanks around it allowed, within its type's range.
#include "framework/attributes/ConfigValueReport.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "framework/attributes/DecimalText.h"

namespace {

struct TypeNoteCase {
    const char* raw;
    const char* intNote;     ///< "" when the text is a whole 32-bit integer
    const char* floatNote;   ///< "" when it is a whole decimal within float32
    const char* doubleNote;  ///< "" when it is a whole decimal
    friend void PrintTo(const TypeNoteCase& c, std::ostream* os) { *os << "'" << c.raw << "'"; }
};

const TypeNoteCase kTypeNoteCases[] = {
    {"4001", "", "", ""},
    {" -12\t", "", "", ""},
    {"+7", "", "", ""},
    {"2147483647", "", "", ""},
    {"-2147483648", "", "", ""},
    {"2147483648", "is not a 32-bit integer (read as 2147483647)", "", ""},
    {"4001x", "is not a 32-bit integer (read as 4001)", "is not a decimal number (read as 4001)",
     "is not a decimal number (read as 4001)"},
    {"", "is not a 32-bit integer (read as 0)", "is not a decimal number (read as 0)",
     "is not a decimal number (read as 0)"},
    {"0.5", "is not a 32-bit integer (read as 0)", "", ""},
    {"1e39", "is not a 32-bit integer (read as 1)", "is beyond the float range (read as inf)", ""},
    {"nan", "is not a 32-bit integer (read as 0)", "is not a decimal number (read as 0)",
     "is not a decimal number (read as 0)"},
};

class ConfigTypeNoteTest : public ::testing::TestWithParam<TypeNoteCase> {};

TEST_P(ConfigTypeNoteTest, SaysWhatTheFileRulesReadWhenTheTextIsNotOfTheType)
{
    const TypeNoteCase& c = GetParam();
    EXPECT_EQ(IntTypeNote(c.raw, LeadingInt32(c.raw)), c.intNote);
    EXPECT_EQ(DecimalTypeNote(c.raw, LeadingDouble(c.raw), true), c.floatNote);
    EXPECT_EQ(DecimalTypeNote(c.raw, LeadingDouble(c.raw), false), c.doubleNote);
}

INSTANTIATE_TEST_SUITE_P(Texts, ConfigTypeNoteTest, ::testing::ValuesIn(kTypeNoteCases));

} // namespace
