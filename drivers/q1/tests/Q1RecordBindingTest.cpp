// The device attributes are the fields of the four configuration records:
// each id of the binding table reads and writes its field in the record of
// its family, and in no other.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "drivers/q1/detector/Q1RecordFields.h"
#include "drivers/q1/tests/Q1DetectorFixture.h"

namespace q1 {

namespace {

using namespace q1test;

/// A field's value as text, whatever its type.
std::string FieldText(const Q1RecordField& field, DeviceConfigRecord record)
{
    // The variant holds a pointer into record, which is this function's own copy, so the caller's
    // record stays untouched and the text must be built before returning. get_if gives a pointer
    // to that pointer, hence the double dereference. Floats come out with six decimals, 2.5 as
    // "2.500000".
    const BoundField bound = field.field(record);
    if (auto* i = std::get_if<int32_t*>(&bound)) return std::to_string(**i);
    if (auto* f = std::get_if<float*>(&bound)) return std::to_string(**f);
    // Whatever is neither int32_t nor float must be a string here; std::get throws on another
    // alternative.
    return *std::get<std::string*>(bound);
}

class Q1RecordBindingTest : public Q1DetectorTest {};

TEST_F(Q1RecordBindingTest, EachKeyIsTheFamilyPrefixAndTheFieldName)
{
    Create();
    // Indexed by family like field.ids: a field named X has the key Attr_UROM_X in family 0 and
    // Attr_FROM_X_W in family 3.
    const char* expected[4] = {"Attr_UROM_%", "Attr_UROM_%_W", "Attr_FROM_%", "Attr_FROM_%_W"};
    for (const Q1RecordField& field : Q1RecordFields()) {
        for (int32_t family = 0; family < 4; ++family) {
            if (field.ids[family] == 0) continue;
            std::string key = expected[family];
            key.replace(key.find('%'), 1, field.name);
            EXPECT_EQ(Q1RecordFieldKey(field, family), key);
            EXPECT_EQ(Attr(field.ids[family]).Key.Get(), key) << field.ids[family];
        }
    }
}

TEST_F(Q1RecordBindingTest, EachIdReadsAndWritesItsFieldInItsRecordOnly)
{
    Create();
    int32_t n = 0;
    for (const Q1RecordField& field : Q1RecordFields()) {
        for (int32_t family = 0; family < 4; ++family) {
            const int32_t id = field.ids[family];
            if (id == 0) continue;
            SCOPED_TRACE(std::to_string(id));
            // Counted before use, so each id writes a value of its own: the first would be the int
            // 101 or the float 2.5, the 169th 269 or 170.5. A write that lands in the wrong record
            // therefore cannot hide behind an equal value left by an earlier round.
            ++n;
            CAttr& attr = Attr(id);
            const std::string before[4] = {
                FieldText(field, m_detector->ConfigRecord(CDetectorQ1::kUser)),
                FieldText(field, m_detector->ConfigRecord(CDetectorQ1::kUserWrite)),
                FieldText(field, m_detector->ConfigRecord(CDetectorQ1::kFactory)),
                FieldText(field, m_detector->ConfigRecord(CDetectorQ1::kFactoryWrite))};
            // target points into this copy, not into the detector: the value is set once directly
            // in the copy and once through the attribute, and the two are compared below. The cast
            // needs the Record values to run in the order of the families.
            DeviceConfigRecord expected = m_detector->ConfigRecord(static_cast<CDetectorQ1::Record>(family));
            const BoundField target = field.field(expected);
            if (auto* i = std::get_if<int32_t*>(&target)) {
                **i = 100 + n;
                attr.SetInt(100 + n);
                EXPECT_EQ(attr.GetInt(), 100 + n);
            } else if (auto* f = std::get_if<float*>(&target)) {
                **f = 1.5f + static_cast<float>(n);
                attr.SetFloat(1.5f + static_cast<float>(n));
                EXPECT_EQ(attr.GetFloat(), 1.5f + static_cast<float>(n));
            } else {
                *std::get<std::string*>(target) = "text " + std::to_string(n);
                attr.SetString("text " + std::to_string(n));
                EXPECT_EQ(attr.GetString(), "text " + std::to_string(n));
            }
            for (int32_t other = 0; other < 4; ++other) {
                const std::string now = FieldText(field, m_detector->ConfigRecord(static_cast<CDetectorQ1::Record>(other)));
                if (other == family) {
                    EXPECT_EQ(now, FieldText(field, expected)) << "family " << other;
                } else {
                    EXPECT_EQ(now, before[other]) << "family " << other;
                }
            }
        }
    }
    EXPECT_EQ(n, 169);
}

// The client's own writes through IDetector::SetAttr.
struct ClientWrite {
    int32_t id;
    FpdAttrValue value;
    CDetectorQ1::Record record;
    // Picks the checked field out of a record as text. The lambdas below capture nothing, so they
    // convert to this plain function pointer.
    std::string (*field)(const DeviceConfigRecord&);
    std::string expected;
};

// Lets gtest print a parameter as its id instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const ClientWrite& w) { return out << w.id; }

FpdAttrValue FloatValue(float f)
{
    FpdAttrValue value{};
    value.type = FpdValueType_Float;
    value.floatValue = f;
    return value;
}

class Q1ClientWriteTest : public Q1DetectorTest, public ::testing::WithParamInterface<ClientWrite> {};

TEST_P(Q1ClientWriteTest, ChangesOneRecordOnly)
{
    const ClientWrite& w = GetParam();
    Create();
    DeviceConfigRecord before[4];
    // Whole records are kept because the three that must not change are compared with ==, not by
    // one field. With 2540 set to 7, IntegrateTime must read "7" in kUserWrite while kUser,
    // kFactory and kFactoryWrite equal their copies.
    for (int32_t r = 0; r < 4; ++r) before[r] = m_detector->ConfigRecord(static_cast<CDetectorQ1::Record>(r));
    ASSERT_EQ(m_detector->SetAttr(w.id, &w.value), 0);
    for (int32_t r = 0; r < 4; ++r) {
        const DeviceConfigRecord now = m_detector->ConfigRecord(static_cast<CDetectorQ1::Record>(r));
        if (r == w.record) {
            EXPECT_EQ(w.field(now), w.expected);
        } else {
            EXPECT_EQ(now, before[r]) << "record " << r;
        }
    }
}

// The values are nonzero because a written 0 would look like a field still at its initial 0. The
// float's expected text comes from to_string, as the lambda's does, so both have the same
// decimals.
INSTANTIATE_TEST_SUITE_P(
    Ids, Q1ClientWriteTest,
    ::testing::Values(
        ClientWrite{2540, MakeIntValue(7), CDetectorQ1::kUserWrite,
                    [](const DeviceConfigRecord& r) { return std::to_string(r.IntegrateTime); }, "7"},
        ClientWrite{2541, MakeIntValue(1), CDetectorQ1::kUserWrite,
                    [](const DeviceConfigRecord& r) { return std::to_string(r.OutModeCapTrig); }, "1"},
        ClientWrite{2542, MakeIntValue(9), CDetectorQ1::kUserWrite,
                    [](const DeviceConfigRecord& r) { return std::to_string(r.ImagePktGapTime); }, "9"},
        ClientWrite{3529, FloatValue(2.5f), CDetectorQ1::kFactoryWrite,
                    [](const DeviceConfigRecord& r) { return std::to_string(r.VT); }, std::to_string(2.5f)}));

} // namespace

} // namespace q1
