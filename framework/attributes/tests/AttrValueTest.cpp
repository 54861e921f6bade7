/*
 * Tests how an attribute's value travels in an FpdAttrValue record: GetValue writes a type and the
 * one field that belongs to it, and SetValue reads the field that the attribute's own data type
 * selects. Many checks start from a record filled with 0x5A, so a field that was left alone can be
 * told from one that was written. The 512-byte text field gets special care, because a long text
 * may fill it with no terminating zero and a cut must not split a UTF-8 character. The last tests
 * cover the helpers that read and write text fields and build ready-made records.
 */
#include "framework/attributes/AttrValue.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <memory>
#include <string>

#include "framework/attributes/Attr.h"

namespace {

// The fixed range 0 to 100 does not limit the value: the export table stores -12 and expects -12.
// The default still passes through Init, so an int type rounds it.
std::unique_ptr<CAttr> MakeValueAttr(int32_t dataType, double defaultValue = 0)
{
    auto attr = std::make_unique<CAttr>();
    attr->Init(55, AttrType_Runtime, dataType, AttrAccess_Write, 1, 1, 0, 0, 100, defaultValue, "Test", "Attr_Value",
               "Value", "", "", "");
    return attr;
}

/// A record whose every byte is 0x5A, so that untouched fields show.
FpdAttrValue Dirty()
{
    FpdAttrValue record;
    // Filling by bytes is valid only while the record is plain data; a member such as a
    // std::string would be destroyed by it.
    std::memset(&record, 0x5A, sizeof(record));
    return record;
}

// Checks exactly size bytes and does not stop at a zero, so it also sees what lies behind the end
// of a text. A size of 0 gives true.
bool AllBytesAre(const char* bytes, size_t size, char value)
{
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != value) return false;
    return true;
}

// ---- export ------------------------------------------------------------------

struct ExportCase {
    int32_t dataType;
    double stored;
    // The type expected in the record, which can differ from the attribute's own: an Enum leaves
    // as Int and a Double as Float.
    int32_t type;
    int32_t intValue;
    float floatValue;
};

void PrintTo(const ExportCase& c, std::ostream* os) { *os << "type " << c.dataType << " holding " << c.stored; }

class ExportTest : public ::testing::TestWithParam<ExportCase> {};

// Of intValue and floatValue in the row, only the one that matches the record's type is compared.
// The other field must still hold the bytes from Dirty, and so must the whole text.
TEST_P(ExportTest, WritesTheTypeAndOnlyTheFieldOfThatType)
{
    const ExportCase& c = GetParam();
    auto attr = MakeValueAttr(c.dataType, c.stored);
    FpdAttrValue record = Dirty();
    attr->GetValue(record);
    const FpdAttrValue dirty = Dirty();
    EXPECT_EQ(record.type, c.type);
    if (c.type == FpdValueType_Int) {
        EXPECT_EQ(record.intValue, c.intValue);
        // Compares bytes because the question is whether the memory was touched, not whether two
        // floats are equal.
        EXPECT_EQ(std::memcmp(&record.floatValue, &dirty.floatValue, sizeof(float)), 0);
    } else {
        EXPECT_EQ(record.floatValue, c.floatValue);
        EXPECT_EQ(record.intValue, dirty.intValue);
    }
    EXPECT_TRUE(AllBytesAre(record.text, sizeof(record.text), 0x5A)); // the text was left as it was
}

// The unknown type 9 exports as an int of 0 although its default was 4, since nothing was stored
// for it.
INSTANTIATE_TEST_SUITE_P(Table, ExportTest,
                         ::testing::Values(ExportCase{AttrData_Int, -12, FpdValueType_Int, -12, 0},
                                           ExportCase{AttrData_Enum, 3, FpdValueType_Int, 3, 0},
                                           ExportCase{AttrData_Float, 2.5, FpdValueType_Float, 0, 2.5f},
                                           // a double leaves with the precision of a float
                                           ExportCase{AttrData_Double, 1.0000000001, FpdValueType_Float, 0, 1.0f},
                                           ExportCase{AttrData_Double, 0.1, FpdValueType_Float, 0, 0.1f},
                                           ExportCase{9, 4, FpdValueType_Int, 0, 0}));

