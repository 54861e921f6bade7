// What CDetectorQ2 does with a configuration block the panel answered: the
// user read (AfterRead), the factory read (the 0x7E decoding and
// AfterReadRom), the calibration plug-in's one-time initialisation and the
// settings report. Blocks are laid out by byte offset, as the panel keeps
// them; answers are whole response frames.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "detector/DetectorExports.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/proto/Q2Response.h"
#include "drivers/q2/tests/Q2TestAccess.h"
#include "drivers/q2/tests/Q2TestSupport.h"
#include "framework/attributes/AttrValue.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/EventRecorder.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/TestWorkDir.h"

namespace q2 {

namespace {

using Access = CDetectorQ2TestAccess;
using Bytes = std::vector<uint8_t>;

// Feeds hand-built configuration answers to a CDetectorQ2 and checks what it keeps. Block lays out
// the 512 configuration bytes, Answer wraps them in a response frame, and the fixture's Read
// passes the frame to AfterRead; the factory tests call DecodeFactoryConfigAnswer instead. The
// results are then read from the records, the attributes, the log and the calls recorded by the
// simulated calibration plug-in. Refusals must return their code and leave the plug-in
// uninitialised, while an accepted block updates records, image sizes and serial number.
constexpr const char* kSerial = "SIMQ2PANEL001";

/// A 512-byte block of `product` with `serial` (13 characters), trigger
/// mode and exposure mode, laid out as the panel keeps it.
Bytes Block(int32_t product, const std::string& serial = kSerial, int trigger = 0, int expMode = 0)
{
    // Starts as zeros, so fields a test does not set are read as 0.
    Bytes b(512, 0);
    // The product is stored low byte first: 999 is 0x03E7, giving 0xE7 in byte 0 and 0x03 in byte
    // 1.
    b[0] = static_cast<uint8_t>(product & 0xFF);
    b[1] = static_cast<uint8_t>(product >> 8);
    b[58] = static_cast<uint8_t>(trigger);
    b[134] = static_cast<uint8_t>(expMode);
    // The serial is stored backwards from byte 255: its first character is at 255 and the
    // thirteenth at 243. Longer text is cut at 13 characters, and shorter text leaves zeros in the
    // lower bytes.
    for (size_t i = 0; i < serial.size() && i < 13; ++i) b[255 - i] = static_cast<uint8_t>(serial[i]);
    return b;
}

/// A successful response frame to `cmd` carrying `payload`.
Bytes Answer(uint8_t cmd, const Bytes& payload)
{
    // The length field counts 5 bytes more than the payload and the frame has 14 more. For a
    // 512-byte block that is 517 (0x0205) and 526.
    const size_t length = payload.size() + 5;
    Bytes frame(payload.size() + 14, 0);
    frame[0] = 0x55;
    frame[1] = 0xAB;
    // High byte first, the opposite of the product number inside the block: 517 becomes 0x02,
    // 0x05.
    frame[5] = static_cast<uint8_t>(length >> 8);
    frame[6] = static_cast<uint8_t>(length);
    frame[7] = 3;
    frame[9] = 0x80;
    frame[10] = cmd;
    // The payload starts at byte 12. With an empty payload the loop does nothing and the frame is
    // 14 bytes long, which the EmptyAnswer row uses.
    for (size_t i = 0; i < payload.size(); ++i) frame[12 + i] = payload[i];
    frame.back() = 0xAA;
    return frame;
}

class Q2ConfigReadTest : public ::testing::Test {
protected:
    void SetUp() override { Create(Q2Config{}); }
    void TearDown() override { Destroy(); }

    // Can be called again within a test to start over with another configuration. A failed ASSERT
    // returns from this function only, leaving m_detector null.
    void Create(const Q2Config& config)
    {
        // The old detector has to go before m_dir is replaced, because it was created from that
        // directory's path.
        Destroy();
        m_dir = std::make_unique<TestWorkDir>(config.Text().c_str());
        IDetector* detector = CreateQ2Quickly(m_dir->Path());
        ASSERT_NE(detector, nullptr);
        m_detector = static_cast<CDetectorQ2*>(detector);
    }

    void Destroy()
    {
        // TearDown also runs when SetUp failed, and Create calls this before any detector exists,
        // so null is a normal case. Clearing the pointer afterwards prevents a second destroy.
        if (m_detector != nullptr) DestroyQ2Quickly(m_detector);
        m_detector = nullptr;
    }

