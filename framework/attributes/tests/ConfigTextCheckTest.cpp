/*
 * Builds an attribute and a value record from a table row, passes both to CheckConfigText and
 * compares the code it returns: 20 where a line break is refused, 0 where the text may pass. Rows
 * differ in the attribute's kind and data type, the record's own type tag and the bytes of the
 * text. A second test calls HoldsLineBreak directly on plain strings.
 */
#include "framework/attributes/ConfigTextCheck.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "framework/attributes/Attr.h"

namespace {

struct TextCase {
    const char* name;
    int32_t kind;
    int32_t dataType;
    int32_t recordType;
    // A std::string rather than a char pointer, so that a row can carry a zero byte and text after
    // it.
    std::string text;
    int32_t expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ConfigTextCheckTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ConfigTextCheckTest, RefusesLineBreaksInConfigurationTexts)
{
    const TextCase& c = GetParam();
    CAttr attr;
    attr.Init(3, c.kind, c.dataType, AttrAccess_Write, 0, 0, AttrEditor_None, 0, 256, 0, "System", "Cfg_SN", "SN",
              "SN", "", "");
    FpdAttrValue value{};
    value.type = c.recordType;
    // The record was zeroed, so a shorter text ends at a zero byte. The row of 511 letters and a
    // line feed copies 512 bytes, with its break at the very end.
    std::memcpy(value.text, c.text.data(), std::min(c.text.size(), sizeof value.text));
    EXPECT_EQ(CheckConfigText(value, attr), c.expected);
}

// The attribute's data type decides, not the record's tag: "a\nb" tagged Int still gives 20 for a
// String attribute.
const TextCase kCases[] = {
    {"PlainText", AttrType_Config, AttrData_String, FpdValueType_Text, "FennlinkCXP", 0},
    {"LineFeed", AttrType_Config, AttrData_String, FpdValueType_Text, "x\nCfg_ConnImp=evil", 20},
    {"CarriageReturn", AttrType_Config, AttrData_String, FpdValueType_Text, "x\rCfg_ConnImp=evil", 20},
    {"CrLfAtTheEnd", AttrType_Config, AttrData_String, FpdValueType_Text, "x\r\n", 20},
    {"EmptyText", AttrType_Config, AttrData_String, FpdValueType_Text, "", 0},
    {"RecordTypedIntIsStillReadAsText", AttrType_Config, AttrData_String, FpdValueType_Int, "a\nb", 20},
    {"LineFeedAfterTheZeroIsNotText", AttrType_Config, AttrData_String, FpdValueType_Text,
     std::string("ok\0\n", 4), 0},
    {"LineFeedInTheLastByteOfAFullField", AttrType_Config, AttrData_String, FpdValueType_Text,
     std::string(511, 'a') + "\n", 20},
    {"RuntimeAttributeIsNotWrittenToTheFile", AttrType_Runtime, AttrData_String, FpdValueType_Text, "a\nb", 0},
    {"NumericConfigurationItem", AttrType_Config, AttrData_Int, FpdValueType_Int, "a\nb", 0},
};

INSTANTIATE_TEST_SUITE_P(Values, ConfigTextCheckTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(HoldsLineBreakTest, FindsEitherCharacterAnywhere)
{
    EXPECT_FALSE(HoldsLineBreak("no break here"));
    EXPECT_TRUE(HoldsLineBreak("\nfirst"));
    EXPECT_TRUE(HoldsLineBreak("last\r"));
    EXPECT_FALSE(HoldsLineBreak(""));
}

} // namespace