TEST(AttrValueTest, TextExportZeroFillsAfterTheTextAndLeavesTheNumbers)
{
    auto attr = MakeValueAttr(AttrData_String);
    attr->SetString("192.168.1.2");
    FpdAttrValue record = Dirty();
    attr->GetValue(record);
    EXPECT_EQ(record.type, FpdValueType_Text);
    EXPECT_STREQ(record.text, "192.168.1.2");
    // The text is 11 bytes long, so everything from byte 11 on must be zero. One terminating zero
    // would not do: the bytes after it would still hold 0x5A.
    EXPECT_TRUE(AllBytesAre(record.text + 11, sizeof(record.text) - 11, 0));
    EXPECT_EQ(record.intValue, Dirty().intValue);
}

struct LongTextCase {
    // Must not be empty, because PrintTo looks at its last byte.
    std::string text;
    size_t expectedLength;  // bytes of text in the field
    bool terminated;        // a zero follows inside the field
};

void PrintTo(const LongTextCase& c, std::ostream* os) {
    // A byte of 0x80 or more belongs to a multi-byte UTF-8 character. The cast matters where char
    // is signed: there 0xA9 is negative and the comparison would be false.
    const bool wide = static_cast<unsigned char>(c.text.back()) >= 0x80;
    *os << c.text.size() << " bytes" << (wide ? " ending in a 2-byte character" : "") << ", " << c.expectedLength << " kept";
}

class LongTextTest : public ::testing::TestWithParam<LongTextCase> {};

TEST_P(LongTextTest, TextOf512BytesOrMoreFillsTheWholeField)
{
    const LongTextCase& c = GetParam();
    auto attr = MakeValueAttr(AttrData_String);
    attr->SetString(c.text);
    FpdAttrValue record = Dirty();
    attr->GetValue(record);
    // Compared by length, since a full field has no zero at which a string comparison could stop.
    EXPECT_EQ(std::memcmp(record.text, c.text.data(), c.expectedLength), 0);
    if (c.terminated) {
        EXPECT_TRUE(AllBytesAre(record.text + c.expectedLength, sizeof(record.text) - c.expectedLength, 0));
    } else {
        // Without a zero inside the field the text has to fill it to the last byte, so a row
        // marked as not terminated must expect the full size.
        EXPECT_EQ(c.expectedLength, sizeof(record.text));
    }

    // Importing the record takes exactly what the field holds.
    auto other = MakeValueAttr(AttrData_String);
    // Sends the same record back in. The reader has to stop at the end of a full field, or it
    // would run into memory behind it; for 600 bytes of text the other attribute ends up with the
    // first 512.
    other->SetValue(record);
    EXPECT_EQ(other->GetString(), c.text.substr(0, c.expectedLength));
}

const std::string kE = "\xC3\xA9"; // a two-byte character

// 511 bytes is the longest text that still leaves room for a zero; from 512 on, the size of the
// field is the only end mark.
INSTANTIATE_TEST_SUITE_P(Table, LongTextTest,
                         ::testing::Values(LongTextCase{std::string(511, 'y'), 511, true},
                                           LongTextCase{std::string(512, 'x'), 512, false},
                                           LongTextCase{std::string(600, 'z'), 512, false},
                                           // 510 + 2 bytes fit exactly
                                           LongTextCase{std::string(510, 'a') + kE, 512, false},
                                           // 511 + 2 would split the character: it is left out whole
                                           LongTextCase{std::string(511, 'a') + kE, 511, true}));

