// The Corvo detector's bound attributes: the four families of the
// configuration record with exactly the fields each family's record holds, the
// record fields, wireless settings and status members read back through
// GetAttr, and a client's write reaching the copy it edits only.
#include <algorithm>
#include <functional>

#include "drivers/corvo/records/CorvoRomFields.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"

namespace corvo {

namespace {

using corvotest::CorvoDetectorTest;

// The fields each family's configuration record holds.
constexpr const char* kUserFields[] = {
    "ProductNo", "MainVersion", "ReadVersion", "McuVersion", "ArmVersion", "KernelVersion", "ProtocolVersion",
    "MasterBuildTime", "SlaveBuildTime", "McuBuildTime", "RowPreDelayTime", "RowPostDelayTime",
    "IntegrateTime", "ZoomMode", "ExpEnable_SignalLevel", "SelfClearEnable", "SelfClearSpanTime",
    "SequenceIntervalTime", "TriggerMode", "TubeReadyTime", "SetDelayTime", "ExpWindowTime", "SyncExpTime",
    "VT", "PGA", "PrepCapMode", "SelfCapEnable", "FluroSync", "SrcPort", "SrcIP", "SrcMAC", "DestPort",
    "DestIP", "DestMAC", "PreviewImgMode", "HWOffsetType", "HWGainEnable", "AcquireDelayTime", "BinningMode",
    "ExpMode", "AecMainTime", "DynaOffsetGapTime", "DynaOffsetEnable", "ImagePktGapTime", "HvgPrepOn",
    "HvgXRayEnable", "HvgXRayOn", "HvgXRaySyncOut", "HvgXRaySyncIn", "CbxBuildTime", "SubProductNo",
    "SerialNo", "ImageChProtocol", "FreesyncCenterThreshold", "FreesyncEdgeThreshold", "SyncboxIP",
    "FreesyncSubFlow",
};
// Each name here is also in kUserFields. The 23 fields left out are the seven product and version
// fields, the three board build times, and RowPreDelayTime, RowPostDelayTime, SyncExpTime, VT,
// SrcPort, HWOffsetType, HWGainEnable, ImagePktGapTime, CbxBuildTime, SubProductNo, SerialNo,
// ImageChProtocol and FreesyncSubFlow.
constexpr const char* kUserWriteFields[] = {
    "IntegrateTime", "ZoomMode", "ExpEnable_SignalLevel", "SelfClearEnable", "SelfClearSpanTime",
    "SequenceIntervalTime", "TriggerMode", "TubeReadyTime", "SetDelayTime", "ExpWindowTime", "PGA",
    "PrepCapMode", "SelfCapEnable", "FluroSync", "SrcIP", "SrcMAC", "DestPort", "DestIP", "DestMAC",
    "PreviewImgMode", "AcquireDelayTime", "BinningMode", "ExpMode", "AecMainTime", "DynaOffsetGapTime",
    "DynaOffsetEnable", "HvgPrepOn", "HvgXRayEnable", "HvgXRayOn", "HvgXRaySyncOut", "HvgXRaySyncIn",
    "FreesyncCenterThreshold", "FreesyncEdgeThreshold", "SyncboxIP",
};
/// The factory family: the user family's fields and these.
constexpr const char* kFactoryOnlyFields[] = {
    "AutoSleepIdleTime", "FSyncParalClearTimes", "FSyncFastScanCpvCycle", "FSyncTriggerCheckTimeout",
    "FSyncSegmentThreshold", "FSyncLineThreshold", "FSyncFalseTriggerUnresponseStageTime",
    "FSyncParalClearLine",
};
// A list of its own and not built from the user one: it holds the 34 user write fields, the 8
// factory-only fields and 11 more that a user write lacks, such as VT and SerialNo, which makes
// 53. Of the 65 factory fields the versions, board build times, SyncExpTime and SrcPort stay out.
constexpr const char* kFactoryWriteFields[] = {
    "RowPreDelayTime", "RowPostDelayTime", "AutoSleepIdleTime", "IntegrateTime", "ZoomMode",
    "ExpEnable_SignalLevel", "SelfClearEnable", "SelfClearSpanTime", "SequenceIntervalTime", "TriggerMode",
    "TubeReadyTime", "SetDelayTime", "ExpWindowTime", "VT", "PGA", "PrepCapMode", "SelfCapEnable",
    "FluroSync", "SrcIP", "SrcMAC", "DestPort", "DestIP", "DestMAC", "PreviewImgMode", "HWOffsetType",
    "HWGainEnable", "AcquireDelayTime", "BinningMode", "ExpMode", "AecMainTime", "DynaOffsetGapTime",
    "DynaOffsetEnable", "ImagePktGapTime", "HvgPrepOn", "HvgXRayEnable", "HvgXRayOn", "HvgXRaySyncOut",
    "HvgXRaySyncIn", "CbxBuildTime", "SubProductNo", "SerialNo", "ImageChProtocol", "FreesyncCenterThreshold",
    "FreesyncEdgeThreshold", "SyncboxIP", "FreesyncSubFlow", "FSyncParalClearTimes", "FSyncFastScanCpvCycle",
    "FSyncTriggerCheckTimeout", "FSyncSegmentThreshold", "FSyncLineThreshold",
    "FSyncFalseTriggerUnresponseStageTime", "FSyncParalClearLine",
};

// Takes the keys by value, so the caller's vector keeps its order. Duplicates are kept, so a field
// bound twice makes the comparison fail instead of vanishing.
std::vector<std::string> Sorted(std::vector<std::string> keys)
{
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Collects what the driver's field table binds for one family, as full attribute keys. The table's
// `families` is a bit mask, so one entry can serve several families and gives one key for each
// family asked for.
std::vector<std::string> BoundKeys(q2::RomFamily family)
{
    std::vector<std::string> keys;
    for (const CorvoRomField& field : CorvoRomFields())
        if ((field.families & family) != 0) keys.push_back(q2::RomAttrKey(family, field.name));
    return Sorted(keys);
}

// Builds the expected keys with the same q2::RomAttrKey that BoundKeys uses, so the two sides can
// differ only in their field names. The array is taken by reference to let N be deduced; the
// result is left unsorted, so a caller may append to it before sorting.
template <size_t N>
std::vector<std::string> Keys(q2::RomFamily family, const char* const (&names)[N])
{
    std::vector<std::string> keys;
    for (const char* name : names) keys.push_back(q2::RomAttrKey(family, name));
    return keys;
}

// Compares whole sorted lists, so a missing field, an extra one and a repeated one each fail,
// while the order of the driver's table doesn't matter.
TEST(CorvoRomFieldsTest, EachFamilyBindsExactlyItsFields)
{
    // The factory record extends the user one, so its expected keys are both lists under the
    // factory family's key form: 57 + 8 = 65.
    std::vector<std::string> factory = Keys(q2::kRomFactory, kUserFields);
    for (const std::string& key : Keys(q2::kRomFactory, kFactoryOnlyFields)) factory.push_back(key);
    EXPECT_EQ(BoundKeys(q2::kRomUser), Sorted(Keys(q2::kRomUser, kUserFields)));
    EXPECT_EQ(BoundKeys(q2::kRomUserWrite), Sorted(Keys(q2::kRomUserWrite, kUserWriteFields)));
    EXPECT_EQ(BoundKeys(q2::kRomFactory), Sorted(factory));
    EXPECT_EQ(BoundKeys(q2::kRomFactoryWrite), Sorted(Keys(q2::kRomFactoryWrite, kFactoryWriteFields)));
    // The sizes are pinned apart from the names: a field removed from both the driver's table and
    // the list above would still compare equal, and only these counts would show it.
    EXPECT_EQ(std::size(kUserFields), 57u);
    EXPECT_EQ(std::size(kUserWriteFields), 34u);
    EXPECT_EQ(factory.size(), 65u);
    EXPECT_EQ(std::size(kFactoryWriteFields), 53u);
}

// One field set directly in the records and what its attribute must then show. All three value
// members are compared in each case, so the ones a field doesn't use must be given as 0 or an
// empty text.
struct ReadBackCase {
    const char* name;
    int32_t attrId;
    // Runs on the live records, so it must be called with the attribute lock held.
    std::function<void(CorvoPanelRecords&)> set;
    int32_t intValue;
    // Compared exactly, without a tolerance, so a case needs a value that a float holds exactly,
    // such as 1.5.
    float floatValue;
    const char* text;
};

class CorvoReadBackTest : public CorvoDetectorTest, public ::testing::WithParamInterface<ReadBackCase> {};

// Sets the record member behind the attribute's back and reads it by id, which shows that the id
// is bound to that very member and not to a neighbour or to the other copy of the record.
TEST_P(CorvoReadBackTest, FieldSetInTheRecordsReadsBackThroughGetAttr)
{
    const ReadBackCase& c = GetParam();
    ASSERT_NE(Create(), nullptr);
    {
        // The inner block gives the lock back before the value is read, so the read runs as a
        // client's would, without the test holding the lock.
        CAutoLock lock(m_detector->AttrLock());
        c.set(m_detector->Records());
    }
    const FpdAttrValue value = Value(c.attrId);
    EXPECT_EQ(value.intValue, c.intValue);
    EXPECT_EQ(value.floatValue, c.floatValue);
    EXPECT_EQ(ReadTextField(value.text), c.text);
}

// The cases take samples from each record: the user and factory copies, the wireless settings, the
// link status and the status readout, where byte 2 feeds OutExpState and byte 3 AutoSleepState.
// UserVT covers the float member, and WifiKey9Write an element inside an array. The names become
// test name suffixes, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, CorvoReadBackTest,
    ::testing::Values(
        ReadBackCase{"UserProduct", ids::Attr_UROM_ProductNo, [](auto& r) { r.userRom.ProductNo = 45; }, 45, 0, ""},
        ReadBackCase{"UserSerial", ids::Attr_UROM_SerialNo, [](auto& r) { r.userRom.SerialNo = "SN0042"; }, 0, 0, "SN0042"},
        ReadBackCase{"UserVT", ids::Attr_UROM_VT, [](auto& r) { r.userRom.VT = 1.5f; }, 0, 1.5f, ""},
        ReadBackCase{"UserSubFlow", ids::Attr_UROM_FreesyncSubFlow, [](auto& r) { r.userRom.FreesyncSubFlow = 2; }, 2, 0, ""},
        ReadBackCase{"UserTriggerWrite", ids::Attr_UROM_TriggerMode_W, [](auto& r) { r.userRomWrite.TriggerMode = 3; }, 3, 0, ""},
        ReadBackCase{"FactorySleep", ids::Attr_FROM_AutoSleepIdleTime, [](auto& r) { r.factoryRom.AutoSleepIdleTime = 30; }, 30, 0, ""},
        ReadBackCase{"FactoryClearLine", ids::Attr_FROM_FSyncParalClearLine, [](auto& r) { r.factoryRom.FSyncParalClearLine = 7; }, 7, 0, ""},
        ReadBackCase{"FactoryRowWrite", ids::Attr_FROM_RowPreDelayTime_W, [](auto& r) { r.factoryRomWrite.RowPreDelayTime = 11; }, 11, 0, ""},
        ReadBackCase{"WifiSsid", ids::Attr_Wifi_AP_SSID, [](auto& r) { r.wifiSettings.apSsid = "ward-3"; }, 0, 0, "ward-3"},
        ReadBackCase{"WifiChannel", ids::Attr_Wifi_AP_ChannelSel, [](auto& r) { r.wifiSettings.channel = 36; }, 36, 0, ""},
        ReadBackCase{"WifiKey9Write", ids::Attr_Wifi_Client_Key9_W, [](auto& r) { r.wifiSettingsWrite.clients[9].key = "k9"; }, 0, 0, "k9"},
        ReadBackCase{"LinkedAp", ids::Attr_WifiStatu_LinkedAP, [](auto& r) { r.linkStatus.linkedAp = "ap-1"; }, 0, 0, "ap-1"},
        ReadBackCase{"Interface", ids::Attr_NetworkInterface, [](auto& r) { r.linkStatus.networkInterface = 2; }, 2, 0, ""},
        ReadBackCase{"PowerWarn", ids::Attr_Battery_PowerWarnStatus, [](auto& r) { r.linkStatus.powerWarnStatus = 1; }, 1, 0, ""},
        ReadBackCase{"ExternalPower", ids::Attr_Battery_ExternalPower, [](auto& r) { r.linkStatus.externalPower = 1; }, 1, 0, ""},
        ReadBackCase{"OutExpState", ids::Attr_RdResult_OutExpState, [](auto& r) { r.statusReadout[2] = 1; }, 1, 0, ""},
        ReadBackCase{"AutoSleepState", ids::Attr_RdResult_AutoSleepState, [](auto& r) { r.statusReadout[3] = 1; }, 1, 0, ""},
        // The readout's other bytes show nowhere.
        ReadBackCase{"OutExpStateOnly", ids::Attr_RdResult_OutExpState, [](auto& r) { r.statusReadout[1] = 1; }, 0, 0, ""},
        // The country letters have no attribute here.
        ReadBackCase{"CountryLetters", ids::Attr_Wifi_AP_CountryCode_ByLetter, [](auto& r) { r.wifiSettings.countryLetters = "DE"; }, 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Looks for the binding failure message in the log after creation, which covers the bindings that
// the sampled read-back cases don't touch. The whole log is printed on a failure, to show which
// binding it was.
TEST_F(CorvoDetectorTest, EveryBindingTakes)
{
    ASSERT_NE(Create(), nullptr);
    EXPECT_FALSE(Contains(m_dir->Log(), "cannot be bound")) << m_dir->Log();
}

// A write through a client attribute, with one predicate for the copy that must change and one for
// the copies that must not.
struct WriteCase {
    const char* name;
    int32_t attrId;
    FpdAttrValue value;
    std::function<bool(const CorvoPanelRecords&)> writeCopyChanged;
    // Also looks at the other family's write copy where there is one, since user and factory
    // records have members of the same name that a wrong binding could mix up.
    std::function<bool(const CorvoPanelRecords&)> readCopyUnchanged;
};

class CorvoWriteTest : public CorvoDetectorTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(CorvoWriteTest, ClientWriteChangesTheWriteCopyOnly)
{
    const WriteCase& c = GetParam();
    ASSERT_NE(Create(), nullptr);
    // Stops here if the write is refused, since the unchanged read copy would then prove nothing.
    ASSERT_EQ(m_detector->SetAttr(c.attrId, &c.value), 0);
    // Taken only after SetAttr has returned, and held while both predicates read the records.
    CAutoLock lock(m_detector->AttrLock());
    EXPECT_TRUE(c.writeCopyChanged(m_detector->Records()));
    EXPECT_TRUE(c.readCopyUnchanged(m_detector->Records()));
}

// In the User case, writing 2 to TriggerMode_W must give 2 in userRomWrite, while userRom and
// factoryRomWrite stay at 0. These checks rely on a new detector's records starting at zero or
// empty.
INSTANTIATE_TEST_SUITE_P(
    Families, CorvoWriteTest,
    ::testing::Values(
        WriteCase{"User", ids::Attr_UROM_TriggerMode_W, MakeIntValue(2),
                  [](const auto& r) { return r.userRomWrite.TriggerMode == 2; },
                  [](const auto& r) { return r.userRom.TriggerMode == 0 && r.factoryRomWrite.TriggerMode == 0; }},
        WriteCase{"Factory", ids::Attr_FROM_AutoSleepIdleTime_W, MakeIntValue(12),
                  [](const auto& r) { return r.factoryRomWrite.AutoSleepIdleTime == 12; },
                  [](const auto& r) { return r.factoryRom.AutoSleepIdleTime == 0 && r.userRomWrite.AutoSleepIdleTime == 0; }},
        WriteCase{"Wifi", ids::Attr_Wifi_AP_SSID_W, MakeTextValue("ward-7"),
                  [](const auto& r) { return r.wifiSettingsWrite.apSsid == "ward-7"; },
                  [](const auto& r) { return r.wifiSettings.apSsid.empty(); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace corvo
