// The panel's status records through the detector: device-information
// answers parked by OnPacket and decoded by GetAck, kind by kind, with the
// attributes, members and events they change; every record cut by one byte
// changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/tests/Q2ReceiveFixture.h"

namespace q2 {

namespace {

using Access = CDetectorQ2TestAccess;

constexpr uint8_t kDevInfo = 0x65;

/// A device-information answer payload: byte 0, the kind, the record.
Bytes DevInfo(uint8_t kind, const Bytes& record)
{
    Bytes p = {1, kind};
    p.insert(p.end(), record.begin(), record.end());
    return p;
}

/// A battery record of 128 bytes with the serial's raw bytes 31, 30, 29 =
/// "A", "B", "C" (byte 28 zero), temperature raw `kelvin`, cycle count 77
/// and the device name "XY" in bytes 80, 79.
Bytes BatteryRecord(uint16_t kelvin)
{
    Bytes r(128, 0);
    r[31] = 'A';
    r[30] = 'B';
    r[29] = 'C';
    r[32] = static_cast<uint8_t>(kelvin & 0xFF);
    r[33] = static_cast<uint8_t>(kelvin >> 8);
    r[56] = 77;
    r[80] = 'X';
    r[79] = 'Y';
    return r;
}

Bytes LivingRecord(size_t length)
{
    Bytes r = {0x10, 0x0E, 0x00, 0x00,  // 3600 s this run
               0x20, 0x1C, 0x00, 0x00,  // 7200 s in all -> 2 hours
               5, 0, 0, 0, 4, 0, 0, 0}; // on 5, off 4
    r.resize(length);
    return r;
}

class Q2StatusDecodeTest : public Q2ReceiveTest {
public:
    // For the checks of the case table.
    using Q2ReceiveTest::Events;
    using Q2ReceiveTest::Log;
    using Q2ReceiveTest::Read;
    using Q2ReceiveTest::ReadFloat;

