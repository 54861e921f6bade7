/*
 * Exercises CAttr as one typed value: how Init turns a double default into the stored value, how
 * the getters and setters convert between int, float, double and text, and when a write is
 * reported as a change. A typical test builds an attribute with MakeAttr, attaches a
 * CallbackCounter once the setup writes are done, performs the write under test and reads the
 * result back. The conversion rules live in tables of cases run by parameterized tests, so a
 * changed rule shows up as a failing row. The later tests replace the attribute's own storage with
 * a caller's variable or a compute function and check that reads and writes follow it.
 */
#include "framework/attributes/Attr.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int32_t kOtherType = 9; // a data type the attribute does not know
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// Takes just the three inputs the tests vary and fixes the rest, among them ID 42 and the range
// -100 to 100. The range does not limit what is stored: the tables below initialize with 65535 and
// expect 65535 back, not 100.
std::unique_ptr<CAttr> MakeAttr(int32_t dataType, double defaultValue = 0, int32_t editorKind = 0)
{
    auto attr = std::make_unique<CAttr>();
    attr->Init(42, AttrType_Runtime, dataType, AttrAccess_Write, 1, 1, editorKind, -100, 100, defaultValue, "Test",
               "Attr_Test", "Test", "a test attribute", "mm", "");
    return attr;
}

/// Counts the change callbacks of one attribute.
struct CallbackCounter {
    int calls = 0;
    // Stays null until the first callback, so it can be compared with an attribute only after
    // calls has gone above 0.
    CAttr* lastAttr = nullptr;
    // Static because the attribute takes a plain function and a void pointer; the counter itself
    // travels through user and is cast back here.
    static void OnChanged(CAttr* attr, void* user)
    {
        auto* self = static_cast<CallbackCounter*>(user);
        ++self->calls;
        self->lastAttr = attr;
    }
    // Hands the attribute the address of this counter, so the counter must neither move nor be
    // destroyed while the attribute can still be written. Call it after the setup writes, or they
    // are counted too.
    void Watch(CAttr& attr) { attr.SetChangeCallback(&OnChanged, this); }
};

// ---- construction and Init ------------------------------------------------

TEST(AttrTest, ConstructorDefaultsAreReadThroughTheProperties)
{
    CAttr attr;
    EXPECT_EQ(attr.ID.Get(), -1);
    EXPECT_EQ(attr.Type.Get(), AttrType_Runtime);
    EXPECT_EQ(attr.DataType.Get(), AttrData_Int);
    EXPECT_EQ(attr.Access.Get(), AttrAccess_Read);
    EXPECT_EQ(attr.Scale.Get(), 1);
    EXPECT_EQ(attr.Precision.Get(), 2);
    EXPECT_EQ(attr.EditorKind.Get(), 0);
    // This is the smallest positive normal double, not the most negative one, so the default range
    // starts just above zero. The comparison is exact, with no tolerance.
    EXPECT_EQ(attr.Min.Get(), 2.2250738585072014e-308);
    EXPECT_EQ(attr.Max.Get(), std::numeric_limits<double>::max());
    EXPECT_EQ(attr.Default.Get(), 0.0);
    EXPECT_TRUE(attr.Key.Get().empty());
    EXPECT_TRUE(attr.EnumName.Get().empty());
    EXPECT_FALSE(attr.SaveMark());
    EXPECT_EQ(attr.GetChangeCallback(), nullptr);
    EXPECT_NE(attr.ValueAddress.Get(), nullptr); // the own 32-bit slot
    EXPECT_EQ(attr.GetInt(), 0);
}

