// The sinks of the Q1 detector on a parked machine: the client's answer to
// the broadcast search (table of what is taken and what is ignored, fields
// read within their bounds), the link state, the calibration plug-in's
// attribute write, the correction-readiness rule, and the taking of a user
// block (ApplyDetectorConfig).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1DetectorFixture.h"
#include "drivers/q1/tests/Q1PanelBlock.h"
#include "fpd/FpdDeviceInfo.h"

namespace q1 {

namespace {

using namespace q1test;

// Must equal the serial that PanelBlock() carries by default: the tests expect Cfg_SN to hold this
// value after a plain PanelBlock() has been applied.
constexpr const char* kPanelSerial = "Q1SIM00000001";

// Builds a search answer whose text fields and product come from the arguments, while its config
// starts with the default PanelBlock() in every case, so the two can disagree.
FpdDeviceInfo FoundDevice(const std::string& serial, const std::string& address, int32_t productNo = 12)
{
    FpdDeviceInfo info{};
    info.productNo = productNo;
    std::strncpy(info.serialNumber, serial.c_str(), sizeof(info.serialNumber));
    std::strncpy(info.remoteIp, address.c_str(), sizeof(info.remoteIp));
    const DeviceConfigBlock block = PanelBlock();
    std::memcpy(info.config, block.data(), block.size());
    // The rest of config is non-zero, so a reader that runs past the block picks up 0xEE bytes.
    // config must be at least as long as the block, or the unsigned length would wrap.
    std::memset(info.config + block.size(), 0xEE, sizeof(info.config) - block.size()); // not a Q1 block
    return info;
}

// Calls the sinks directly against a parked machine, so what they post stays in the list that
// Posts() hands over. Posts() also empties that list: a second call shows only what came since the
// first.
class Q1SinksTest : public Q1DetectorTest {
protected:
    void SetUp() override
    {
        Create();
        // Searching state, product 12 and the connect task together let an answer be taken; the
        // cases below change the product or the task.
        Park(ids::Enm_State_Busy, q1state::kSearching);
        SetInt(ids::Cfg_ProductNo, 12);
        SetInt(ids::Attr_CurrentTask, ids::Cmd_Connect);
        // No answer carries this address, so finding it later shows that the answer was ignored.
        SetText(ids::Cfg_RemoteIP, "192.168.10.99");
    }

