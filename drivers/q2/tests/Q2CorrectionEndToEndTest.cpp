// Brisa.so on the simulated panel: the correction option task through the
// plug-in alone and through the panel's correction chain, the template
// check, the template list, the panel's pre-offset template generation,
// the reset with its start-up wait and read-back, the recovery and the
// readings. All on the fake tick.
#include <gtest/gtest.h>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/codecs/reports/TemplateListReport.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "testing/CaliSubsetTable.h"
#include "testing/SimCalibrationLookup.h"

namespace q2 {

namespace q2flow {
namespace {

// Runs correction commands against a driver connected to the simulated panel and judges them from
// outside: by the client events, by the frames the panel logged and by the attributes read back. A
// test calls Start, then gives the panel the templates, faults or delays it needs, invokes the
// command and moves the fake tick until the task's end event arrives. Start forgets the events and
// clears the panel log, so what Sent and LastTaskEnd return comes from the test's own command.
// SetOption wraps this for the correction option and also waits for the state machine to return to
// state 2.
constexpr uint8_t kWriteRomT = 0x76;
constexpr uint8_t kRead = 0x75;
// One command serves several purposes, told apart by the payload: {4, 2, 1} appears when a
// template is switched on and {1, 2, 0} when the template list is asked for. That is why Sent
// keeps payload bytes for this command alone.
constexpr uint8_t kManageFile = 0xE6;
// Index into the user ROM block. The option tests read it after a switch (2 for option 0x1, 1 for
// option 0x2), and the reset tests seed it beforehand so that the read-back has an option to
// rebuild.
constexpr size_t kHwOffsetTypeByte = 125;

// The parameter is zeroed first, so the fields not set here hold no stray values when it goes to
// Invoke.
FpdParam IntParam(int32_t value)
{
    FpdParam param{};
    param.kind = FpdParamKind_Value;
    param.value = MakeIntValue(value);
    return param;
}

class CorrectionFlowTest : public Q2FlowTest {
protected:
    // The driver is created before it connects, and the events and the log are cleared last, so
    // the traffic of the connect never counts as the test's own. Faults and panel settings belong
    // after this call, where they cannot disturb the connect.
    bool Start(const std::string& sdkLines = "")
    {
        if (!Create(PanelConfig("", sdkLines))) return false;
        if (!ConnectToPanel()) return false;
        ForgetEvents();
        panel->ClearLog();
        return true;
    }

    // The vector lives only until this call returns, while the task it starts runs on; the caller
    // follows the task with RunUntilEnded.
    int32_t InvokeWith(int32_t cmd, std::vector<FpdParam> params)
    {
        return detector->Invoke(cmd, params.data(), static_cast<int32_t>(params.size()));
    }

    /// The commands and the first payload bytes (up to 3) the driver sent since the last ClearLog.
    std::vector<std::vector<int32_t>> Sent()
    {
        std::vector<std::vector<int32_t>> out;
        for (const SimQ2LogEntry& e : FromDriver()) {
            std::vector<int32_t> row = {e.command};
            // Other commands stay rows of one number, so an expected list can say {kRead} without
            // knowing the payload. The size check lets a shorter frame give a shorter row instead
            // of reading past its end.
            if (e.command == kManageFile)
                for (size_t i = 0; i < 3 && i < e.payload.size(); ++i) row.push_back(e.payload[i]);
            out.push_back(row);
        }
        return out;
    }

    // Keeps the last match since ForgetEvents. Without an end it returns {0, 0, 0}, which no real
    // end equals, as those carry id 4 (succeeded), 5 (failed) or 6 (canceled). The third number is
    // the result code, 0 on success.
    TaskEvent LastTaskEnd(int32_t cmd)
    {
        TaskEvent last{0, 0, 0};
        for (const TaskEvent& e : TaskEvents())
            if (e.id >= 4 && e.id <= 6 && e.param1 == cmd) last = e;
        return last;
    }