TEST(AttrValueTest, TextThatIsNotUtf8LeavesEmpty)
{
    auto attr = MakeValueAttr(AttrData_String);
    // 0xFF never occurs in UTF-8. SetString takes the text anyway, but the export drops all of it
    // and not just the bad byte, while the record's type stays text.
    attr->SetString("bad \xFF text");
    FpdAttrValue record = Dirty();
    attr->GetValue(record);
    EXPECT_EQ(record.type, FpdValueType_Text);
    EXPECT_TRUE(AllBytesAre(record.text, sizeof(record.text), 0));
}

// ---- import ------------------------------------------------------------------

// A client's text that is not UTF-8 is taken with U+FFFD for each invalid
// byte: the value the driver then uses is the one the client reads back (and
// the one a save writes), not raw bytes that would read back empty.
TEST(AttrValueTest, ImportedTextThatIsNotUtf8ReadsBackAsTheDriverUsesIt)
{
    auto attr = MakeValueAttr(AttrData_String);
    attr->SetValue(MakeTextValue("bad \xFF text"));
    // EF BF BD is the UTF-8 form of U+FFFD, so the single bad byte has grown to three.
    EXPECT_EQ(attr->GetString(), "bad \xEF\xBF\xBD text");
    FpdAttrValue record = Dirty();
    attr->GetValue(record);
    // The stored text is valid UTF-8 now, so the export carries it instead of emptying the field
    // as in the test before.
    EXPECT_EQ(ReadTextField(record.text), attr->GetString());
}

TEST(AttrValueTest, ImportReadsTheFieldOfTheAttributesDataType)
{
    // The record's own type is not looked at: that check is the caller's.
    FpdAttrValue record = MakeIntValue(9);
    // The type says Int, yet all three fields hold a recognizable value, so each attribute below
    // shows which field it read. 0.5 is exact in a float, so the Double attribute can be compared
    // without a tolerance.
    record.floatValue = 0.5f;
    std::strcpy(record.text, "text");

    auto intAttr = MakeValueAttr(AttrData_Int);
    intAttr->SetValue(record);
    EXPECT_EQ(intAttr->GetInt(), 9);

    auto enumAttr = MakeValueAttr(AttrData_Enum);
    enumAttr->SetValue(record);
    EXPECT_EQ(enumAttr->GetInt(), 9);

    auto floatAttr = MakeValueAttr(AttrData_Float);
    floatAttr->SetValue(record);
    EXPECT_EQ(floatAttr->GetFloat(), 0.5f);

    auto doubleAttr = MakeValueAttr(AttrData_Double);
    doubleAttr->SetValue(record);
    EXPECT_EQ(doubleAttr->GetDouble(), 0.5);

    auto textAttr = MakeValueAttr(AttrData_String);
    textAttr->SetValue(record);
    EXPECT_EQ(textAttr->GetString(), "text");
}

TEST(AttrValueTest, ImportRunsTheChangeNotificationOnlyOnAChange)
{
    struct Counter {
        int calls = 0;
        static void OnChanged(CAttr*, void* user) { ++static_cast<Counter*>(user)->calls; }
    } counter;
    auto attr = MakeValueAttr(AttrData_Int, 4);
    attr->SetChangeCallback(&Counter::OnChanged, &counter);
    // Importing follows the same change rule as the setters: 4 onto 4 is silent and 4 to 5 is
    // reported once.
    attr->SetValue(MakeIntValue(4));
    EXPECT_EQ(counter.calls, 0);
    attr->SetValue(MakeIntValue(5));
    EXPECT_EQ(counter.calls, 1);
}

