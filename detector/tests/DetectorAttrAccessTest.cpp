// Attribute access through IDetector and the detector-state setter.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "detector/tests/SharedDetectorFixture.h"
#include "detector/tests/TestDetector.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "framework/attributes/FpdConfigManager.h"
#include "framework/fsm/tests/FsmTestKit.h"
#include "testing/TestWorkDir.h"

namespace {


class DetectorAttrTest : public SharedDetectorFixture<> {};

// A null record is a bad parameter, while a negative id, one far too high and an unused one in
// between all give the same "not found" code.
TEST_F(DetectorAttrTest, GetAttrCodes)
{
    FpdAttrValue value{};
    EXPECT_EQ(s_detector->GetAttr(7, nullptr), fpd::kInvalidParamValue);
    EXPECT_EQ(s_detector->GetAttr(-1, &value), fpd::kNotFound);
    EXPECT_EQ(s_detector->GetAttr(6000, &value), fpd::kNotFound);
    EXPECT_EQ(s_detector->GetAttr(4999, &value), fpd::kNotFound);
    ASSERT_EQ(s_detector->GetAttr(5, &value), 0);
    EXPECT_EQ(value.type, FpdValueType_Text);
    EXPECT_EQ(ReadTextField(value.text), "SimConnection");
}

TEST_F(DetectorAttrTest, CountAndIdListAgree)
{
    int32_t count = 0;
    EXPECT_EQ(s_detector->GetAttrCount(nullptr), fpd::kInvalidParamValue);
    ASSERT_EQ(s_detector->GetAttrCount(&count), 0);
    EXPECT_EQ(count, 693);

    // One slot more than the count, filled with -5, which is no attribute's id: it shows whether a
    // refused call wrote anything and whether a good call wrote past its end.
    std::vector<int32_t> ids(static_cast<size_t>(count) + 1, -5);
    // The size must match the count exactly; a larger buffer is refused just like a smaller one.
    EXPECT_EQ(s_detector->GetAttrIDList(ids.data(), count + 1), fpd::kInvalidParamValue);
    EXPECT_EQ(s_detector->GetAttrIDList(ids.data(), count - 1), fpd::kInvalidParamValue);
    EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [](int32_t id) { return id == -5; }));
    EXPECT_EQ(s_detector->GetAttrIDList(nullptr, count), fpd::kInvalidParamValue);

    ASSERT_EQ(s_detector->GetAttrIDList(ids.data(), count), 0);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.begin() + count));
    // No equal neighbours in a sorted list means that the ids rise strictly, so no id is listed
    // twice.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.begin() + count), ids.begin() + count);
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids[static_cast<size_t>(count)], -5);
}

TEST_F(DetectorAttrTest, InfoDescribesTheAttribute)
{
    FpdAttrInfo info;
    // Filled with 0xAB so that a field GetAttrInfo leaves unset shows up. The empty unit, for
    // example, passes only if its terminating zero was written.
    std::memset(&info, 0xAB, sizeof(info));
    ASSERT_EQ(s_detector->GetAttrInfo(7, &info), 0);
    EXPECT_EQ(info.id, 7);
    EXPECT_EQ(info.valueType, FpdValueType_Int);
    EXPECT_EQ(info.isConfigItem, 1);
    EXPECT_EQ(info.isWritable, 0);
    EXPECT_EQ(info.isEnum, 1);
    EXPECT_EQ(info.minimum, 0.0f);
    EXPECT_EQ(info.maximum, 4.0f);
    EXPECT_STREQ(info.category, "System");
    EXPECT_STREQ(info.key, "Cfg_LogLevel");
    EXPECT_STREQ(info.displayName, "Log Level");
    EXPECT_STREQ(info.description, "Log level");
    EXPECT_STREQ(info.unit, "");
    EXPECT_STREQ(info.enumName, "Enm_LogLevel");
    EXPECT_EQ(info.editorKind, 2);

    EXPECT_EQ(s_detector->GetAttrInfo(7, nullptr), fpd::kInvalidParamValue);
    EXPECT_EQ(s_detector->GetAttrInfo(6000, &info), fpd::kNotFound);
    EXPECT_EQ(s_detector->GetAttrInfo(-3, &info), fpd::kNotFound);
}

// One SetAttr call with its return code and a piece of the log text it must leave. With nullRecord
// set, the call gets a null pointer and `value` is ignored.
struct SetAttrCase {
    const char* name;
    int32_t attrId;
    bool nullRecord;
    FpdAttrValue value;
    int32_t expected;
    const char* logLine;
};

// GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const SetAttrCase& c, std::ostream* os) { *os << c.name; }

// The failing rows cover a null record, an unknown id, a missing write right, a wrong type (19)
// and a bad value (20). The log names the attribute by its key, or by its number when the id is
// unknown. In LineBreakInConfigText the text after the break has the form of an item line for
// Cfg_ConnImp, which the AccessNone row shows a client may not set.
const SetAttrCase kSetAttrCases[] = {
    {"NullRecord", 102, true, {}, 20, "SetAttr failed, Parameter can not be null, AttrID = 102"},
    {"UnknownId", 6000, false, MakeIntValue(1), 7, "SetAttr failed, AttrID can not be found, AttrName = 6000"},
    {"AccessNone", 5, false, MakeTextValue("Other"), 8, "SetAttr failed, Attr is not writable, AttrName = Cfg_ConnImp"},
    {"AccessRead", 7, false, MakeIntValue(1), 8, "SetAttr failed, Attr is not writable, AttrName = Cfg_LogLevel"},
    {"FloatForInt", 102, false, MakeFloatValue(1.0f), 19,
     "SetAttr failed, Parameter type not match, AttrName = Cfg_HostPort"},
    {"FloatForEnum", 8, false, MakeFloatValue(1.0f), 19,
     "SetAttr failed, Parameter type not match, AttrName = Cfg_UseServiceProcess"},
    {"IntForText", 101, false, MakeIntValue(1), 19, "SetAttr failed, Parameter type not match, AttrName = Cfg_HostIP"},
    {"NoSuchEnumItem", 8, false, MakeIntValue(5), 20,
     "SetAttr failed, Parameter value is invalid, AttrName = Cfg_UseServiceProcess"},
    {"PortAboveRange", 102, false, MakeIntValue(65536), 20,
     "SetAttr failed, Parameter value is invalid, AttrName = Cfg_HostPort"},
    {"BadIpAddress", 101, false, MakeTextValue("300.1.1.1"), 20,
     "SetAttr failed, Parameter value is invalid, AttrName = Cfg_HostIP"},
    {"LineBreakInConfigText", 210, false, MakeTextValue("/data\nCfg_ConnImp=Other"), 20,
     "SetAttr failed, Parameter value is invalid, AttrName = Cfg_FTP_Upload_LocalPath"},
    {"PathWithSemicolon", 210, false, MakeTextValue("/data;x"), 20,
     "SetAttr failed, Parameter value is invalid, AttrName = Cfg_FTP_Upload_LocalPath"},
    {"PortInRange", 102, false, MakeIntValue(4001), 0, "Write config item, AttrName = Cfg_HostPort"},
    {"PathAccepted", 210, false, MakeTextValue("/data/upload"), 0,
     "Write config item, AttrName = Cfg_FTP_Upload_LocalPath"},
};

class DetectorSetAttrTest : public SharedDetectorFixture<::testing::TestWithParam<SetAttrCase>> {};

TEST_P(DetectorSetAttrTest, GivesItsCodeAndLogLine)
{
    const SetAttrCase& c = GetParam();
    // The detector is shared, so the value is read here rather than assumed. For the unknown id
    // this read fails, and the comparison at the end is skipped.
    FpdAttrValue before{};
    const bool exists = s_detector->GetAttr(c.attrId, &before) == 0;
    // No row expects -1, so a call that never ran cannot pass for a result.
    int32_t result = -1;
    const std::string log = LogOf([&] { result = s_detector->SetAttr(c.attrId, c.nullRecord ? nullptr : &c.value); });
    EXPECT_EQ(result, c.expected);
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;

    if (exists && c.expected != 0) {
        FpdAttrValue after{};
        ASSERT_EQ(s_detector->GetAttr(c.attrId, &after), 0);
        // Compares the whole record, type and text field included, not just the member that the
        // type selects.
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0) << "a failed SetAttr changed the value";
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, DetectorSetAttrTest, ::testing::ValuesIn(kSetAttrCases), CaseName<SetAttrCase>);

// The count is taken after the first SetAttr, because that one may or may not be a change,
// depending on what the shared detector held before. The second call sets an equal value and must
// leave the count alone.
TEST_F(DetectorAttrTest, SettingTheCurrentValueMarksNothing)
{
    const FpdAttrValue port = MakeIntValue(4100);
    ASSERT_EQ(s_detector->SetAttr(102, &port), 0);
    const int32_t changes = s_detector->ConfigManager.Get()->ChangeCount();
    ASSERT_EQ(s_detector->SetAttr(102, &port), 0);
    EXPECT_EQ(s_detector->ConfigManager.Get()->ChangeCount(), changes);
}

