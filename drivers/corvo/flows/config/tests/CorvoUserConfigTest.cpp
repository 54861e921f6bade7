// The user configuration's writes of both Corvo plug-ins against the strict
// simulated panel on the fake tick: the ROM write (118) with the edited
// value in its block, the answer, the read-back (117) no earlier than
// 3000 ms later and the task's end after it; a silent write; a panel that
// reports itself busy after the write (held until it is done, or until the
// busy limit); the RAM write (116). And, on the detector object with its
// machine held, a write the correction option refuses: nothing is sent.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "drivers/corvo/flows/config/CorvoConfigFlow.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoDetectorFixture.h"
#include "drivers/corvo/tests/CorvoTaskFixture.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvotasktest {

namespace {

constexpr int32_t kWriteRom = ids::Cmd_WriteUserROM;
constexpr uint8_t kRead = 117;
constexpr uint8_t kWriteRam = 116;
constexpr uint8_t kWriteRomT = 118;
constexpr size_t kTriggerByte = 58;

class CorvoUserConfigTest : public CorvoTaskTest {
protected:
    /// Connected, the trigger mode edited from the panel's 2 to 1.
    void EditTrigger()
    {
        ASSERT_TRUE(Connected());
        ASSERT_EQ(Attr(ids::Attr_UROM_TriggerMode_W), 2);
        ASSERT_EQ(SetInt(ids::Attr_UROM_TriggerMode_W, 1), 0);
    }
    /// Fake ms from the write's answer to the read-back request.
    std::optional<uint32_t> ReadBackAfterAnswer(uint32_t maxMs)
    {
        if (!RunUntil([&] { return !Answers(kWriteRomT).empty(); }, 3000)) return std::nullopt;
        const uint32_t answered = Answers(kWriteRomT).front().tick;
        if (!RunUntil([&] { return !Sent(kRead).empty(); }, maxMs)) return std::nullopt;
        return Sent(kRead).front().tick - answered;
    }
};

} // namespace

TEST_P(CorvoUserConfigTest, RomWriteReadsBackThreeSecondsAfterTheAnswerAndThenSucceeds)
{
    EditTrigger();
    ASSERT_EQ(Invoke(kWriteRom), 1);
    const std::optional<uint32_t> pause = ReadBackAfterAnswer(10000);
    ASSERT_TRUE(pause.has_value()) << Log();
    EXPECT_GE(*pause, 3000u);
    EXPECT_LE(*pause, 4200u); // the read's own pause of 1000 ms comes first
    EXPECT_FALSE(Ended(kWriteRom));
    ASSERT_TRUE(RunUntil([&] { return Ended(kWriteRom); }, 5000)) << Log();
    EXPECT_TRUE(EndedWith(kWriteRom, 4));
    const std::vector<SimCorvoLogEntry> write = Sent(kWriteRomT);
    ASSERT_EQ(write.size(), 1u);
    ASSERT_EQ(write[0].payload.size(), 512u);
    EXPECT_EQ(write[0].payload[kTriggerByte], 1);
    EXPECT_EQ(panel->Fields(SimCorvoBlock::User).triggerMode, 1);
    EXPECT_EQ(Attr(ids::Attr_UROM_TriggerMode), 1);
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 1000));
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

TEST_P(CorvoUserConfigTest, ASilentRomWriteFailsWithTwentyFourAfterSixSecondsAndDropsTheEdits)
{
    EditTrigger();
    panel->AddFault(SimCorvoFault::Silent(kWriteRomT));
    ASSERT_EQ(Invoke(kWriteRom), 1);
    ASSERT_TRUE(RunUntil([&] { return !Sent(kWriteRomT).empty(); }, 2000));
    const std::optional<uint32_t> waited =
        MsUntil(Sent(kWriteRomT).front().tick, [&] { return Ended(kWriteRom); }, 9000);
    ASSERT_TRUE(waited.has_value()) << Log();
    EXPECT_TRUE(EndedWith(kWriteRom, 5, 24));
    EXPECT_GE(*waited, 6000u - kLoggedLateMs);
    EXPECT_LE(*waited, 6200u);
    EXPECT_EQ(Attr(ids::Attr_UROM_TriggerMode_W), 2);
    EXPECT_TRUE(Sent(kRead).empty());
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::DConfigWrittingRomT timeout 3s."));
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady; }, 1000));
}

