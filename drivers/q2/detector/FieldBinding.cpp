/*
 * Ties attribute keys to members of four driver records and points an attribute's value at such a
 * member. Each table row pairs a key with a function that returns the member's address in
 * whichever record it is handed, so the tables hold no record pointer and one table serves both a
 * read copy and a write copy. BindRecordFields in the header walks a table, builds the full key
 * and passes the address to BindAttrToField, which compares data types before it binds. A bound
 * attribute works on the record's own memory, so the record has to stay at its address for as long
 * as the attribute is used.
 */
#include "drivers/q2/detector/FieldBinding.h"

#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrManager.h"

namespace {

/// Writes the table rows short: `Q2_FIELD("Attr_X", member)`.
#define Q2_FIELD(key, member) {key, [](auto& r) -> BoundField { return &r.member; }}

// The lambda in each row captures nothing, which lets it become a plain function pointer and the
// table stay constexpr. The member's type picks the BoundField alternative, so a member that is
// not int32_t, float or std::string fails to compile. The client rows are written out for indexes
// 0 to 9, and a longer client list needs new rows here.
constexpr RecordField<WifiConfigRecord> kWifiConfigFields[] = {
    Q2_FIELD("Attr_Wifi_AP_SSID", apSsid),
    Q2_FIELD("Attr_Wifi_AP_Key", apKey),
    Q2_FIELD("Attr_Wifi_AP_CountryCode", countryIndex),
    Q2_FIELD("Attr_Wifi_AP_FrequencySel", band),
    Q2_FIELD("Attr_Wifi_AP_BandWidthSel", width),
    Q2_FIELD("Attr_Wifi_AP_ChannelSel", channel),
    Q2_FIELD("Attr_Wifi_AP_SecuritySel", security),
    Q2_FIELD("Attr_Wifi_AP_ApModeEn", apModeEnable),
    Q2_FIELD("Attr_Wifi_AP_DhcpServerEn", dhcpServerEnable),
    Q2_FIELD("Attr_Wifi_Client_ListNum", clientListCount),
    Q2_FIELD("Attr_Wifi_Client_CurrentSel", currentClientSel),
    Q2_FIELD("Attr_Wifi_AP_CountryCode_ByLetter", countryLetters),
    Q2_FIELD("Attr_Wifi_Client_SSID0", clients[0].ssid),
    Q2_FIELD("Attr_Wifi_Client_Key0", clients[0].key),
    Q2_FIELD("Attr_Wifi_Client_SSID1", clients[1].ssid),
    Q2_FIELD("Attr_Wifi_Client_Key1", clients[1].key),
    Q2_FIELD("Attr_Wifi_Client_SSID2", clients[2].ssid),
    Q2_FIELD("Attr_Wifi_Client_Key2", clients[2].key),
    Q2_FIELD("Attr_Wifi_Client_SSID3", clients[3].ssid),
    Q2_FIELD("Attr_Wifi_Client_Key3", clients[3].key),
    Q2_FIELD("Attr_Wifi_Client_SSID4", clients[4].ssid),
    Q2_FIELD("Attr_Wifi_Client_Key4", clients[4].key),
    Q2_FIELD("Attr_Wifi_Client_SSID5", clients[5].ssid),
    Q2_FIELD("Attr_Wifi_Client_Key5", clients[5].key),
    Q2_FIELD("Attr_Wifi_Client_SSID6", clients[6].ssid),
    Q2_FIELD("Attr_Wifi_Client_Key6", clients[6].key),
    Q2_FIELD("Attr_Wifi_Client_SSID7", clients[7].ssid),
    Q2_FIELD("Attr_Wifi_Client_Key7", clients[7].key),
    Q2_FIELD("Attr_Wifi_Client_SSID8", clients[8].ssid),
    Q2_FIELD("Attr_Wifi_Client_Key8", clients[8].key),
    Q2_FIELD("Attr_Wifi_Client_SSID9", clients[9].ssid),
    Q2_FIELD("Attr_Wifi_Client_Key9", clients[9].key),
};

// Both addresses live in one array, so the index constants decide which interface a key reaches.
constexpr RecordField<NetworkSettingsRecord> kNetworkSettingsFields[] = {
    Q2_FIELD("Attr_Network_WLAN_DHCPEnable", wlanDhcpEnable),
    Q2_FIELD("Attr_Network_LAN_DHCPEnable", lanDhcpEnable),
    Q2_FIELD("Attr_Network_WLAN_IP_Addr", addresses[kWlanAddressIndex]),
    Q2_FIELD("Attr_Network_LAN_IP_Addr", addresses[kLanAddressIndex]),
};

// The keys have different prefixes because the record mixes link and power values.
constexpr RecordField<WifiLinkStatus> kLinkStatusFields[] = {
    Q2_FIELD("Attr_NetworkInterface", networkInterface),
    Q2_FIELD("Attr_WifiStatu_LinkedAP", linkedAp),
    Q2_FIELD("Attr_WifiStatu_WorkingBand", workingBand),
    Q2_FIELD("Attr_WifiStatu_WorkingSignalIntensity", signalIntensity),
    Q2_FIELD("Attr_WifiStatu_WorkingLinkQuality", linkQuality),
    Q2_FIELD("Attr_WifiStatu_WorkingTxPower", txPower),
    Q2_FIELD("Attr_Battery_Exist", batteryExist),
    Q2_FIELD("Attr_Battery_Remaining", batteryRemaining),
    Q2_FIELD("Attr_Battery_ChargingStatus", chargingStatus),
    Q2_FIELD("Attr_Battery_PowerWarnStatus", powerWarnStatus),
    Q2_FIELD("Attr_Battery_ExternalPower", externalPower),
};

// A row whose member type disagrees with its attribute's data type still compiles; it shows up at
// run time as a key returned by BindRecordFields.
constexpr RecordField<BatteryInfoRecord> kBatteryInfoFields[] = {
    Q2_FIELD("Attr_Battery_SN", serialNumber),
    Q2_FIELD("Attr_Battery_Temperature", temperature),
    Q2_FIELD("Attr_Battery_RelativeStateOfCharge", relativeStateOfCharge),
    Q2_FIELD("Attr_Battery_AbsoluteStateOfCharge", absoluteStateOfCharge),
    Q2_FIELD("Attr_Battery_RemainingCapacity", remainingCapacity),
    Q2_FIELD("Attr_Battery_FullChargeCapacity", fullChargeCapacity),
    Q2_FIELD("Attr_Battery_CycleCount", cycleCount),
    Q2_FIELD("Attr_Battery_DesignCapacity", designCapacity),
    Q2_FIELD("Attr_Battery_Manufacture", manufacturerCode),
    Q2_FIELD("Attr_Battery_DeviceName", deviceName),
};

#undef Q2_FIELD

/// Does an attribute of `dataType` store its value in the field's type?
bool Matches(EAttrDataType dataType, const BoundField& field)
{
    // Enumerations share int32_t storage with integers. An AttrData_Float attribute offered an
    // int32_t member gives false, which keeps the attribute from writing one type through a
    // pointer to another.
    switch (dataType) {
    case AttrData_Int:
    case AttrData_Enum:
        return std::holds_alternative<int32_t*>(field);
    case AttrData_Float:
        return std::holds_alternative<float*>(field);
    case AttrData_String:
        return std::holds_alternative<std::string*>(field);
    // A data type without a BoundField alternative is never bound.
    default:
        return false;
    }
}

} // namespace

bool BindAttrToField(const CAttrManager& attrs, std::string_view key, BoundField field)
{
    // The null test has to come first, since Matches is given the attribute's data type.
    CAttr* attr = attrs.FindByKey(key);
    if (attr == nullptr || !Matches(attr->DataType.Get(), field)) return false;
    // The visit recovers the typed pointer, so BindValue is called with int32_t*, float* or
    // std::string* as the member requires.
    std::visit([attr](auto* storage) { attr->BindValue(storage); }, field);
    return true;
}

// The spans view static tables, so callers may keep them.
std::span<const RecordField<WifiConfigRecord>> WifiConfigFields() { return kWifiConfigFields; }
std::span<const RecordField<NetworkSettingsRecord>> NetworkSettingsFields() { return kNetworkSettingsFields; }
std::span<const RecordField<WifiLinkStatus>> LinkStatusFields() { return kLinkStatusFields; }
std::span<const RecordField<BatteryInfoRecord>> BatteryInfoFields() { return kBatteryInfoFields; }