    /// Cmd_SetCorrectOption(option) to its end.
    TaskEvent SetOption(int32_t option, uint32_t maxMs = 30000)
    {
        // Needed when a test sets two options in a row: the end of the first would otherwise
        // satisfy RunUntilEnded for the second at once. The panel log is not cleared here, so Sent
        // keeps growing over several calls unless the test calls ClearLog.
        ForgetEvents();
        EXPECT_EQ(InvokeWith(ids::Cmd_SetCorrectOption, {IntParam(option)}), fpd::kPending);
        EXPECT_TRUE(RunUntilEnded(ids::Cmd_SetCorrectOption, maxMs));
        // The end event can reach the client before the machine is back in state 2. Waiting for it
        // here lets the next command start from the ready state.
        EXPECT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 1000));
        return LastTaskEnd(ids::Cmd_SetCorrectOption);
    }
};

TEST_F(CorrectionFlowTest, SoftwareOptionEndsTheTaskAndBecomesTheDefault)
{
    ASSERT_TRUE(Start());
    // 0x20000 holds no bit that the panel applies. Invoke still answers pending and the result
    // still comes as an event, but no frame leaves the driver.
    EXPECT_EQ(SetOption(0x20000), (TaskEvent{4, ids::Cmd_SetCorrectOption, 0}));
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0x20000);
    EXPECT_EQ(Attr(ids::Cfg_DefaultCorrectOption), 0x20000);
    EXPECT_TRUE(Sent().empty()) << "the panel takes no part";
}

TEST_F(CorrectionFlowTest, SubsetsThatLeadOutOfTheWorkDirAreRefused)
{
    ASSERT_TRUE(Start());
    // The last callback runs a command to its end and gives the id of the end event. It gives 0
    // when nothing ended within 5000 ms of fake time, which cannot be mistaken for an end.
    fpdtest::ExpectCaliSubsetsStayInTheWorkDir(
        {detector, WorkDir(), [this] { return Log(); },
         [this](int32_t cmd) { return RunUntilEnded(cmd, 5000) ? LastTaskEnd(cmd).id : 0; }});
}

TEST_F(CorrectionFlowTest, ASubsetLinkThatStaysInsideIsWrittenThrough)
{
    ASSERT_TRUE(Start());
    // The calibration control is reached through this object, so it stays in scope for as long as
    // the pointer is used.
    sysutil::sysdll library;
    ISimCalibrationControl* calibration = fpdtest::SimCalibrationControlOf(library);
    ASSERT_NE(calibration, nullptr);
    // No preview of a pre-offset dark capture (it would reach the plug-in as
    // a dark frame of its own); each frame follows its capture's last answer
    // by its read-out, as the offset run's states expect.
    SimQ2Settings settings = panel->Settings();
    settings.sendPreview = false;
    settings.readoutMs = 100;
    // The changes above were made to a local copy and reach the panel only here, so this has to
    // come before the first offset run.
    panel->SetSettings(settings);
    // One complete offset generation: script the plug-in, start the command, wait for its end and
    // collect what the client saw. If the task does not end within 60000 ms of fake time, the
    // result is returned as constructed.
    const auto offsetRun = [&] {
        SimCaliOffsetRun run;
        run.totalFrames = 1;
        calibration->ScriptOffsetRun(run);
        ForgetEvents();
        fpdtest::OffsetRunEnd end;
        EXPECT_EQ(detector->Invoke(ids::Cmd_OffsetGeneration, nullptr, 0), fpd::kPending);
        if (!RunUntilEnded(ids::Cmd_OffsetGeneration, 60000)) return end;
        EXPECT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 5000));
        // Events can still arrive after the machine is ready. The extra second lets them in before
        // the list of event ids is taken.
        EXPECT_TRUE(Run(1000));
        const TaskEvent last = LastTaskEnd(ids::Cmd_OffsetGeneration);
        end.event = last.id;
        end.code = last.param2;
        for (const RecordedEvent& e : Events()) end.eventIds.push_back(e.eventId);
        return end;
    };
    // The run's first capture (PREP_SINGLE_TIME) sends the preview its
    // answer announces.
    fpdtest::ExpectSubsetLinksAreWrittenInside(
        {detector, WorkDir(), [this] { return Log(); },
         [this](int32_t cmd) { return RunUntilEnded(cmd, 5000) ? LastTaskEnd(cmd).id : 0; }, 0, 1},
        offsetRun);
}

