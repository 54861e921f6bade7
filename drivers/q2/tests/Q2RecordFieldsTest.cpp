// The field tables of the driver's records against the attribute catalogue:
// every key exists and stores in its field's type, and a bound attribute
// reads and writes its record's field. (The binding itself is tested with
// the framework's attributes.)
#include <gtest/gtest.h>

#include "catalogue/FpdAttrManager.h"
#include "drivers/q2/detector/Q2RecordFields.h"
#include "drivers/q2/records/RomFieldBinding.h"
#include "framework/attributes/Attr.h"

namespace q2 {

namespace {

class FieldBindingTest : public ::testing::Test {
protected:
    CFpdAttrManager m_attrs;
};

TEST_F(FieldBindingTest, EveryTableBindsCompletely)
{
    WifiConfigRecord wifi;
    WifiConfigRecord wifiW;
    NetworkSettingsRecord net;
    NetworkSettingsRecord netW;
    WifiLinkStatus link;
    BatteryInfoRecord battery;
    EXPECT_EQ(WifiConfigFields().size(), 32u);
    EXPECT_EQ(NetworkSettingsFields().size(), 4u);
    EXPECT_EQ(LinkStatusFields().size(), 11u);
    EXPECT_EQ(BatteryInfoFields().size(), 10u);
    EXPECT_EQ(BindRecordFields(m_attrs, WifiConfigFields(), wifi), std::vector<std::string>{});
    EXPECT_EQ(BindRecordFields(m_attrs, WifiConfigFields(), wifiW, "_W"), std::vector<std::string>{});
    EXPECT_EQ(BindRecordFields(m_attrs, NetworkSettingsFields(), net), std::vector<std::string>{});
    EXPECT_EQ(BindRecordFields(m_attrs, NetworkSettingsFields(), netW, "_W"), std::vector<std::string>{});
    EXPECT_EQ(BindRecordFields(m_attrs, LinkStatusFields(), link), std::vector<std::string>{});
    EXPECT_EQ(BindRecordFields(m_attrs, BatteryInfoFields(), battery), std::vector<std::string>{});

    // Each copy's attributes reach that copy's fields.
    m_attrs.FindByKey("Attr_Wifi_Client_Key9_W")->SetString("secret");
    EXPECT_EQ(wifiW.clients[9].key, "secret");
    EXPECT_EQ(wifi.clients[9].key, "");
    wifi.countryIndex = 6;
    EXPECT_EQ(m_attrs.FindByKey("Attr_Wifi_AP_CountryCode")->GetInt(), 6);
    netW.addresses[kWlanAddressIndex] = "10.0.0.2";
    EXPECT_EQ(m_attrs.FindByKey("Attr_Network_WLAN_IP_Addr_W")->GetString(), "10.0.0.2");
    link.externalPower = 1;
    EXPECT_EQ(m_attrs.FindByKey("Attr_Battery_ExternalPower")->GetInt(), 1);
    battery.deviceName = "cell-pack";
    EXPECT_EQ(m_attrs.FindByKey("Attr_Battery_DeviceName")->GetString(), "cell-pack");
}

TEST_F(FieldBindingTest, RomRecordsBindTheirFamilies)
{
    int user = 0;
    int userWrite = 0;
    int factory = 0;
    int factoryWrite = 0;
    for (const RomField& field : RomFields()) {
        user += (field.families & kRomUser) != 0;
        userWrite += (field.families & kRomUserWrite) != 0;
        factory += (field.families & kRomFactory) != 0;
        factoryWrite += (field.families & kRomFactoryWrite) != 0;
        // A write twin only where its family shows the field.
        if ((field.families & kRomUserWrite) != 0) {
            EXPECT_NE(field.families & kRomUser, 0) << field.name;
        }
        if ((field.families & kRomFactoryWrite) != 0) {
            EXPECT_NE(field.families & kRomFactory, 0) << field.name;
        }
    }
    EXPECT_EQ(user, 62);
    EXPECT_EQ(user - userWrite, 25);
    EXPECT_EQ(factory, 124);
    EXPECT_EQ(factory - factoryWrite, 15);

    DeviceConfigRecord userRom;
    DeviceConfigRecord userRomW;
    DeviceConfigRecord factoryRom;
    DeviceConfigRecord factoryRomW;
    EXPECT_EQ(BindRomRecords(m_attrs, {userRom, userRomW, factoryRom, factoryRomW}), std::vector<std::string>{});
    userRomW.DHCP_StaticIP = "10.1.1.1";
    EXPECT_EQ(m_attrs.FindByKey("Attr_UROM_DHCP_StaticIP_W")->GetString(), "10.1.1.1");
    EXPECT_EQ(m_attrs.FindByKey("Attr_UROM_DHCP_StaticIP")->GetString(), "");
    factoryRomW.VT = 1.25f;
    EXPECT_FLOAT_EQ(m_attrs.FindByKey("Attr_FROM_VT_W")->GetFloat(), 1.25f);
    m_attrs.FindByKey("Attr_FROM_Debug32_W")->SetInt(77);
    EXPECT_EQ(factoryRomW.Debug32, 77);
    EXPECT_EQ(factoryRom.Debug32, 0);
    // Attributes that no list names keep the catalogue's own storage: the
    // user ROM's HWOffsetType has no write twin, and SubProductVersion is a
    // factory field only.
    const void* ownTwin = m_attrs.FindByKey("Attr_UROM_HWOffsetType_W")->ValueAddress.Get();
    EXPECT_NE(ownTwin, &userRomW.HWOffsetType);
    EXPECT_NE(m_attrs.FindByKey("Attr_UROM_SubProductVersion")->ValueAddress.Get(), &userRom.SubProductVersion);
    EXPECT_EQ(m_attrs.FindByKey("Attr_FROM_SubProductVersion")->ValueAddress.Get(), &factoryRom.SubProductVersion);
}

} // namespace

} // namespace q2