TEST(AttrTest, InitStoresTheSixteenValuesInOrder)
{
    CAttr attr;
    // Scale and Precision get 0 and 1, the three doubles all differ and so do the six texts, so
    // two swapped arguments of the same kind would make one of the checks below fail.
    attr.Init(7, AttrType_Config, AttrData_Enum, AttrAccess_Write, 0, 1, AttrEditor_List, -1.5, 4.5, 2, "System",
              "Cfg_LogLevel", "Log level", "How much to log", "lines", "Enm_LogLevel");
    EXPECT_EQ(attr.ID.Get(), 7);
    EXPECT_EQ(attr.Type.Get(), AttrType_Config);
    EXPECT_EQ(attr.DataType.Get(), AttrData_Enum);
    EXPECT_EQ(attr.Access.Get(), AttrAccess_Write);
    EXPECT_EQ(attr.Scale.Get(), 0);
    EXPECT_EQ(attr.Precision.Get(), 1);
    EXPECT_EQ(attr.EditorKind.Get(), AttrEditor_List);
    EXPECT_EQ(attr.Min.Get(), -1.5);
    EXPECT_EQ(attr.Max.Get(), 4.5);
    EXPECT_EQ(attr.Default.Get(), 2.0);
    EXPECT_EQ(attr.Category.Get(), "System");
    EXPECT_EQ(attr.Key.Get(), "Cfg_LogLevel");
    EXPECT_EQ(attr.DisplayName.Get(), "Log level");
    EXPECT_EQ(attr.Description.Get(), "How much to log");
    EXPECT_EQ(attr.Unit.Get(), "lines");
    EXPECT_EQ(attr.EnumName.Get(), "Enm_LogLevel");
    EXPECT_EQ(attr.GetInt(), 2);
    // An enumeration has no value type of its own: it is reported as an int, just as it is stored.
    EXPECT_EQ(attr.ValueType(), FpdValueType_Int);

    // SetRange takes the minimum first and replaces both ends. Going from -1.5..4.5 to 0..2
    // changes both, so an end left behind would show.
    attr.SetRange(0, 2);
    EXPECT_EQ(attr.Min.Get(), 0.0);
    EXPECT_EQ(attr.Max.Get(), 2.0);
}

// One row of the Init table. A numeric attribute has no text form, so its text is empty; a text
// attribute has no numeric form, so its number is 0. Checking both getters for each row pins that
// down as well.
struct InitCase {
    int32_t dataType;
    double defaultValue;
    int32_t editorKind;
    double number;    // GetDouble after Init
    std::string text; // GetString after Init
};

// GoogleTest finds this overload by argument type and uses it to describe a failing parameter;
// without it the report would show the raw bytes of the struct.
void PrintTo(const InitCase& c, std::ostream* os)
{
    *os << "type " << c.dataType << " default " << c.defaultValue << " editor " << c.editorKind;
}

class AttrInitTest : public ::testing::TestWithParam<InitCase> {};