    // Wraps the frame as a response and hands it to AfterRead directly, so no link or panel takes
    // part. The defaults describe an ordinary user read; the hardware offset test passes true for
    // the last argument.
    int32_t Read(const Bytes& frame, bool keepCorrection = true, bool hwOffsetOnly = false)
    {
        const CQ2Response answer(frame.data(), static_cast<uint32_t>(frame.size()));
        return m_detector->AfterRead(answer, keepCorrection, hwOffsetOnly);
    }

    int32_t Int(int32_t attrId)
    {
        FpdAttrValue value{};
        EXPECT_EQ(m_detector->GetAttr(attrId, &value), 0) << attrId;
        return value.intValue;
    }

    std::string Text(int32_t attrId)
    {
        FpdAttrValue value{};
        EXPECT_EQ(m_detector->GetAttr(attrId, &value), 0) << attrId;
        return ReadTextField(value.text);
    }

    // Looks up the simulated control behind the detector's calibration object and filters its
    // recorded calls. Without a control the list is empty too, so the test that expects exactly
    // one Init is what shows that the lookup works.
    std::vector<std::string> CalibrationInits()
    {
        ISimCalibrationControl* control = fpdtest::SimCalibrationControlOf(m_calibrationLib, m_detector->Calibration());
        std::vector<std::string> inits;
        if (control == nullptr) return inits;
        // Searching backwards from position 0 can match only at the start, so this keeps calls
        // that begin with "Init(" and not those that merely contain it.
        for (const std::string& call : control->Calls())
            if (call.rfind("Init(", 0) == 0) inits.push_back(call);
        return inits;
    }