// With no enumeration name and an editor kind that CheckValue has no case for, the range is never
// looked at, and the length limit concerns texts alone. Hence 2000000000 is stored although the
// maximum is 65535.
TEST_F(DetectorAttrTest, IntegerWithoutEditorOrEnumerationTakesAnyValue)
{
    // Cfg_OffsetAlarmMinute: an integer of editor kind 0, range 0..65535.
    const FpdAttrValue huge = MakeIntValue(2000000000);
    EXPECT_EQ(s_detector->SetAttr(301, &huge), 0);
    EXPECT_EQ(s_detector->Attribute.GetAt(301)->GetInt(), 2000000000);
}

// --- The detector state ---------------------------------------------------

class DetectorStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before Initialize, as the tests below drive the state machine through MainFsm().
        // They read the state and the log, so no event callback is given.
        m_detector.withFsm = true;
        ASSERT_EQ(m_detector.Initialize(m_dir.Path().c_str(), nullptr, 1), 0);
    }

    int32_t State() { return m_detector.State.Get(); }

    // Posts the message and waits until the machine has arrived, so that a test never goes on in
    // the old state. A failed ASSERT leaves just this helper; the calling test continues.
    void MoveFsmTo(uint32_t message, int32_t state)
    {
        m_detector.MainFsm()->Post(message);
        ASSERT_TRUE(WaitUntil([&] { return m_detector.MainFsm()->CurrentState() == state; }));
    }

    // Declared before the detector, so the directory is made first and outlives the detector,
    // which works in it.
    TestWorkDir m_dir{TestConfigText().c_str()};
    CTestDetector m_detector;
};

// The log drops the "Enm_" of the constants' names. Setting the state that already holds must add
// nothing to the log, hence the comparison of its size.
TEST_F(DetectorStateTest, ChangeIsLoggedWithShortNames)
{
    const size_t before = m_dir.Log().size();
    m_detector.SetDetectorState(ids::Enm_State_Busy);
    EXPECT_EQ(State(), ids::Enm_State_Busy);
    EXPECT_NE(After(m_dir.Log(), before).find("State changed from State_Unknown to State_Busy"), std::string::npos);

    const size_t again = m_dir.Log().size();
    m_detector.SetDetectorState(ids::Enm_State_Busy);
    EXPECT_EQ(m_dir.Log().size(), again);
}

// Ready asked for in machine state 5 is put off and the detector stays Busy. ResumeReady changes
// nothing until the machine has reached state 2; then it returns 0 and applies Ready.
TEST_F(DetectorStateTest, ReadyWaitsForTheReadyStateOfTheMachine)
{
    m_detector.SetDetectorState(ids::Enm_State_Busy);
    m_detector.SetDetectorState(ids::Enm_State_Ready);
    EXPECT_EQ(State(), ids::Enm_State_Busy);

    m_detector.ResumeReady(); // the machine is still in state 5
    EXPECT_EQ(State(), ids::Enm_State_Busy);

    MoveFsmTo(CTestDetector::kGoReady, 2);
    EXPECT_EQ(m_detector.ResumeReady(), 0);
    EXPECT_EQ(State(), ids::Enm_State_Ready);
}

// Sleeping takes effect at once and drops the waiting Ready. Otherwise ResumeReady, called once
// the machine is in state 2, would overwrite Sleeping with a request that is out of date.
TEST_F(DetectorStateTest, AnotherStateCancelsTheDeferredReady)
{
    m_detector.SetDetectorState(ids::Enm_State_Ready);
    m_detector.SetDetectorState(ids::Enm_State_Sleeping);
    EXPECT_EQ(State(), ids::Enm_State_Sleeping);
    MoveFsmTo(CTestDetector::kGoReady, 2);
    // The return value is left unchecked, as nothing is waiting any more; what counts is the state
    // afterwards.
    m_detector.ResumeReady();
    EXPECT_EQ(State(), ids::Enm_State_Sleeping);
}

// The counterpart of the deferred case: with the machine already in state 2, no ResumeReady is
// needed.
TEST_F(DetectorStateTest, ReadyInTheReadyStateIsAppliedAtOnce)
{
    MoveFsmTo(CTestDetector::kGoReady, 2);
    m_detector.SetDetectorState(ids::Enm_State_Ready);
    EXPECT_EQ(State(), ids::Enm_State_Ready);
}

} // namespace