    std::string Text(int32_t attrId) { return Attr(attrId).GetString(); }
};

struct FoundCase {
    const char* name;
    std::string configuredSerial;
    int32_t allowMismatch;
    int32_t productNo;
    int32_t task;
    bool taken;
};

class Q1DeviceFoundTest : public Q1SinksTest, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(Q1DeviceFoundTest, AnAnswerIsTakenOrIgnoredAsItsSerialProductAndTaskSay)
{
    const FoundCase& c = GetParam();
    SetText(ids::Cfg_SN, c.configuredSerial);
    SetInt(ids::Cfg_AllowMismatchSN, c.allowMismatch);
    SetInt(ids::Attr_CurrentTask, c.task);
    const FpdDeviceInfo info = FoundDevice(kPanelSerial, "192.168.10.50", c.productNo);
    m_detector->OnDeviceFound(&info);
    if (c.taken) {
        EXPECT_EQ(Posts(), (std::vector<Posted>{{7, 0, 0}}));
        EXPECT_EQ(Text(ids::Cfg_RemoteIP), "192.168.10.50");
        EXPECT_EQ(Text(ids::Cfg_SN), kPanelSerial);
        // DestIP comes from the block inside the answer, Cfg_RemoteIP from the answer's remoteIp,
        // so the two differ.
        EXPECT_EQ(m_detector->ConfigRecord(CDetectorQ1::kUser).DestIP, "192.168.10.20");
        EXPECT_EQ(m_detector->ConfigRecord(CDetectorQ1::kUserWrite).SerialNo, kPanelSerial);
        EXPECT_TRUE(Contains(Log(), "Broadcast scan result received, Detector SN = Q1SIM00000001, remote IP = "
                                    "192.168.10.50"));
        // A second answer of the same search is ignored.
        const FpdDeviceInfo other = FoundDevice(kPanelSerial, "192.168.10.51");
        // Cfg_SN now equals this answer's serial, and product and task still fit, so only the
        // earlier take can be the reason for ignoring it.
        m_detector->OnDeviceFound(&other);
        EXPECT_TRUE(Posts().empty());
        EXPECT_EQ(Text(ids::Cfg_RemoteIP), "192.168.10.50");
    } else {
        EXPECT_TRUE(Posts().empty());
        EXPECT_EQ(Text(ids::Cfg_RemoteIP), "192.168.10.99");
        EXPECT_EQ(Text(ids::Cfg_SN), c.configuredSerial);
        EXPECT_EQ(m_detector->ConfigRecord(CDetectorQ1::kUser).SerialNo, "");
    }
}

// A configured serial that is empty or only blanks accepts the panel. Each refused row breaks one
// condition: a serial ending in 9 against 1 with mismatches not allowed, product 13 against 12, or
// task 0 in place of Cmd_Connect.
INSTANTIATE_TEST_SUITE_P(
    Cases, Q1DeviceFoundTest,
    ::testing::Values(FoundCase{"sameSerial", kPanelSerial, 0, 12, ids::Cmd_Connect, true},
                      FoundCase{"emptySerial", "", 0, 12, ids::Cmd_Connect, true},
                      FoundCase{"blankSerial", "  \t ", 0, 12, ids::Cmd_Connect, true},
                      FoundCase{"otherSerialAllowed", "Q1SIM00000009", 1, 12, ids::Cmd_Connect, true},
                      FoundCase{"otherSerial", "Q1SIM00000009", 0, 12, ids::Cmd_Connect, false},
                      FoundCase{"otherProduct", kPanelSerial, 0, 13, ids::Cmd_Connect, false},
                      FoundCase{"notConnecting", kPanelSerial, 0, 12, 0, false}),
    [](const ::testing::TestParamInfo<FoundCase>& info) { return info.param.name; });

TEST_F(Q1SinksTest, FoundDeviceTextsAreReadWithinTheirFieldsAndNullIsIgnored)
{
    // Posts() is first read after the second call, so its single entry also shows that the null
    // answer posted nothing.
    m_detector->OnDeviceFound(nullptr);
    SetText(ids::Cfg_SN, "");
    FpdDeviceInfo info = FoundDevice("", "");
    std::memset(info.serialNumber, 'S', sizeof(info.serialNumber)); // no terminating zero
    std::memset(info.remoteIp, '7', sizeof(info.remoteIp));
    m_detector->OnDeviceFound(&info);
    EXPECT_EQ(Posts(), (std::vector<Posted>{{7, 0, 0}}));
    // All 64 bytes are kept and reading stops there, although no zero ends the text.
    EXPECT_EQ(Text(ids::Cfg_SN), std::string(64, 'S'));
}

TEST_F(Q1SinksTest, AHardwareBreakPostsLinkLossOutsideTheConnectingStates)
{
    SetMachineState(q1state::kReady);
    m_detector->OnConnectionState(ids::Enm_ConnState_HardwareBreak, 0);
    EXPECT_EQ(Posts(), (std::vector<Posted>{{10, 0, 0}}));
    EXPECT_EQ(Read(ids::Attr_ConnState), ids::Enm_ConnState_HardwareBreak);
    EXPECT_EQ(Read(ids::Attr_ConnState_CmdCh), ids::Enm_ConnState_HardwareBreak);
    EXPECT_EQ(Read(ids::Attr_ConnState_ImgCh), ids::Enm_ConnState_HardwareBreak);
    EXPECT_TRUE(Contains(Log(), "Connect state changed from ConnState_"));
    for (int32_t state : {6, 8, 14, 15, 19}) {
        SetMachineState(state);
        m_detector->OnConnectionState(ids::Enm_ConnState_HardwareBreak, 0);
        EXPECT_TRUE(Posts().empty()) << state;
    }
    // Back where a break does post, so the empty list is due to the OK state and not to the
    // machine's state.
    SetMachineState(q1state::kReady);
    m_detector->OnConnectionState(ids::Enm_ConnState_OK, 0);
    EXPECT_TRUE(Posts().empty());
    EXPECT_TRUE(Contains(Log(), "Connect state changed from ConnState_HardwareBreak to ConnState_OK"));
}

TEST_F(Q1SinksTest, TheCalibrationPlugInWritesKnownAttributesOnly)
{
    const FpdAttrValue value = MakeIntValue(0x30);
    EXPECT_TRUE(m_detector->RequestAttrWrite(ids::Attr_CurrentCorrectOption, &value));
    EXPECT_EQ(Read(ids::Attr_CurrentCorrectOption), 0x30);
    EXPECT_FALSE(m_detector->RequestAttrWrite(4999, &value));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ1::RequestAttrWrite failed, Attribute not found, AttrID = 4999"));
    EXPECT_FALSE(m_detector->RequestAttrWrite(ids::Attr_CurrentCorrectOption, nullptr));
    FpdAttrValue read{};
    // Reads go through the calibration sink interface; an unknown id answers false, just as a
    // write to it does.
    EXPECT_TRUE(static_cast<ICalibrationEventSink*>(m_detector)->GetAttr(ids::Cfg_ProductNo, &read));
    EXPECT_EQ(read.intValue, 12);
    EXPECT_FALSE(static_cast<ICalibrationEventSink*>(m_detector)->GetAttr(4999, &read));
}

struct PreparedCase {
    int32_t prepCap;
    int32_t option;
    bool prepared;
};

class Q1CorrectionPreparedTest : public Q1SinksTest, public ::testing::WithParamInterface<PreparedCase> {};

TEST_P(Q1CorrectionPreparedTest, NeedsOffsetGainAndDefectAndNoSoftwarePostOffsetInAcq2)
{
    SetInt(ids::Attr_UROM_PrepCapMode, GetParam().prepCap);
    SetInt(ids::Attr_CurrentCorrectOption, GetParam().option);
    EXPECT_EQ(m_detector->IsCorrectionPrepared(), GetParam().prepared);
    EXPECT_EQ(Read(ids::Attr_CorrectionPrepared), GetParam().prepared ? 1 : 0);
}

// Offset, gain and defect must each be chosen, by the low bit (0x1, 0x4, 0x10) or the same bit
// shifted left by 16. 0x1 | 0x4 = 0x5 lacks defect and fails. 0x20000 | 0x4 | 0x10 = 0x20014
// passes with mode 0, where 0x20000 serves as the offset, but fails with mode 1; the last row
// shows that mode 1 alone refuses nothing.
INSTANTIATE_TEST_SUITE_P(Cases, Q1CorrectionPreparedTest,
                         ::testing::Values(PreparedCase{0, 0x1 | 0x4 | 0x10, true},
                                           PreparedCase{0, 0x10000 | 0x40000 | 0x100000, true},
                                           PreparedCase{0, 0x1 | 0x4, false}, PreparedCase{0, 0x4 | 0x10, false},
                                           PreparedCase{0, 0x1 | 0x10, false},
                                           PreparedCase{0, 0x20000 | 0x4 | 0x10, true},
                                           PreparedCase{1, 0x20000 | 0x4 | 0x10, false},
                                           PreparedCase{1, 0x1 | 0x4 | 0x10, true}));

TEST_F(Q1SinksTest, ATakenUserBlockSetsProductSizeAndTheConfiguredSerial)
{
    SetText(ids::Cfg_SN, "OLDSERIAL");
    ASSERT_TRUE(m_detector->ApplyDetectorConfig(PanelBlock()));
    EXPECT_EQ(Read(ids::Attr_Width), 1024);
    EXPECT_EQ(Read(ids::Attr_Height), 1024);
    EXPECT_EQ(Text(ids::Cfg_SN), kPanelSerial);
    EXPECT_EQ(m_detector->ConfigRecord(CDetectorQ1::kUserWrite).DestPort, 32897);
}

TEST_F(Q1SinksTest, AnUnknownProductIsRefusedWithTheBlockKept)
{
    PanelBlockFields fields;
    fields.productNo = 999;
    EXPECT_FALSE(m_detector->ApplyDetectorConfig(PanelBlock(fields)));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ1::InitProductInfoAttr failed, error product number"));
    // The refusal does not undo the copy: the record holds 999 even though the call returned
    // false, so a filled record is no proof of an accepted block.
    EXPECT_EQ(m_detector->ConfigRecord(CDetectorQ1::kUser).ProductNo, 999);
    // The flag is set: a found device is no longer taken.
    const FpdDeviceInfo info = FoundDevice(kPanelSerial, "192.168.10.50");
    m_detector->OnDeviceFound(&info);
    EXPECT_TRUE(Posts().empty());
}

} // namespace

} // namespace q1