TEST_F(CorrectionFlowTest, PanelChainRunsOffsetGainDefectInOrder)
{
    ASSERT_TRUE(Start());
    panel->SetHwTemplates(2, 0, 1, {{"2026-01-01 10:00:00.000", 1}});
    panel->SetHwTemplates(4, 0, 1, {{"2026-01-01 10:00:00.000", 1}});
    // 0x15 is 0x1 (panel pre-offset) + 0x4 (panel gain) + 0x10 (panel defect). The offset takes
    // the ROM write and the read-back, and gain and defect then take one switch frame each, with
    // template types 2 and 4.
    EXPECT_EQ(SetOption(0x15), (TaskEvent{4, ids::Cmd_SetCorrectOption, 0}));
    const std::vector<std::vector<int32_t>> expected = {{kWriteRomT}, {kRead}, {kManageFile, 4, 2, 1}, {kManageFile, 4, 4, 1}};
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0x15);
    EXPECT_EQ(panel->Violations(), std::vector<std::string>{});
    EXPECT_EQ(Attr(ids::Cfg_DefaultCorrectOption), 0x15);
    EXPECT_EQ(panel->Block(SimQ2Block::UserRom)[kHwOffsetTypeByte], 2) << "pre-offset";
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Set CorrectionOption:0x15"));
}

TEST_F(CorrectionFlowTest, OffsetTypeChangeWritesAndReadsBackOnly)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ(SetOption(0x1), (TaskEvent{4, ids::Cmd_SetCorrectOption, 0}));
    // SetOption forgets events only. Without this the frames of the first option would be counted
    // with those of the second.
    panel->ClearLog();
    // Going from 0x1 to 0x2 changes just the offset type, from 2 to 1 in the ROM byte. No gain or
    // defect bit is involved, so no template switch follows the read-back.
    EXPECT_EQ(SetOption(0x2), (TaskEvent{4, ids::Cmd_SetCorrectOption, 0}));
    const std::vector<std::vector<int32_t>> expected = {{kWriteRomT}, {kRead}};
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0x2);
    EXPECT_EQ(panel->Block(SimQ2Block::UserRom)[kHwOffsetTypeByte], 1) << "post-offset";
}

TEST_F(CorrectionFlowTest, RomWriteErrorLeavesTheOptionAndFailsTheTask)
{
    ASSERT_TRUE(Start());
    panel->AddFault(SimQ2Fault::ResultByte(kWriteRomT, 0xC2));
    // The chain stops at the failed write: one frame was sent, no read-back followed, and the
    // current option is still the 0 it had before.
    EXPECT_EQ(SetOption(0x1), (TaskEvent{5, ids::Cmd_SetCorrectOption, 20}));
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0);
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(CorrectionFlowTest, SilentSwitchFailsAfterItsLimit)
{
    ASSERT_TRUE(Start("Cfg_SubjoinDelayTime=300\r\n"));
    panel->AddFault(SimQ2Fault::Silent(kManageFile));
    std::atomic<uint32_t> failed{0};
    // The tick is taken when the event is delivered. Reading it after SetOption returns would add
    // the time spent waiting for state 2.
    client.onEvent = [&](const RecordedEvent& e) {
        if (e.eventId == 5) failed = platform::GetTickCount();
    };
    // 0x5 needs the offset first and the gain switch second. The offset goes through and is
    // applied as 0x1, then the unanswered switch fails the task with 22. The expected limit of
    // 5300 ms is 5000 plus the configured 300.
    EXPECT_EQ(SetOption(0x5), (TaskEvent{5, ids::Cmd_SetCorrectOption, 22}));
    const uint32_t sent = TickOf(kManageFile, SimQ2Direction::FromDriver);
    ASSERT_NE(sent, 0u);
    // The panel logs the frame when it takes it, which can be one step of
    // the tick after the driver started the step's clock.
    EXPECT_GE(failed.load() - sent, 5300u - 15u);
    EXPECT_LT(failed.load() - sent, 5300u + 500u);
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0x1) << "the panel's offset stays";
}