    EventRecorder m_client;
    std::unique_ptr<TestWorkDir> m_dir;
    sysutil::sysdll m_calibrationLib;
    CDetectorQ2* m_detector = nullptr;
};

// --- Refusals --------------------------------------------------------------

struct RefusalCase {
    // Pairs the detector's settings before the read with the answer it gets. The text in logText
    // is required in all rows, unlike the nullable one in the configuration checks.
    const char* name;
    int32_t cfgProduct;
    const char* cfgSerial;
    int32_t allowMismatch;
    bool reconnecting;
    Bytes payload;
    int32_t expected;
    const char* logText;
    bool serialAdopted = false; ///< the refusal comes after Cfg_SN took the block's serial
};

class AfterReadRefusalTest : public Q2ConfigReadTest, public ::testing::WithParamInterface<RefusalCase> {};

// The settings go in before the answer because AfterRead compares the block with them as it runs.
TEST_P(AfterReadRefusalTest, ReturnsTheCodeAndLogsWhy)
{
    const RefusalCase& c = GetParam();
    m_detector->WriteAttrInt(ids::Cfg_ProductNo, c.cfgProduct);
    m_detector->WriteAttrText(ids::Cfg_SN, c.cfgSerial);
    m_detector->WriteAttrInt(ids::Cfg_AllowMismatchSN, c.allowMismatch);
    m_detector->Shared().reconnecting = c.reconnecting;

    EXPECT_EQ(Read(Answer(0x75, c.payload)), c.expected);
    EXPECT_TRUE(Contains(m_dir->Log(), c.logText)) << m_dir->Log();
    // None of these initialise the plug-in or adopt the serial number.
    EXPECT_TRUE(CalibrationInits().empty());
    // UnknownProduct is the exception: the block's serial has already been stored in Cfg_SN when
    // the product lookup fails with 27, and it stays there.
    EXPECT_EQ(Text(ids::Cfg_SN), c.serialAdopted ? std::string(kSerial) : std::string(c.cfgSerial));
}

// Takes the block by value, so the shortened copy leaves the caller's bytes alone.
Bytes Cut(Bytes bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// The order of the checks shows in the codes. 511 bytes is one short of a block and gives 20. A
// configured product of 12 refuses 92 with 23, while 0 lets 999 past that comparison, to fail
// later with 27. Allowing a serial mismatch does not help during a reconnect, which still gives
// 23.
const RefusalCase kRefusalCases[] = {
    {"ShortBlock", 12, "", 0, false, Cut(Block(12), 511), 20, "configuration block too short"},
    {"EmptyAnswer", 12, "", 0, false, {}, 20, "configuration block too short"},
    {"OtherProduct", 12, "", 0, false, Block(92), 23, "CDetectorQ2::Compare ProductNo failed, error product number"},
    {"OtherSerial", 12, "OTHERSERIAL01", 0, false, Block(12), 23,
     "CDetectorQ2::Compare ProductSN failed, error product SN"},
    {"OtherSerialAllowedButReconnecting", 12, "OTHERSERIAL01", 1, true, Block(12), 23,
     "CDetectorQ2::Compare ProductSN failed, error product SN"},
    {"ContinuousOnProduct12", 12, "", 0, false, Block(12, kSerial, 0, 129), 20,
     "CDetectorQ2::ExpMode Continous and ProductType is support NDT mode"},
    {"UnknownProduct", 0, "", 0, false, Block(999), 27, "CDetectorQ2::InitProductInfo failed, error product number",
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, AfterReadRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A short answer must be refused before anything is copied. The trigger mode is at byte 58, well
// inside the 500 bytes sent, so a partial copy would turn the 2 set here into 3.
TEST_F(Q2ConfigReadTest, AShortAnswerChangesNoBlockNorRecord)
{
    const DeviceConfigBlock before = m_detector->Records().configBlock;
    m_detector->Records().userRom.TriggerMode = 2;
    EXPECT_EQ(Read(Answer(0x75, Cut(Block(12, kSerial, 3), 500))), 20);
    EXPECT_EQ(m_detector->Records().configBlock, before);
    EXPECT_EQ(m_detector->Records().userRom.TriggerMode, 2);
}

// --- A block taken ---------------------------------------------------------

TEST_F(Q2ConfigReadTest, ABlockBecomesTheRecordsTheSizesAndTheSerial)
{
    // With the mismatch allowed and no reconnect in progress, a different serial is accepted and
    // replaces the configured one, unlike in the refusal table.
    m_detector->WriteAttrInt(ids::Cfg_AllowMismatchSN, 1);
    m_detector->WriteAttrText(ids::Cfg_SN, "OTHERSERIAL01");
    ASSERT_EQ(Read(Answer(0x75, Block(12, kSerial, 3))), 0);

    EXPECT_EQ(Text(ids::Cfg_SN), kSerial);
    EXPECT_EQ(Text(ids::Attr_UROM_SerialNo), kSerial);
    // The factory attributes show the user values until a factory read.
    EXPECT_EQ(Text(ids::Attr_FROM_SerialNo), kSerial);
    EXPECT_EQ(Int(ids::Attr_UROM_TriggerMode), 3);
    EXPECT_EQ(Int(ids::Attr_FROM_TriggerMode), 3);
    // An ordinary read also refreshes the write copy, so later edits start from the panel's
    // values.
    EXPECT_EQ(m_detector->Records().userRomW.TriggerMode, 3);
    // These sizes come from the product number, as the block built here sets no size: product 12
    // gives 1024 by 1024 and a preview of half that on both sides.
    EXPECT_EQ(Int(ids::Attr_Width), 1024);
    EXPECT_EQ(Int(ids::Attr_Height), 1024);
    EXPECT_EQ(Int(ids::Attr_PrevImg_Width), 512);
    EXPECT_EQ(Int(ids::Attr_PrevImg_Height), 512);
    // The raw block is kept as received, so the serial's first character is still at byte 255.
    EXPECT_EQ(m_detector->Records().configBlock[255], 'S');
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::AfterRead: return config data"));
}

// The second read succeeds as well but must not initialise the plug-in again, so two reads leave
// one Init call.
TEST_F(Q2ConfigReadTest, TheCalibrationPluginIsInitialisedOnceWithTheFrameSize)
{
    ASSERT_EQ(Read(Answer(0x75, Block(12))), 0);
    ASSERT_EQ(Read(Answer(0x75, Block(12))), 0);
    const std::vector<std::string> inits = CalibrationInits();
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_TRUE(Contains(inits[0], "Init(1024,1024,1024,1024,")) << inits[0];
    // Cfg_DefaultSubset is empty, Cfg_LogLevel 0.
    EXPECT_TRUE(Contains(inits[0], ",,0)")) << inits[0];
}

TEST_F(Q2ConfigReadTest, AReadWhileConnectedLeavesThePluginAlone)
{
    // The preceding test leaves this flag as created and does get an Init call. Clearing it is
    // what keeps the plug-in untouched, although the read itself still returns 0.
    m_detector->Shared().disconnectExpected = false;
    ASSERT_EQ(Read(Answer(0x75, Block(12))), 0);
    EXPECT_TRUE(CalibrationInits().empty());
}

// Simulates unsaved edits: both write copies hold trigger mode 1 while the block says 3. With
// hwOffsetOnly set, just the offset type 2 reaches those copies and the edits survive, while the
// factory read copy still takes the block's 3.
TEST_F(Q2ConfigReadTest, AHardwareOffsetReadKeepsTheOtherEditsOfTheWriteCopies)
{
    Bytes block = Block(12, kSerial, 3);
    block[125] = 2; // hardware offset type
    m_detector->Records().userRomW.TriggerMode = 1;
    m_detector->Records().factoryRomW.TriggerMode = 1;
    ASSERT_EQ(Read(Answer(0x75, block), true, true), 0);
    EXPECT_EQ(m_detector->Records().userRomW.TriggerMode, 1);
    EXPECT_EQ(m_detector->Records().userRomW.HWOffsetType, 2);
    EXPECT_EQ(m_detector->Records().factoryRomW.HWOffsetType, 2);
    EXPECT_EQ(m_detector->Records().factoryRom.TriggerMode, 3);
}

// --- The factory read -------------------------------------------------------

TEST_F(Q2ConfigReadTest, AFactoryAnswerBecomesBothBlockImagesAndTheFactoryRecords)
{
    // An answer without data is refused with the same code as a block that is too short.
    ASSERT_EQ(m_detector->DecodeFactoryConfigAnswer(CQ2Response()), 20);
    // 400 bytes still include the serial at bytes 243 to 255, so a partial decode would show up in
    // the serial attribute checked below.
    const Bytes shortAnswer = Answer(0x7E, Cut(Block(12, "FACTORYSERIAL"), 400));
    EXPECT_EQ(m_detector->DecodeFactoryConfigAnswer(CQ2Response(shortAnswer.data(), shortAnswer.size())), 20);
    EXPECT_FALSE(m_detector->Shared().factoryConfigRead.load());
    EXPECT_EQ(Text(ids::Attr_UROM_SerialNo), "");

    const Bytes frame = Answer(0x7E, Block(12, "FACTORYSERIAL", 5));
    ASSERT_EQ(m_detector->DecodeFactoryConfigAnswer(CQ2Response(frame.data(), frame.size())), 0);
    // The flag is raised by the complete answer and not by the refused ones, so it tells that
    // factory values are really present.
    EXPECT_TRUE(m_detector->Shared().factoryConfigRead.load());
    EXPECT_EQ(Text(ids::Attr_UROM_SerialNo), "FACTORYSERIAL");
    EXPECT_EQ(Text(ids::Attr_FROM_SerialNo), "FACTORYSERIAL");
    EXPECT_EQ(m_detector->Records().factoryRomW.TriggerMode, 5);
    // One factory answer fills both raw images, so the trigger mode 5 is at byte 58 in the user
    // block and in the ROM block.
    EXPECT_EQ(m_detector->Records().configBlock[58], 5);
    EXPECT_EQ(m_detector->Records().romConfigBlock[58], 5);
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::AfterReadRom: return rom config data"));
}

// --- The settings report ---------------------------------------------------

TEST_F(Q2ConfigReadTest, TheReportNamesTheItemsAndTheValues)
{
    // A local record is enough because the report prints the record it is given, not the
    // detector's own. Fields left unset here appear in the log as 0.
    DeviceConfigRecord record;
    record.TriggerMode = 3;
    record.InnerSubFlow = 1;
    // A value without a matching item prints as empty text: the label is followed directly by the
    // line end, and the number 7 does not appear.
    record.PrepCapMode = 7; // no item
    record.ExpWindowTime = 1200;
    record.SetDelayTime = 700;
    record.AcquireDelayTime = 15;
    record.SelfCapEnable = 1;
    record.HvgXRayOn = 1;
    m_detector->LogModeAndParameters(record);
    const std::string log = m_dir->Log();
    EXPECT_TRUE(Contains(log, "CDetectorQ2::Mode And Parameter Setting:"));
    EXPECT_TRUE(Contains(log, "CDetectorQ2::Trigger Mode: Enm_TriggerMode_Prep | Inner SubFlow: "
                              "Enm_InnerSubFlow_CycleAcq | PrepCap Mode: \n"))
        << log;
    EXPECT_TRUE(Contains(log, "CDetectorQ2::Exposure Window Time: 1200 | Set Delay Time: 700 | Acquire Delay Time: 15 "
                              "| Self ClearEnable: 0 | Self CapEnable: 1"));
    EXPECT_TRUE(Contains(log, "CDetectorQ2::Hvg Prep On: 0 | Hvg XRay Enable: 0 | Hvg XRay On: 1"));
}

} // namespace

} // namespace q2
