// Binding attributes to record fields: a field is bound only to an attribute
// that exists and stores in the field's type, a bound attribute reads and
// writes the field, and a table binds each row with the suffix of its copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/attributes/Attr.h"
#include "framework/attributes/FieldBinding.h"
#include "framework/attributes/tests/TestCatalogue.h"

namespace {

class FieldBindingTest : public ::testing::Test {
protected:
    testcat::TestAttrManager m_attrs;
};

TEST_F(FieldBindingTest, RefusesAnUnknownKeyAndAFieldOfAnotherType)
{
    int32_t number = 5;
    float real = 1.5f;
    std::string text = "x";
    EXPECT_FALSE(BindAttrToField(m_attrs, "Attr_NoSuchKey", &number));
    EXPECT_FALSE(BindAttrToField(m_attrs, "Attr_Gain", &number));    // a float attribute
    EXPECT_FALSE(BindAttrToField(m_attrs, "Cfg_HostIP", &real));     // a text attribute
    EXPECT_FALSE(BindAttrToField(m_attrs, "Cfg_HostPort", &text));   // an int attribute
    EXPECT_FALSE(BindAttrToField(m_attrs, "Attr_Ratio", &real));     // a double stores in no field
    EXPECT_EQ(m_attrs.FindByKey("Cfg_HostPort")->GetInt(), 4001);

    EXPECT_TRUE(BindAttrToField(m_attrs, "Attr_Gain", &real));
    EXPECT_FLOAT_EQ(m_attrs.FindByKey("Attr_Gain")->GetFloat(), 1.5f);
    EXPECT_TRUE(BindAttrToField(m_attrs, "Cfg_LogLevel", &number)); // an enumeration
    EXPECT_EQ(m_attrs.FindByKey("Cfg_LogLevel")->GetInt(), 5);
}

TEST_F(FieldBindingTest, BoundAttributeReadsAndWritesTheField)
{
    std::string address;
    int32_t port = 0;
    ASSERT_TRUE(BindAttrToField(m_attrs, "Cfg_HostIP", &address));
    ASSERT_TRUE(BindAttrToField(m_attrs, "Cfg_HostPort", &port));
    m_attrs.FindByKey("Cfg_HostIP")->SetString("10.0.0.7");
    EXPECT_EQ(address, "10.0.0.7");
    port = 4500;
    EXPECT_EQ(m_attrs.FindByKey("Cfg_HostPort")->GetInt(), 4500);
}

struct HostRecord {
    std::string ip;
    int32_t port = 0;
    float gain = 0.0f;
};

constexpr RecordField<HostRecord> kHostFields[] = {
    FPD_RECORD_FIELD("Cfg_HostIP", ip),
    FPD_RECORD_FIELD("Cfg_Host", port), // with the suffix "Port" below
    FPD_RECORD_FIELD("Attr_Gain", gain),
};

TEST_F(FieldBindingTest, TableBindsEachRowWithTheSuffixAndNamesTheRowsItCouldNot)
{
    HostRecord record;
    // Without a suffix the second row names no attribute.
    EXPECT_EQ(BindRecordFields<HostRecord>(m_attrs, kHostFields, record),
              std::vector<std::string>{"Cfg_Host"});
    m_attrs.FindByKey("Attr_Gain")->SetFloat(2.5f);
    EXPECT_FLOAT_EQ(record.gain, 2.5f);

    HostRecord suffixed;
    EXPECT_EQ(BindRecordFields<HostRecord>(m_attrs, kHostFields, suffixed, "Port"),
              (std::vector<std::string>{"Cfg_HostIPPort", "Attr_GainPort"}));
    suffixed.port = 4321;
    EXPECT_EQ(m_attrs.FindByKey("Cfg_HostPort")->GetInt(), 4321);
}

} // namespace