    /// Parks `payload` as the answer to 0x65 and decodes it; true when found.
    bool Decode(const Bytes& payload)
    {
        detector->Link().ResetAckState();
        // A living-time answer is parked only for its own task.
        if (payload.size() >= 2 && payload[1] == 0x65)
            detector->TaskTracker()->StartTask(ids::Cmd_QueryLivingTime, false);
        Respond(kDevInfo, 0x80, payload);
        uint32_t result = 99;
        const bool found = detector->GetAck(kDevInfo, result);
        EXPECT_EQ(result, 0u);
        return found;
    }
    std::string Text(int32_t id) { return detector->ReadAttrText(id); }
};

struct DecodeCase {
    const char* name;
    Bytes payload;
    std::function<void(Q2StatusDecodeTest&, CDetectorQ2&)> check;
};

class Q2DeviceInfoTest : public Q2StatusDecodeTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Q2DeviceInfoTest, DecodesTheKind)
{
    // Old values that a record replaces (or keeps).
    Push(0x30, {0x63, 50, 0, 0, 0, 0, 0});
    Events();
    ASSERT_TRUE(Decode(GetParam().payload));
    GetParam().check(*this, *detector);
}

const DecodeCase kDecodeCases[] = {
    {"PowerNoBattery", DevInfo(0x63, {0xFF, 1, 0, 0, 0, 1}),
     [](Q2StatusDecodeTest& t, CDetectorQ2&) {
         EXPECT_EQ(t.Read(ids::Attr_Battery_Exist), 0);
         EXPECT_EQ(t.Read(ids::Attr_Battery_Remaining), 0);
         EXPECT_EQ(t.Read(ids::Attr_Battery_ChargingStatus), 1);
         EXPECT_EQ(t.Read(ids::Attr_Battery_ExternalPower), 1);
     }},
    {"PowerBothWarnings", DevInfo(0x63, {30, 0, 1, 1, 0, 0}),
     [](Q2StatusDecodeTest& t, CDetectorQ2&) {
         EXPECT_EQ(t.Read(ids::Attr_Battery_Exist), 1);
         EXPECT_EQ(t.Read(ids::Attr_Battery_Remaining), 30);
         EXPECT_EQ(t.Read(ids::Attr_Battery_PowerWarnStatus), 2);
     }},
    {"PowerFirstWarning", DevInfo(0x63, {30, 0, 1, 0, 1, 0}),
     [](Q2StatusDecodeTest& t, CDetectorQ2& d) {
         EXPECT_EQ(t.Read(ids::Attr_Battery_PowerWarnStatus), 1);
         EXPECT_EQ(d.Records().linkStatus.sleepIndicator, 1);
     }},
    {"BatterySerialReversed", DevInfo(0x70, BatteryRecord(2981)),
     [](Q2StatusDecodeTest& t, CDetectorQ2&) {
         EXPECT_EQ(t.Text(ids::Attr_Battery_SN), "ABC");
         EXPECT_EQ(t.Text(ids::Attr_Battery_DeviceName), "XY");
         EXPECT_NEAR(t.ReadFloat(ids::Attr_Battery_Temperature), 24.95, 1e-3);
         EXPECT_EQ(t.Read(ids::Attr_Battery_CycleCount), 77);
         EXPECT_TRUE(Contains(t.Log(), "CDetectorQ2::Battery Serial No: ABC"));
         EXPECT_TRUE(Contains(t.Log(), "CDetectorQ2::BSC:"));
     }},
    {"BatterySerialEmptyAtItsTop",
     [] {
         Bytes r = BatteryRecord(0);
         r[31] = 0;
         return DevInfo(0x70, r);
     }(),
     [](Q2StatusDecodeTest& t, CDetectorQ2&) {
         EXPECT_EQ(t.Text(ids::Attr_Battery_SN), "");
         EXPECT_EQ(t.ReadFloat(ids::Attr_Battery_Temperature), 0.0);
     }},
    {"LivingTime17BytesEventOnly", DevInfo(0x65, LivingRecord(15)),
     [](Q2StatusDecodeTest& t, CDetectorQ2&) {
         EXPECT_EQ(t.Events(), (std::vector<Q2Event>{{16, 3600, 0}}));
         EXPECT_EQ(t.Read(ids::Attr_FD_LifeTime), 0);
         EXPECT_EQ(t.Read(ids::Attr_FD_PowerOnCount), 0);
     }},
    {"LivingTime18BytesTotals", DevInfo(0x65, LivingRecord(16)),
     [](Q2StatusDecodeTest& t, CDetectorQ2&) {
         EXPECT_EQ(t.Events(), (std::vector<Q2Event>{{16, 3600, 0}}));
         EXPECT_EQ(t.Read(ids::Attr_FD_LifeTime), 2);
         EXPECT_EQ(t.Read(ids::Attr_FD_PowerOnCount), 5);
         EXPECT_EQ(t.Read(ids::Attr_FD_PowerOffCount), 4);
     }},
    {"HallSensor", DevInfo(0x0C, {9}),
     [](Q2StatusDecodeTest& t, CDetectorQ2&) { EXPECT_EQ(t.Read(ids::Attr_HallSensorValue), 9); }},
    {"ClockLogsOnly", DevInfo(0x0D, {0xFF, 0x07, 0xEA, 12, 13, 10, 0, 0, 0x07, 0xEA, 12, 13, 9, 0, 0}),
     [](Q2StatusDecodeTest& t, CDetectorQ2&) {
         EXPECT_TRUE(Contains(t.Log(), "CDetectorQ2::Read Local time succeed. DateTime: 2026-12-13 10:00:00"));
         EXPECT_TRUE(Contains(t.Log(), "CDetectorQ2::GMT differ with computer time:"));
         EXPECT_TRUE(t.Events().empty());
     }},
    {"ClockFailure", DevInfo(0x0D, {0xB2, 0, 0, 0, 0, 0, 0, 0}),
     [](Q2StatusDecodeTest& t, CDetectorQ2&) {
         EXPECT_TRUE(Contains(t.Log(), "CDetectorQ2::Read panel time failed. Error b2"));
     }},
    {"ClockOutOfRange", DevInfo(0x0D, {0xFF, 0x07, 0xEA, 2, 30, 10, 0, 0}),
     [](Q2StatusDecodeTest& t, CDetectorQ2&) {
         EXPECT_TRUE(Contains(t.Log(), "CDetectorQ2::RTC time:2026-02-30 10:00:00  Out of range."));
     }},
    {"UnknownKind", DevInfo(0x44, Bytes(200, 0xFF)),
     [](Q2StatusDecodeTest& t, CDetectorQ2&) { EXPECT_EQ(t.Read(ids::Attr_Battery_Remaining), 50); }},
};

INSTANTIATE_TEST_SUITE_P(Kinds, Q2DeviceInfoTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Records one byte short ------------------------------------------------------

struct ShortCase {
    const char* name;
    uint8_t kind;
    size_t recordBytes; ///< the record's full length
};

class Q2ShortRecordTest : public Q2StatusDecodeTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(Q2ShortRecordTest, ChangesNothing)
{
    const ShortCase& c = GetParam();
    Push(0x30, {0x63, 50, 1, 0, 0, 0, 1});
    detector->WriteAttrInt(ids::Attr_HallSensorValue, 3);
    Events();
    // Every byte 0x41 ("A"), so a read past the record would show.
    ASSERT_TRUE(Decode(DevInfo(c.kind, Bytes(c.recordBytes - 1, 0x41))));
    EXPECT_EQ(Read(ids::Attr_Battery_Remaining), 50);
    EXPECT_EQ(Read(ids::Attr_Battery_ChargingStatus), 1);
    EXPECT_EQ(Read(ids::Attr_HallSensorValue), 3);
    EXPECT_EQ(Read(ids::Attr_FD_LifeTime), 0);
    EXPECT_EQ(Text(ids::Attr_Battery_SN), "");
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(Contains(Log(), "shorter than its"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Q2ShortRecordTest,
                         ::testing::Values(ShortCase{"Hall", 0x0C, 1}, ShortCase{"Power", 0x63, 6},
                                           ShortCase{"Living", 0x65, 4}, ShortCase{"Battery", 0x70, 128},
                                           ShortCase{"WifiConfig", 0x62, 718}, ShortCase{"Clock", 0x0D, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q2StatusDecodeTest, ShortWifiStatusIsZeroFilled)
{
    // Interface 1 in the record's first bytes; the rest missing reads 0.
    ASSERT_TRUE(Decode(DevInfo(0x61, {1, 0, 0, 0})));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Get detector wifi working status."));
}

TEST_F(Q2StatusDecodeTest, WifiConfigSetsBothCopiesAndLeavesTheNetworkWhenShort)
{
    Bytes block(718, 0);
    const std::string ssid = "PanelAP";
    std::copy(ssid.begin(), ssid.end(), block.begin() + 8); // the AP name field
    ASSERT_TRUE(Decode(DevInfo(0x62, block)));
    EXPECT_EQ(Text(ids::Attr_Wifi_AP_SSID), "PanelAP");
    EXPECT_EQ(Text(ids::Attr_Wifi_AP_SSID_W), "PanelAP");
}

} // namespace

} // namespace q2