TEST_F(CorrectionFlowTest, MissingDefectTemplateEntryFailsTheGridOptionWith15)
{
    ASSERT_TRUE(Start());
    // The third argument is 3 while the only entry has index 1. In the reset tests, where both are
    // 1, the same template counts as present.
    panel->SetHwTemplates(4, 1, 3, {{"2026-01-01 10:00:00.000", 1}});
    // 0x1000015 is 0x15 with the grid bit 0x1000000 added. That bit puts a check of the defect
    // templates in front, so the first frame is the list request for type 4 and not a ROM write.
    EXPECT_EQ(SetOption(0x1000015), (TaskEvent{5, ids::Cmd_SetCorrectOption, 15}));
    ASSERT_FALSE(Sent().empty());
    EXPECT_EQ(Sent()[0], (std::vector<int32_t>{kManageFile, 1, 4, 0}));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Defect template proofread failed."));
    EXPECT_EQ(Attr(ids::Attr_State), 1) << "Ready again";
}

TEST_F(CorrectionFlowTest, TemplateListReachesTheClient)
{
    ASSERT_TRUE(Start());
    panel->SetHwTemplates(2, 1, 2, {{"2026-02-03 04:05:06.007", 1}, {"2026-03-04 05:06:07.008", 2}});
    ASSERT_EQ(InvokeWith(ids::Cmd_QueryHwCaliTemplateList, {IntParam(2)}), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_QueryHwCaliTemplateList));
    EXPECT_EQ(LastTaskEnd(ids::Cmd_QueryHwCaliTemplateList), (TaskEvent{4, ids::Cmd_QueryHwCaliTemplateList, 0}));
    // The panel's answer rebuilt by hand: five leading bytes, then 33 bytes per entry, being 32 of
    // text padded with zeros and one index. Two entries give 5 + 2 * 33 = 71 bytes.
    std::vector<uint8_t> list = {1, 2, 1, 2, 2};
    for (const auto& [text, index] : {std::pair<std::string, uint8_t>{"2026-02-03 04:05:06.007", 1}, {"2026-03-04 05:06:07.008", 2}}) {
        for (size_t c = 0; c < 32; ++c) list.push_back(c < text.size() ? static_cast<uint8_t>(text[c]) : 0);
        list.push_back(index);
    }
    int32_t type = 0;
    // The expected block comes from the driver's own builder, so this test covers the way of the
    // list from the panel to the client, not the layout the builder produces.
    const std::vector<uint8_t> golden = BuildHwCalibrationFileList(list.data(), list.size(), type);
    // Without this flag the loop would pass when no list event came at all.
    bool seen = false;
    for (const RecordedEvent& e : Events())
        if (e.eventId == ids::Evt_HwCaliTemplateList) {
            seen = true;
            EXPECT_EQ(e.param1, 2);
            EXPECT_EQ(e.block, golden);
        }
    EXPECT_TRUE(seen);
}

TEST_F(CorrectionFlowTest, TemplateListErrorEndsInReady)
{
    ASSERT_TRUE(Start());
    // The same result byte as in the ROM write test, on another command: the task again ends with
    // code 20, and the machine still has to find its way back to state 2.
    panel->AddFault(SimQ2Fault::ResultByte(kManageFile, 0xC2));
    ASSERT_EQ(InvokeWith(ids::Cmd_QueryHwCaliTemplateList, {IntParam(4)}), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_QueryHwCaliTemplateList));
    EXPECT_EQ(LastTaskEnd(ids::Cmd_QueryHwCaliTemplateList), (TaskEvent{5, ids::Cmd_QueryHwCaliTemplateList, 20}));
    EXPECT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 1000));
}