TEST(AttrValueTest, ExportThenImportRoundTripsEveryType)
{
    for (int32_t dataType : {AttrData_Int, AttrData_Float, AttrData_Double, AttrData_Enum}) {
        // The int types round 42.5 to 43 in Init, before the export. The value is exact as a
        // float, so the Double survives the trip through the record's float field; 0.1 would come
        // back as double(0.1f).
        auto source = MakeValueAttr(dataType, 42.5);
        auto target = MakeValueAttr(dataType, 0);
        FpdAttrValue record{};
        source->GetValue(record);
        target->SetValue(record);
        EXPECT_EQ(target->GetDouble(), source->GetDouble()) << dataType;
    }
    auto source = MakeValueAttr(AttrData_String);
    source->SetString("C:/cal/subset");
    auto target = MakeValueAttr(AttrData_String);
    FpdAttrValue record{};
    source->GetValue(record);
    target->SetValue(record);
    EXPECT_EQ(target->GetString(), "C:/cal/subset");
}

TEST(AttrValueTest, ExportAttrEntryCarriesTheIdAndTheValue)
{
    auto attr = MakeValueAttr(AttrData_Int, 17);
    FpdAttrEntry entry{};
    ExportAttrEntry(*attr, entry);
    // 55 is the ID that MakeValueAttr gives each attribute.
    EXPECT_EQ(entry.id, 55);
    EXPECT_EQ(entry.value.type, FpdValueType_Int);
    EXPECT_EQ(entry.value.intValue, 17);
}

// ---- text fields -------------------------------------------------------------

TEST(AttrValueTest, ReadTextFieldStopsAtTheZeroOrTheEndOfTheField)
{
    const char terminated[8] = {'a', 'b', 0, 'c', 'd', 'e', 'f', 'g'};
    // Has no zero at all, so the reader depends on the size of the array. In the array above, the
    // zero ends the text and the letters behind it are ignored.
    const char full[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(ReadTextField(terminated), "ab");
    EXPECT_EQ(ReadTextField(full), "wxyz");
    EXPECT_EQ(ReadTextField(nullptr, 10), "");
}

TEST(AttrValueTest, WriteTextFieldZAlwaysKeepsATerminatingZero)
{
    char field[128];
    std::memset(field, 'q', sizeof(field));
    // Unlike the text field of a value record, a field written this way gives up its last byte for
    // the zero: of 200 bytes, 127 fit into 128.
    WriteTextFieldZ(field, sizeof(field), std::string(200, 'k'));
    EXPECT_EQ(ReadTextField(field), std::string(127, 'k'));
    EXPECT_EQ(field[127], 0);

    std::memset(field, 'q', sizeof(field));
    WriteTextFieldZ(field, sizeof(field), "Cfg_LogLevel");
    EXPECT_STREQ(field, "Cfg_LogLevel");
    // The name is 12 bytes long, and the rest of the field is cleared of the earlier fill.
    EXPECT_TRUE(AllBytesAre(field + 12, sizeof(field) - 12, 0));

    // A two-byte character that would end at byte 127 is left out whole.
    WriteTextFieldZ(field, sizeof(field), std::string(126, 'a') + kE);
    // 126 + 2 bytes would fill all 128 and leave no room for the zero, so the text ends before the
    // character.
    EXPECT_EQ(ReadTextField(field), std::string(126, 'a'));

    char untouched = 'u';
    // A size of 0 leaves no room even for the zero, so nothing may be written.
    WriteTextFieldZ(&untouched, 0, "abc");
    EXPECT_EQ(untouched, 'u');
}

TEST(AttrValueTest, MakeValueBuildsZeroedRecordsOfOneType)
{
    const FpdAttrValue f = MakeFloatValue(1.25f);
    EXPECT_EQ(f.type, FpdValueType_Float);
    EXPECT_EQ(f.floatValue, 1.25f);
    EXPECT_EQ(f.intValue, 0);
    EXPECT_TRUE(AllBytesAre(f.text, sizeof(f.text), 0));

    // The text is cut to the 512 bytes of the field and then has no zero behind it, so it must be
    // read with ReadTextField and not as a C string.
    const FpdAttrValue t = MakeTextValue(std::string(700, 'm'));
    EXPECT_EQ(t.type, FpdValueType_Text);
    EXPECT_EQ(ReadTextField(t.text), std::string(512, 'm'));
}

} // namespace