TEST_P(AttrInitTest, InitialValueFollowsTheDataType)
{
    const InitCase& c = GetParam();
    auto attr = MakeAttr(c.dataType, c.defaultValue, c.editorKind);
    EXPECT_EQ(attr->GetDouble(), c.number);
    EXPECT_EQ(attr->GetString(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AttrInitTest,
    ::testing::Values(InitCase{AttrData_Int, 4.0, 0, 4, ""}, InitCase{AttrData_Int, 2.5, 0, 3, ""},
                      InitCase{AttrData_Int, -2.5, 0, -3, ""}, InitCase{AttrData_Int, 65535.0, 0, 65535, ""},
                      InitCase{AttrData_Enum, 2.4, 0, 2, ""},
                      // through float32 first: 16777217 is not a float and becomes 16777216
                      InitCase{AttrData_Int, 16777217.0, 0, 16777216, ""},
                      InitCase{AttrData_Int, 1e12, 0, kIntMax, ""}, InitCase{AttrData_Int, -1e12, 0, kIntMin, ""},
                      InitCase{AttrData_Int, std::numeric_limits<double>::max(), 0, kIntMax, ""},
                      InitCase{AttrData_Int, kNaN, 0, 0, ""},
                      InitCase{AttrData_Float, 0.1, 0, double(0.1f), ""},
                      InitCase{AttrData_Double, 0.1, 0, 0.1, ""},
                      InitCase{AttrData_String, 5, AttrEditor_IpAddr, 0, "0.0.0.0"},
                      InitCase{AttrData_String, 5, AttrEditor_Path, 0, "C:\\placeholder"},
                      InitCase{AttrData_String, 5, AttrEditor_Serial, 0, ""},
                      InitCase{AttrData_String, 5, AttrEditor_Edit, 0, ""}, InitCase{kOtherType, 5, 0, 0, ""}));

TEST(AttrTest, UnknownDataTypeHasNoValuePointer)
{
    auto attr = MakeAttr(kOtherType, 5);
    // With no storage to point at, both writes below have nowhere to go. They must neither crash
    // nor report a change, and the default 5 is not readable either.
    EXPECT_EQ(attr->ValueAddress.Get(), nullptr);
    CallbackCounter counter;
    counter.Watch(*attr);
    attr->SetInt(3);
    attr->SetString("x");
    EXPECT_EQ(attr->GetInt(), 0);
    EXPECT_EQ(counter.calls, 0);
    // An unknown type still has to name some value type and falls back to int, which fits the 0
    // that GetInt returns for it.
    EXPECT_EQ(attr->ValueType(), FpdValueType_Int);
}

// ---- reading: the conversion matrix ----------------------------------------

struct ReadCase {
    int32_t dataType;
    // Passes through Init first, so a row for an int type needs a whole number here if it is to
    // test the getters and not the rounding of Init.
    double stored; // the default, i.e. the stored value after Init
    int32_t editorKind;
    int32_t asInt;
    float asFloat;
    double asDouble;
    std::string asString;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << "type " << c.dataType << " holding " << c.stored; }

class AttrReadTest : public ::testing::TestWithParam<ReadCase> {};

// Reads one stored value through all four getters, with exact comparison. Reading must not alter
// the value, since the later getters run on the same attribute.
TEST_P(AttrReadTest, GettersConvertByDataType)
{
    const ReadCase& c = GetParam();
    auto attr = MakeAttr(c.dataType, c.stored, c.editorKind);
    EXPECT_EQ(attr->GetInt(), c.asInt);
    EXPECT_EQ(attr->GetFloat(), c.asFloat);
    EXPECT_EQ(attr->GetDouble(), c.asDouble);
    EXPECT_EQ(attr->GetString(), c.asString);
}

// GetInt truncates toward zero, unlike Init: the float -1.7 reads as -1 and 2.75 as 2. Outside
// int32 it stops at the limits, so 3e10 reads as kIntMax and -3e10 as kIntMin. A Float attribute
// keeps 32 bits, so GetDouble gives double(-1.7f) and not -1.7. A Double keeps 1.0000000001 in
// full, while GetFloat gives 1.0f because floats near 1 are about 1e-7 apart. 16777215 is 2^24 -
// 1, still exact as a float.
INSTANTIATE_TEST_SUITE_P(
    Table, AttrReadTest,
    ::testing::Values(
        ReadCase{AttrData_Int, 7, 0, 7, 7.0f, 7.0, ""}, ReadCase{AttrData_Enum, 3, 0, 3, 3.0f, 3.0, ""},
        ReadCase{AttrData_Int, 16777215, 0, 16777215, 16777215.0f, 16777215.0, ""},
        ReadCase{AttrData_Float, -1.7, 0, -1, -1.7f, double(-1.7f), ""},
        ReadCase{AttrData_Float, 2.75, 0, 2, 2.75f, 2.75, ""},
        ReadCase{AttrData_Float, 1e20, 0, kIntMax, 1e20f, double(1e20f), ""},
        ReadCase{AttrData_Double, 1.0000000001, 0, 1, 1.0f, 1.0000000001, ""},
        ReadCase{AttrData_Double, -2.9, 0, -2, -2.9f, -2.9, ""},
        ReadCase{AttrData_Double, 3e10, 0, kIntMax, 3e10f, 3e10, ""},
        ReadCase{AttrData_Double, -3e10, 0, kIntMin, -3e10f, -3e10, ""},
        ReadCase{AttrData_String, 0, AttrEditor_IpAddr, 0, 0.0f, 0.0, "0.0.0.0"},
        ReadCase{kOtherType, 4, 0, 0, 0.0f, 0.0, ""}));

// ---- writing: the conversion matrix with thresholds ------------------------

enum class Op { SetInt, SetFloat, SetDouble, SetString };

// One write and its outcome. The attribute starts from initial, or from initialText if it holds
// text; op selects the setter, and with it whether number or text is the argument.
struct WriteCase {
    const char* name;
    int32_t dataType;
    double initial;      // numeric default
    const char* initialText;
    Op op;
    double number;       // argument of SetInt/SetFloat/SetDouble
    const char* text;    // argument of SetString
    // Compared exactly, so a value that passes through a float is written as double(0.1f) and not
    // as 0.1.
    double expected;     // GetDouble afterwards
    const char* expectedText;
    // A 0 here does not mean that nothing was stored. DoubleTiny expects 1e-17 to be read back
    // although no change is reported; TextInt expects the old text and no report.
    int callbacks;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class AttrWriteTest : public ::testing::TestWithParam<WriteCase> {};

// Checks the stored number, the stored text and the number of callbacks after a single write, so a
// setter that stores without reporting, or reports without storing, fails its row.
TEST_P(AttrWriteTest, SettersConvertStoreAndReportChangesByThreshold)
{
    const WriteCase& c = GetParam();
    auto attr = MakeAttr(c.dataType, c.initial);
    // Init ignores the numeric default for text, so the starting text needs a write of its own. It
    // comes before the counter is attached; otherwise a row with a non-empty initial text would
    // count one callback too many.
    if (c.dataType == AttrData_String) attr->SetString(c.initialText);
    CallbackCounter counter;
    counter.Watch(*attr);

    switch (c.op) {
    // The rows that use SetInt hold small whole numbers, so this cast loses nothing. Fractions and
    // out-of-range values belong in rows for SetFloat or SetDouble, where the attribute does the
    // conversion.
    case Op::SetInt: attr->SetInt(static_cast<int32_t>(c.number)); break;
    // The narrowing happens here, before the attribute sees the value: 0.1 arrives as 0.1f, which
    // is why DoubleFloat expects double(0.1f).
    case Op::SetFloat: attr->SetFloat(static_cast<float>(c.number)); break;
    case Op::SetDouble: attr->SetDouble(c.number); break;
    case Op::SetString: attr->SetString(c.text); break;
    }
    EXPECT_EQ(attr->GetDouble(), c.expected);
    EXPECT_EQ(attr->GetString(), c.expectedText);
    EXPECT_EQ(counter.calls, c.callbacks);
    if (c.callbacks > 0) {
        EXPECT_EQ(counter.lastAttr, attr.get());
    }
}

// The value is converted to the stored type first and compared after that. Writing 5.7 to an int
// holding 5 truncates to 5 and reports nothing, and 1.000000001 narrows to 1.0f, equal to the
// stored float. 1e20 stops at kIntMax and NaN becomes 0, both different from 5, so each reports
// once. Around the float threshold, 1e-9 is stored silently and 1e-6 is reported; for doubles the
// pair is 1e-17 and 1e-15. Text written to a numeric attribute is dropped, as is a number written
// to a text attribute.
INSTANTIATE_TEST_SUITE_P(
    Table, AttrWriteTest,
    ::testing::Values(
        // int and enumeration: compared as ints after truncation toward zero
        WriteCase{"IntSameInt", AttrData_Int, 5, "", Op::SetInt, 5, "", 5, "", 0},
        WriteCase{"IntNewInt", AttrData_Int, 5, "", Op::SetInt, 6, "", 6, "", 1},
        WriteCase{"IntFloat2_9", AttrData_Int, 5, "", Op::SetFloat, 2.9, "", 2, "", 1},
        WriteCase{"IntFloatMinus2_9", AttrData_Int, 5, "", Op::SetFloat, -2.9, "", -2, "", 1},
        WriteCase{"IntDouble2_9", AttrData_Int, 5, "", Op::SetDouble, 2.9, "", 2, "", 1},
        WriteCase{"IntDoubleMinus2_9", AttrData_Int, 5, "", Op::SetDouble, -2.9, "", -2, "", 1},
        WriteCase{"IntDoubleSameAfterTruncation", AttrData_Int, 5, "", Op::SetDouble, 5.7, "", 5, "", 0},
        WriteCase{"IntDoubleAboveRange", AttrData_Int, 5, "", Op::SetDouble, 1e20, "", kIntMax, "", 1},
        WriteCase{"IntDoubleBelowRange", AttrData_Int, 5, "", Op::SetDouble, -1e20, "", kIntMin, "", 1},
        WriteCase{"IntFloatAboveRange", AttrData_Int, 5, "", Op::SetFloat, 3e9, "", kIntMax, "", 1},
        WriteCase{"IntDoubleNaN", AttrData_Int, 5, "", Op::SetDouble, kNaN, "", 0, "", 1},
        WriteCase{"IntText", AttrData_Int, 5, "", Op::SetString, 0, "7", 5, "", 0},
        WriteCase{"EnumNewInt", AttrData_Enum, 1, "", Op::SetInt, 3, "", 3, "", 1},
        WriteCase{"EnumSameFloat", AttrData_Enum, 1, "", Op::SetFloat, 1.5, "", 1, "", 0},
        // float: float32 difference against 1e-8
        WriteCase{"FloatTiny", AttrData_Float, 0, "", Op::SetFloat, 1e-9, "", double(1e-9f), "", 0},
        WriteCase{"FloatSmall", AttrData_Float, 0, "", Op::SetFloat, 1e-6, "", double(1e-6f), "", 1},
        WriteCase{"FloatSameInt", AttrData_Float, 3, "", Op::SetInt, 3, "", 3, "", 0},
        WriteCase{"FloatNewInt", AttrData_Float, 0, "", Op::SetInt, 3, "", 3, "", 1},
        WriteCase{"FloatDoubleNarrowed", AttrData_Float, 0, "", Op::SetDouble, 0.1, "", double(0.1f), "", 1},
        WriteCase{"FloatDoubleSameAfterNarrowing", AttrData_Float, 1, "", Op::SetDouble, 1.000000001, "", 1, "", 0},
        WriteCase{"FloatText", AttrData_Float, 2, "", Op::SetString, 0, "1", 2, "", 0},
        // double: difference against 1e-16, under the lock
        WriteCase{"DoubleTiny", AttrData_Double, 0, "", Op::SetDouble, 1e-17, "", 1e-17, "", 0},
        WriteCase{"DoubleSmall", AttrData_Double, 0, "", Op::SetDouble, 1e-15, "", 1e-15, "", 1},
        WriteCase{"DoubleSame", AttrData_Double, 0.25, "", Op::SetDouble, 0.25, "", 0.25, "", 0},
        WriteCase{"DoubleInt", AttrData_Double, 0, "", Op::SetInt, 2, "", 2, "", 1},
        WriteCase{"DoubleFloat", AttrData_Double, 0, "", Op::SetFloat, 0.1, "", double(0.1f), "", 1},
        WriteCase{"DoubleText", AttrData_Double, 2, "", Op::SetString, 0, "1", 2, "", 0},
        // string: exact comparison; numbers change nothing
        WriteCase{"TextNew", AttrData_String, 0, "", Op::SetString, 0, "abc", 0, "abc", 1},
        WriteCase{"TextSame", AttrData_String, 0, "Abc", Op::SetString, 0, "Abc", 0, "Abc", 0},
        WriteCase{"TextLetterCase", AttrData_String, 0, "Abc", Op::SetString, 0, "abc", 0, "abc", 1},
        WriteCase{"TextLonger", AttrData_String, 0, "Abc", Op::SetString, 0, "Abc ", 0, "Abc ", 1},
        WriteCase{"TextInt", AttrData_String, 0, "Abc", Op::SetInt, 5, "", 0, "Abc", 0},
        WriteCase{"TextFloat", AttrData_String, 0, "Abc", Op::SetFloat, 5, "", 0, "Abc", 0},
        WriteCase{"TextDouble", AttrData_String, 0, "Abc", Op::SetDouble, 5, "", 0, "Abc", 0}));

// Comparisons with NaN are false, so a bare check of the difference against the threshold would
// miss a step into or out of NaN. Starting at 1, the first NaN is reported, the second is not, and
// the return to 1 is reported again: 1, 1, 2 calls.
TEST(AttrTest, NaNIntoAFloatOrDoubleCountsAsAChange)
{
    for (int32_t dataType : {AttrData_Float, AttrData_Double}) {
        auto attr = MakeAttr(dataType, 1);
        CallbackCounter counter;
        counter.Watch(*attr);
        attr->SetDouble(kNaN);
        EXPECT_TRUE(std::isnan(attr->GetDouble()));
        EXPECT_EQ(counter.calls, 1) << dataType;
        attr->SetDouble(kNaN); // NaN again is no change
        EXPECT_EQ(counter.calls, 1) << dataType;
        attr->SetDouble(1);
        EXPECT_EQ(counter.calls, 2) << dataType;
    }
}

TEST(AttrTest, SetStringAStoresTheNarrowText)
{
    auto attr = MakeAttr(AttrData_String);
    CallbackCounter counter;
    counter.Watch(*attr);
    // The last two bytes form one UTF-8 character. They must come back byte for byte, and the
    // slash must stay a slash.
    attr->SetStringA("C:/data \xC3\xA9");
    EXPECT_EQ(attr->GetString(), "C:/data \xC3\xA9");
    // A null pointer is taken as empty text. The stored text was not empty, so this counts as the
    // second change.
    attr->SetStringA(nullptr);
    EXPECT_EQ(attr->GetString(), "");
    EXPECT_EQ(counter.calls, 2);
}

TEST(AttrTest, RemovedCallbackIsNotCalled)
{
    auto attr = MakeAttr(AttrData_Int);
    CallbackCounter counter;
    counter.Watch(*attr);
    // Passing null takes the callback away but leaves writing intact: the 9 is stored and the
    // counter stays at 0.
    attr->SetChangeCallback(nullptr, nullptr);
    attr->SetInt(9);
    EXPECT_EQ(attr->GetInt(), 9);
    EXPECT_EQ(counter.calls, 0);
}

TEST(AttrTest, CallbackRunsAfterTheLockIsReleased)
{
    // The callback reads the attribute from another thread; were the
    // attribute's lock still held, that read would never return.
    auto attr = MakeAttr(AttrData_String);
    // Carries the text seen during the callback back to the test. The function is static and
    // receives the Reader through user, as in CallbackCounter.
    struct Reader {
        std::string seen;
        static void OnChanged(CAttr* changed, void* user)
        {
            auto* self = static_cast<Reader*>(user);
            // A second thread is needed because a lock that its owner may take again would let the
            // callback's own thread in and hide a lock still held.
            std::thread other([&] { self->seen = changed->GetString(); });
            // Joining here finishes the write to seen before the callback returns, so the test can
            // read it without a race.
            other.join();
        }
    } reader;
    attr->SetChangeCallback(&Reader::OnChanged, &reader);
    // The callback runs inside this call and not later, which is why reader.seen can be checked on
    // the next line.
    attr->SetString("new");
    EXPECT_EQ(reader.seen, "new");
}

// ---- binding ---------------------------------------------------------------

TEST(AttrTest, BoundIntReadsAndWritesTheOwnersMember)
{
    auto attr = MakeAttr(AttrData_Int, 5);
    CallbackCounter counter;
    counter.Watch(*attr);
    alignas(4) int32_t member = 12;
    // Binding swaps the storage and copies nothing: the default 5 is not written into the member,
    // and the next read gives 12. The attribute keeps the address, so the member must live as long
    // as the attribute is used.
    attr->BindValue(&member);
    EXPECT_EQ(attr->ValueAddress.Get(), &member);
    EXPECT_EQ(attr->GetInt(), 12);
    member = 13; // read at the moment of the read
    EXPECT_EQ(attr->GetInt(), 13);
    attr->SetInt(20);
    EXPECT_EQ(member, 20);
    // Only SetInt is counted. Neither BindValue nor the direct assignment of 13 passes through a
    // setter, so owners that change the member themselves trigger no callback.
    EXPECT_EQ(counter.calls, 1);
}

TEST(AttrTest, BoundFloatDoubleAndTextUseTheOwnersMembers)
{
    auto floatAttr = MakeAttr(AttrData_Float, 1);
    float floatMember = 2.5f;
    floatAttr->BindValue(&floatMember);
    EXPECT_EQ(floatAttr->GetFloat(), 2.5f);
    floatAttr->SetDouble(0.75);
    EXPECT_EQ(floatMember, 0.75f);

    auto doubleAttr = MakeAttr(AttrData_Double, 1);
    double doubleMember = 0.125;
    doubleAttr->BindValue(&doubleMember);
    EXPECT_EQ(doubleAttr->GetDouble(), 0.125);
    doubleAttr->SetInt(4);
    EXPECT_EQ(doubleMember, 4.0);

    auto textAttr = MakeAttr(AttrData_String, 0, AttrEditor_Path);
    std::string textMember = "/work/dir";
    textAttr->BindValue(&textMember);
    EXPECT_EQ(textAttr->GetString(), "/work/dir");
    textAttr->SetString("/other");
    EXPECT_EQ(textMember, "/other");
}

TEST(AttrTest, ComputedIntReadsTheOwnerAndIgnoresWrites)
{
    // Stands for an object whose value is worked out on demand. Adding the call count to 40 makes
    // each result unique: the first read must give 41 and the second 42, so a cached value would
    // be noticed.
    struct Owner {
        int32_t calls = 0;
        static void Compute(void* value, int32_t* out)
        {
            auto* owner = static_cast<Owner*>(value);
            ++owner->calls;
            *out = 40 + owner->calls;
        }
    } owner;
    auto attr = MakeAttr(AttrData_Int, 5);
    CallbackCounter counter;
    counter.Watch(*attr);
    attr->BindComputed(&owner, &Owner::Compute);
    EXPECT_EQ(attr->GetInt(), 41);
    EXPECT_EQ(attr->GetDouble(), 42.0);

    // Remembered because a setter could call the function merely to compare old and new. The count
    // must not move at all during the three writes.
    const int32_t callsBefore = owner.calls;
    attr->SetInt(7);
    attr->SetDouble(8);
    attr->SetFloat(9);
    EXPECT_EQ(owner.calls, callsBefore); // no setter: nothing read, nothing stored
    EXPECT_EQ(counter.calls, 0);
}

TEST(AttrTest, MissingFloatSetterStoresNothingAndReportsNothing)
{
    auto attr = MakeAttr(AttrData_Float, 1.5);
    CallbackCounter counter;
    counter.Watch(*attr);
    // A Float attribute stores through a replaceable setter function. With none set, SetFloat
    // leaves the default 1.5 in place and must not report a change that did not happen; reading
    // does not need the setter.
    attr->SetFloatSetter(nullptr);
    attr->SetFloat(3);
    EXPECT_EQ(attr->GetFloat(), 1.5f);
    EXPECT_EQ(counter.calls, 0);
}

TEST(AttrTest, NullValuePointerReadsZeroAndStoresNothing)
{
    for (int32_t dataType : {AttrData_Int, AttrData_Float, AttrData_Double, AttrData_String}) {
        auto attr = MakeAttr(dataType, 3);
        // A null address does not bring back the attribute's own storage: the default 3 is gone
        // and reads give 0 or empty text.
        attr->BindValue(nullptr);
        EXPECT_EQ(attr->GetDouble(), 0.0) << dataType;
        EXPECT_EQ(attr->GetString(), "") << dataType;
        // Both kinds of write are tried on each data type, so one of them matches the type and the
        // other does not. Neither may store anything or follow the null pointer.
        attr->SetDouble(5);
        attr->SetString("x");
        EXPECT_EQ(attr->GetDouble(), 0.0) << dataType;
        EXPECT_EQ(attr->GetString(), "") << dataType;
    }
    // Double and text have no value functions: with nothing to store into,
    // there is no change to report.
    for (int32_t dataType : {AttrData_Double, AttrData_String}) {
        auto attr = MakeAttr(dataType, 3);
        CallbackCounter counter;
        counter.Watch(*attr);
        attr->BindValue(nullptr);
        attr->SetDouble(5);
        attr->SetString("x");
        EXPECT_EQ(counter.calls, 0) << dataType;
    }
}

TEST(AttrTest, SaveMarkIsKeptAsSet)
{
    CAttr attr;
    // The mark needs no Init and no data type. Setting it and then clearing it shows that the
    // setter works both ways, as the constructor already starts with false.
    attr.SetSaveMark(true);
    EXPECT_TRUE(attr.SaveMark());
    attr.SetSaveMark(false);
    EXPECT_FALSE(attr.SaveMark());
}

} // namespace