TEST_F(CorrectionFlowTest, PreOffsetGenerationEndsWithThePanelsPush)
{
    ASSERT_TRUE(Start());
    SimQ2Settings settings = panel->Settings();
    // The panel reports the finished template 1500 ms after the request, and the task stays open
    // until then. The 5000 ms allowed below leave room for it.
    settings.preOffsetTemplateMs = 1500;
    panel->SetSettings(settings);
    ASSERT_EQ(Invoke(ids::Cmd_HwGeneratePreOffsetTemplate), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_HwGeneratePreOffsetTemplate, 5000));
    EXPECT_EQ(LastTaskEnd(ids::Cmd_HwGeneratePreOffsetTemplate),
              (TaskEvent{4, ids::Cmd_HwGeneratePreOffsetTemplate, 0}));
    EXPECT_EQ(panel->Violations(), std::vector<std::string>{});
    EXPECT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 1000));
}

TEST_F(CorrectionFlowTest, ResetWaitsForThePanelThenRebuildsTheOption)
{
    ASSERT_TRUE(Start("Cfg_ResetTimeout=20\r\n"));
    SimQ2Settings settings = panel->Settings();
    settings.resetRestartMs = 0; // the panel never reports its restart
    panel->SetSettings(settings);
    // The read-back after the reset finds offset type 1, which stands for the panel's post-offset,
    // option bit 0x2.
    ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::All, kHwOffsetTypeByte, {1}));
    panel->SetHwTemplates(2, 1, 1, {{"2026-01-01 10:00:00.000", 1}});
    panel->SetHwTemplates(4, 1, 1, {{"2026-01-01 10:00:00.000", 1}});
    ASSERT_EQ(Invoke(ids::Cmd_Reset), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Reset, 30000));
    EXPECT_EQ(LastTaskEnd(ids::Cmd_Reset), (TaskEvent{4, ids::Cmd_Reset, 0}));
    const std::vector<std::vector<int32_t>> expected = {{1}, {kRead}, {kManageFile, 1, 2, 0}, {kManageFile, 1, 4, 0}};
    EXPECT_EQ(Sent(), expected);
    const uint32_t acknowledged = TickOf(1, SimQ2Direction::ToDriver);
    const uint32_t read = TickOf(kRead, SimQ2Direction::FromDriver);
    // Timed from the panel's answer, not from the request: the configured 20 s and one further
    // second make 21000 ms before the configuration is read.
    EXPECT_GE(read - acknowledged, 21000u);
    EXPECT_LT(read - acknowledged, 21000u + 500u) << "reset sent at " << TickOf(1, SimQ2Direction::FromDriver)
                                                   << ", acknowledged at " << acknowledged << ", read at " << read;
    // Rebuilt from what the panel holds: 0x2 from the offset type, 0x4 from the gain template and
    // 0x10 from the defect template.
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0x16);
    EXPECT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 1000));
}

TEST_F(CorrectionFlowTest, ResetFinishedPushEndsTheWaitAtOnce)
{
    ASSERT_TRUE(Start("Cfg_ResetTimeout=20\r\n"));
    SimQ2Settings settings = panel->Settings();
    settings.resetRestartMs = 600;
    panel->SetSettings(settings);
    ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::All, kHwOffsetTypeByte, {1}));
    panel->SetHwTemplates(2, 1, 1, {{"2026-01-01 10:00:00.000", 1}});
    ASSERT_EQ(Invoke(ids::Cmd_Reset), fpd::kPending);
    // The limit lies below the configured timeout of 20 s, so a driver that missed the push and
    // waited the timeout out would fail here.
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Reset, 10000));
    EXPECT_EQ(LastTaskEnd(ids::Cmd_Reset), (TaskEvent{4, ids::Cmd_Reset, 0}));
    // The panel times its restart push from the reset's arrival, as it
    // does its answer; the answer may leave a step of the tick later.
    const uint32_t requested = TickOf(1, SimQ2Direction::FromDriver);
    const uint32_t read = TickOf(kRead, SimQ2Direction::FromDriver);
    // 600 ms until the push plus the same further second as after a timeout. With no defect
    // template set up, the option below comes to 0x2 + 0x4 = 0x6.
    EXPECT_GE(read - requested, 1600u);
    EXPECT_LT(read - requested, 1600u + 500u);
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0x6);
}