TEST_P(CorvoUserConfigTest, ABusyPanelHoldsTheReadBackUntilItIsDone)
{
    EditTrigger();
    SimCorvoReadings readings = panel->Readings();
    readings.busyAfterWrite = true;
    readings.busyEndsAfterMs = 12000;
    panel->SetReadings(readings);
    ASSERT_EQ(Invoke(kWriteRom), 1);
    const std::optional<uint32_t> held = ReadBackAfterAnswer(20000);
    ASSERT_TRUE(held.has_value()) << Log();
    EXPECT_GE(*held, 12000u);
    EXPECT_LE(*held, 13200u);
    ASSERT_TRUE(RunUntil([&] { return Ended(kWriteRom); }, 5000)) << Log();
    EXPECT_TRUE(EndedWith(kWriteRom, 4));
}

TEST_P(CorvoUserConfigTest, APanelBusyForeverIsReadBackAfterTheBusyLimit)
{
    EditTrigger();
    SimCorvoReadings readings = panel->Readings();
    readings.busyAfterWrite = true;
    readings.busyEndsAfterMs = -1;
    panel->SetReadings(readings);
    ASSERT_EQ(Invoke(kWriteRom), 1);
    const std::optional<uint32_t> held = ReadBackAfterAnswer(100000);
    ASSERT_TRUE(held.has_value()) << Log();
    EXPECT_GE(*held, 90000u);
    EXPECT_LE(*held, 91200u);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::FPD Busy state Timeout."));
    ASSERT_TRUE(RunUntil([&] { return Ended(kWriteRom); }, 5000)) << Log();
    EXPECT_TRUE(EndedWith(kWriteRom, 4));
}

TEST_P(CorvoUserConfigTest, RamWriteSendsOneSixteenAndReadsBack)
{
    EditTrigger();
    ASSERT_EQ(Invoke(ids::Cmd_WriteUserRAM), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_WriteUserRAM); }, 15000)) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_WriteUserRAM, 4));
    ASSERT_EQ(Sent(kWriteRam).size(), 1u);
    EXPECT_EQ(Sent(kWriteRam)[0].payload[kTriggerByte], 1);
    EXPECT_TRUE(Sent(kWriteRomT).empty());
    EXPECT_EQ(Sent(kRead).size(), 1u);
}

TEST_P(CorvoUserConfigTest, ARefusedWriteFailsWithThePanelsCode)
{
    EditTrigger();
    panel->AddFault(SimCorvoFault::ResultByte(kWriteRomT, 0xC2));
    ASSERT_EQ(Invoke(kWriteRom), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(kWriteRom); }, 3000)) << Log();
    EXPECT_TRUE(EndedWith(kWriteRom, 5, 20));
    EXPECT_EQ(Attr(ids::Attr_UROM_TriggerMode_W), 2);
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 1000));
}

CORVO_TASK_BUILDS(CorvoUserConfigTest);

} // namespace corvotasktest

namespace corvotest {

class CorvoUserConfigValidation : public CorvoDetectorTest {};

// An Acq2 write with the light frame first cannot take the pre-offset: the
// task fails with 20 before anything is sent (a send would fail with 22, the
// detector has no panel).
TEST_F(CorvoUserConfigValidation, AWriteTheCorrectionOptionRefusesSendsNothing)
{
    ASSERT_NE(Create(), nullptr);
    ParkMachine(corvostate::kReady);
    m_detector->WriteAttrInt(ids::Cfg_Acq2SubFlow, 1);
    m_detector->WriteAttrInt(ids::Attr_CurrentCorrectOption, 0x10000);
    ASSERT_EQ(m_detector->ReadAttrInt(ids::Attr_CurrentCorrectOption), 0x10000);
    const FpdAttrValue acq2 = MakeIntValue(ids::Enm_PrepCapMode_Acq2);
    ASSERT_EQ(m_detector->SetAttr(ids::Attr_UROM_PrepCapMode_W, &acq2), 0);
    const int32_t state = Read(ids::Attr_State);
    m_detector->Shared().currentCommand.store(ids::Cmd_WriteUserROM);
    for (bool rom : {true, false}) {
        CCorvoConfigFlow& config = m_detector->Flows().Config();
        EXPECT_FALSE(rom ? config.StartWriteRomTDConfig() : config.StartWriteDConfig());
        const std::vector<FsmMessage> posted = Posted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].message, corvomsg::kMsgTaskFailed);
        EXPECT_EQ(posted[0].Data(), static_cast<uint32_t>(ids::Cmd_WriteUserROM));
        EXPECT_EQ(posted[0].dataEx, 20u);
        EXPECT_EQ(Read(ids::Attr_State), state);
    }
}

} // namespace corvotest

} // namespace corvo
