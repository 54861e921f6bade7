// The value check of client writes and command parameters, against the real
// enumeration catalogue.
#include "detector/ValueCheck.h"
#include "fpd/FpdResult.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "catalogue/FpdEnumManager.h"
#include "detector/tests/SharedDetectorFixture.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrTypes.h"
#include "framework/attributes/AttrValue.h"

namespace {

// One row of the table: the arguments of a single CheckValue call and the code it must return. The
// rows use aggregate initialisation, so the order of the fields matters.
struct CheckCase {
    const char* name;
    FpdAttrValue value;
    int32_t editorKind;
    // What the bounds measure depends on the value: an int or a float is compared itself, a text
    // by its length, so "abcd" fails a maximum of 3.
    float minimum;
    float maximum;
    // Empty means that no enumeration applies. A name that is given restricts int values even
    // under an edit box.
    const char* enumName;
    // 0 where the value is accepted, 20 where it is refused.
    int32_t expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in a failure instead
// of the bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// A value whose type tag is overwritten after it was built as an int. Its 5 lies above the maximum
// of 1 in the row that uses it, so acceptance there shows that the range is not applied to such a
// type.
FpdAttrValue OtherType()
{
    FpdAttrValue value = MakeIntValue(5);
    value.type = 7;
    return value;
}

// Int bounds are rounded half away from zero before the comparison: 0.5 becomes 1 and refuses 0,
// 2.5 becomes 3 and admits 3, -2.5 becomes -3 and admits -3. Float bounds stay as they are, so
// 2.45 fails against 2.4. A list value must pass both tests: 4 is an item of Enm_LogLevel but
// fails a maximum of 3, while 5 lies within 0 to 10 but is no item. A path keeps its own limit of
// 260 bytes even where the maximum is 500.
const CheckCase kCases[] = {
    {"NoEditorAcceptsAnyInt", MakeIntValue(-99999), AttrEditor_None, 0, 1, "", 0},
    {"EditIntAtMaximum", MakeIntValue(10), AttrEditor_Edit, 0, 10, "", 0},
    {"EditIntAboveMaximum", MakeIntValue(11), AttrEditor_Edit, 0, 10, "", 20},
    {"EditIntBelowRoundedMinimum", MakeIntValue(0), AttrEditor_Edit, 0.5f, 10, "", 20},
    {"EditIntAtMaximumRoundedUp", MakeIntValue(3), AttrEditor_Edit, 0, 2.5f, "", 0},
    {"EditIntAtNegativeMinimumRoundedAway", MakeIntValue(-3), AttrEditor_Edit, -2.5f, 0, "", 0},
    {"EditFloatComparedUnrounded", MakeFloatValue(2.45f), AttrEditor_Edit, 0, 2.4f, "", 20},
    {"EditFloatInside", MakeFloatValue(2.35f), AttrEditor_Edit, 0, 2.4f, "", 0},
    {"EditTextLengthInside", MakeTextValue("abc"), AttrEditor_Edit, 1, 3, "", 0},
    {"EditTextTooLong", MakeTextValue("abcd"), AttrEditor_Edit, 1, 3, "", 20},
    {"EditTextTooShort", MakeTextValue(""), AttrEditor_Edit, 1, 3, "", 20},
    {"EditOtherTypeAccepted", OtherType(), AttrEditor_Edit, 0, 1, "", 0},
    {"ListItemOfEnumeration", MakeIntValue(3), AttrEditor_List, 0, 4, "Enm_LogLevel", 0},
    {"ListValueNoItemHas", MakeIntValue(5), AttrEditor_List, 0, 10, "Enm_LogLevel", 20},
    {"ListItemOutsideRange", MakeIntValue(4), AttrEditor_List, 0, 3, "Enm_LogLevel", 20},
    {"ListUnknownEnumeration", MakeIntValue(0), AttrEditor_List, 0, 4, "Enm_NoSuchThing", 20},
    {"ListWithoutEnumerationAcceptsAny", MakeIntValue(77), AttrEditor_List, 0, 4, "", 0},
    {"EnumerationNameOverridesEditBox", MakeIntValue(7), AttrEditor_Edit, 0, 10, "Enm_LogLevel", 20},
    {"EnumerationIgnoresFloat", MakeFloatValue(7.5f), AttrEditor_List, 0, 4, "Enm_LogLevel", 0},
    {"PathPlain", MakeTextValue("/data/templates/1"), AttrEditor_Path, 0, 260, "", 0},
    {"PathWithSemicolon", MakeTextValue("/data;x"), AttrEditor_Path, 0, 260, "", 20},
    {"PathOf260Bytes", MakeTextValue(std::string(260, 'a')), AttrEditor_Path, 0, 260, "", 0},
    {"PathOf261Bytes", MakeTextValue(std::string(261, 'a')), AttrEditor_Path, 0, 500, "", 20},
    {"PathIgnoresInt", MakeIntValue(-1), AttrEditor_Path, 0, 1, "", 0},
    {"IpAddressValid", MakeTextValue("192.168.8.100"), AttrEditor_IpAddr, 0, 256, "", 0},
    {"IpAddressPartAbove255", MakeTextValue("256.1.1.1"), AttrEditor_IpAddr, 0, 256, "", 20},
    {"IpAddressNotNumeric", MakeTextValue("panel.local"), AttrEditor_IpAddr, 0, 256, "", 20},
    {"IpAddressIgnoresInt", MakeIntValue(3), AttrEditor_IpAddr, 0, 1, "", 0},
    {"UnknownEditorAccepted", MakeTextValue("x;y"), 6, 5, 6, "", 0},
};

class ValueCheckTest : public ::testing::TestWithParam<CheckCase> {
protected:
    // Runs once before the first row; the rows then share the built catalogue, which they only
    // read.
    static void SetUpTestSuite() { s_enums.BuildTable(); }
    static inline CFpdEnumManager s_enums;
};

TEST_P(ValueCheckTest, GivesTheExpectedCode)
{
    const CheckCase& c = GetParam();
    EXPECT_EQ(CheckValue(&s_enums, c.value, c.editorKind, c.minimum, c.maximum, c.enumName), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Values, ValueCheckTest, ::testing::ValuesIn(kCases), CaseName<CheckCase>);

// A plain TEST does not derive from the fixture class of the same name, so s_enums is out of reach
// here and in the tests below.
TEST(ValueCheckTest, WithoutEnumerationCatalogueEveryItemIsRefused)
{
    // 1 lies inside 0 to 4, so the range cannot be the reason for the refusal.
    EXPECT_EQ(CheckValue(nullptr, MakeIntValue(1), AttrEditor_List, 0, 4, "Enm_LogLevel"), fpd::kInvalidParamValue);
}

// Checks that the editor kind, range and enumeration name are taken from the attribute, once for a
// list and once for an edit box; in both, the last accepted value is followed by the first refused
// one.
TEST(ValueCheckTest, AttributeCheckUsesItsEditorRangeAndEnumeration)
{
    CFpdEnumManager enums;
    enums.BuildTable();
    CAttr logLevel;
    logLevel.Init(7, AttrType_Config, AttrData_Enum, AttrAccess_Read, 0, 0, AttrEditor_List, 0, 4, 1, "System",
                  "Cfg_LogLevel", "", "", "", "Enm_LogLevel");
    EXPECT_EQ(CheckAttrValue(&enums, MakeIntValue(4), logLevel), 0);
    EXPECT_EQ(CheckAttrValue(&enums, MakeIntValue(5), logLevel), fpd::kInvalidParamValue);

    CAttr port;
    port.Init(102, AttrType_Config, AttrData_Int, AttrAccess_Write, 0, 0, AttrEditor_Edit, 0, 65535, 0,
              "Connection", "Cfg_HostPort", "", "", "", "");
    EXPECT_EQ(CheckAttrValue(&enums, MakeIntValue(65535), port), 0);
    EXPECT_EQ(CheckAttrValue(&enums, MakeIntValue(65536), port), fpd::kInvalidParamValue);
}

// A text longer than its attribute's maximum is refused whatever the editor
// kind, including those that check nothing else (none, serial number).
TEST(ValueCheckTest, TextLongerThanItsMaximumIsRefusedByEveryEditorKind)
{
    // The maximum of 256 is below the path editor's own limit of 260, so the refusal of 257 bytes
    // comes from the attribute's maximum for that kind too.
    for (const int32_t editor : {AttrEditor_None, AttrEditor_Edit, AttrEditor_Path, AttrEditor_Serial}) {
        CAttr serial;
        serial.Init(3, AttrType_Config, AttrData_String, AttrAccess_Write, 0, 0, editor, 0, 256, 0, "System",
                    "Cfg_SN", "", "", "", "");
        // No catalogue is needed, since the attribute names no enumeration.
        EXPECT_EQ(CheckAttrValue(nullptr, MakeTextValue(std::string(256, 'x')), serial), 0) << editor;
        EXPECT_EQ(CheckAttrValue(nullptr, MakeTextValue(std::string(257, 'x')), serial), fpd::kInvalidParamValue)
            << editor;
    }
}

} // namespace