TEST_F(CorrectionFlowTest, ResetReadBackErrorFailsTheTask)
{
    ASSERT_TRUE(Start());
    SimQ2Settings settings = panel->Settings();
    settings.resetRestartMs = 100;
    panel->SetSettings(settings);
    panel->AddFault(SimQ2Fault::ResultByte(kRead, 0xC2));
    ASSERT_EQ(Invoke(ids::Cmd_Reset), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Reset, 10000));
    EXPECT_EQ(LastTaskEnd(ids::Cmd_Reset), (TaskEvent{5, ids::Cmd_Reset, 20}));
    EXPECT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 1000));
}

TEST_F(CorrectionFlowTest, RecoverReadsTheConfigurationBack)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ(Invoke(ids::Cmd_Recover), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Recover, 20000));
    EXPECT_EQ(LastTaskEnd(ids::Cmd_Recover), (TaskEvent{4, ids::Cmd_Recover, 0}));
    // Unlike a reset, a recovery asks for no template lists: after its own command 0x72 only the
    // configuration is read.
    const std::vector<std::vector<int32_t>> expected = {{0x72}, {kRead}};
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(panel->Violations(), std::vector<std::string>{});
}

TEST_F(CorrectionFlowTest, TemperatureIsRead)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ(Invoke(ids::Cmd_ReadTemperature), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_ReadTemperature, 5000));
    EXPECT_EQ(LastTaskEnd(ids::Cmd_ReadTemperature), (TaskEvent{4, ids::Cmd_ReadTemperature, 0}));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Reading Temperature:25.12, -1.50"));
}

TEST_F(CorrectionFlowTest, RecoverIgnoresABusyPushFromBeforeIt)
{
    ASSERT_TRUE(Start());
    // The panel reported itself busy earlier; that push says nothing of
    // the initialisation after the recovery.
    panel->Push(0xEB, {0xEC, 1});
    // Lets the push reach the driver before the recovery starts. Otherwise it could arrive during
    // the recovery and would no longer be an old one.
    ASSERT_TRUE(Run(100));
    ASSERT_EQ(Invoke(ids::Cmd_Recover), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_Recover, 20000));
    EXPECT_EQ(LastTaskEnd(ids::Cmd_Recover), (TaskEvent{4, ids::Cmd_Recover, 0}));
}

TEST_F(CorrectionFlowTest, SubsetTaskRefreshesTheTemplateStatus)
{
    ASSERT_TRUE(Start());
    FpdParam subset{};
    subset.kind = FpdParamKind_Value;
    subset.value = MakeTextValue("Other");
    ASSERT_EQ(detector->Invoke(7, &subset, 1), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(7, 5000));
    EXPECT_EQ(LastTaskEnd(7), (TaskEvent{4, 7, 0}));
    EXPECT_EQ(Text(5021), "Other");
    // No template files were made for the subset "Other", so none of the three kinds can be valid.
    EXPECT_EQ(Attr(5023), 0);
    EXPECT_EQ(Attr(5024), 0);
    EXPECT_EQ(Attr(5025), 0);
    EXPECT_TRUE(Contains(Log(), "TemplateStatus(offset:0, gain:0, defect:0)"));
}

} // namespace
} // namespace q2flow

} // namespace q2
