// The service tasks of Q1.so on the simulated Q1 panel (Q1PanelEndToEnd.h),
// connected first, on the fake tick: reset and recover with the restarted
// panel polled until it answers, and their failures; the outer exposure
// switch; the sensors; the correction option and the calibration subset.
#include <algorithm>
#include <array>
#include <functional>

#include "drivers/q1/fsm/Q1States.h"
#include "drivers/q1/tests/Q1ConnectedPanel.h"
#include "testing/CaliSubsetTable.h"
#include "testing/SimCalibrationLookup.h"

namespace q1 {

namespace {

using namespace simq1;
using namespace q1test;

// Drives whole client commands through the driver against the simulated panel, then judges them
// from four sides: the event that ended the task, the attributes, the panel's log of requests and
// the driver's log text. Each test brings the detector up first and sets the panel's or the
// plug-in's misbehaviour before the command it is meant for. Here RunTask gives 4 for a task that
// succeeded and 5 for one that failed, with the reason in LastCode. Failures of the restart end in
// Not connected, while failures of the switch, the sensors and the calibration commands leave the
// machine in Ready.
constexpr uint8_t kReadConfig = 0x75;

class Q1ServiceEndToEndTest : public Q1ConnectedPanelTest {
protected:
    // Sets how the panel behaves during its next restart, so it must come before the reset or
    // recover. With `busy` the restarting panel answers that it is busy, without it the panel is
    // silent.
    void Restarting(uint32_t restartMs, bool busy)
    {
        // The current settings are read, changed in two fields and written back, so that what the
        // fixture configured for the panel stays in force.
        SimQ1Settings settings = m_panel->Settings();
        settings.restartMs = restartMs;
        settings.busyWhileRestarting = busy;
        m_panel->SetSettings(settings);
    }

    /// The requests of `cmd` the panel took from the driver, whole.
    std::vector<SimQ1LogEntry> TakenOf(int32_t cmd)
    {
        std::vector<SimQ1LogEntry> taken;
        for (const SimQ1LogEntry& e : m_panel->Log())
            if (e.direction == SimQ1Direction::FromDriver && e.command == cmd) taken.push_back(e);
        return taken;
    }

    /// The tick the panel sent its answer to `cmd`, or 0.
    uint32_t AnswerTick(int32_t cmd)
    {
        // The first match in the log's order is taken, so a command answered twice gives its
        // earliest answer. The callers must rule out 0 before they measure from the tick.
        for (const SimQ1LogEntry& e : m_panel->Log())
            if (e.direction == SimQ1Direction::ToDriver && e.command == cmd && e.verdict == SimQ1Verdict::Sent)
                return e.tick;
        return 0;
    }

    // An attribute that cannot be read gives -1000, a value no case expects. A plain 0 would pass
    // for the cases that expect 0.0.
    float Float(int32_t id)
    {
        FpdAttrValue value{};
        return m_detector->GetAttr(id, &value) == 0 ? value.floatValue : -1000.0f;
    }

    /// The detector as the subset checks drive it.
    fpdtest::CaliSubsetProbe Probe()
    {
        // Gives the event id of the latest task end once one is recorded and no task is current
        // any more, or 0 when that does not happen within 2000 ms. The lambdas hold `this`, so the
        // probe must not outlive the test; it also holds the detector pointer of the moment it is
        // made.
        const auto awaitTaskEnd = [this](int32_t) {
            const auto ended = [&] { return !TaskEnds().empty() && Attr(ids::Attr_CurrentTask) == 0; };
            return RunUntilInParts(ended, 2000) ? TaskEnds().back().eventId : 0;
        };
        // A failed offset run warns of the template it did not make.
        return {m_detector, m_dir->Path(), [this] { return m_dir->Log(); }, awaitTaskEnd, 1};
    }

    // For the restart's failures. The change to Not connected is the transition of a message of
    // its own, so it can come after the task's end that RunTask waited for; hence the wait of up
    // to 500 ms before the state is judged.
    void ExpectNotConnected()
    {
        EXPECT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == q1state::kNotConnected; }, 500)) << Attr(ids::Attr_FsmState);
        EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
    }
};

// --- Reset and recover ------------------------------------------------------

struct RestartCase {
    const char* name;
    int32_t cmd;
    // The command byte of `cmd` on the wire. The two must belong together, since the polls are
    // timed from the panel's answer to this byte.
    uint8_t wire;
    bool busyWhileRestarting;
};

class Q1RestartTest : public Q1ServiceEndToEndTest, public ::testing::WithParamInterface<RestartCase> {};

// Checks the restart's timing against the panel's own log, with a 3 s restart. Each interval may
// be up to 200 ms late, for the machine's tick, but not early.
TEST_P(Q1RestartTest, PollsOnceASecondNumberedOneUntilThePanelAnswers)
{
    const RestartCase& c = GetParam();
    Connect();
    Restarting(3000, c.busyWhileRestarting);
    ASSERT_EQ(RunTask(c.cmd), 4) << "code " << LastCode() << "; " << Describe();
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);

    // All times below count from here. The differences are unsigned: a poll logged before the
    // acknowledgement would give a huge number and fail the upper bound, so the check also relies
    // on the log holding no 0x75 from the connect.
    const uint32_t acknowledged = AnswerTick(c.wire);
    ASSERT_NE(acknowledged, 0u) << Describe();
    const std::vector<SimQ1LogEntry> polls = TakenOf(kReadConfig);
    // Polls at about 1, 2, 3 and 4 s after the acknowledgement: the panel
    // answers the first one after its 3 s restart.
    ASSERT_GE(polls.size(), 3u) << Describe();
    // The third poll may already fall at 3000 ms or later, as with 1100, 2200 and 3300, and then
    // be the last. The fourth is the usual end, and the fifth is left as slack.
    ASSERT_LE(polls.size(), 5u) << Describe();
    EXPECT_GE(polls[0].tick - acknowledged, 1000u);
    EXPECT_LT(polls[0].tick - acknowledged, 1200u);
    for (size_t i = 0; i < polls.size(); ++i) {
        // The number stays 1 on each repeat and does not count up, as the panel may have restarted
        // just before any of them.
        EXPECT_EQ(polls[i].seqNo, 1) << i;
        if (i > 0) {
            EXPECT_GE(polls[i].tick - polls[i - 1].tick, 1000u) << i;
            EXPECT_LT(polls[i].tick - polls[i - 1].tick, 1200u) << i;
        }
    }
    // The poll that ended the wait cannot be earlier than the end of the panel's restart; an
    // earlier one would mean that silence or a busy answer was taken for a started panel.
    EXPECT_GE(polls.back().tick - acknowledged, 3000u);
    EXPECT_TRUE(m_panel->Violations().empty()) << Describe();
}

// The reset runs with both kinds of restarting panel. GoogleTest needs the generated names to be
// unique and made of letters, digits and underscores, so a new case must keep to that.
INSTANTIATE_TEST_SUITE_P(Commands, Q1RestartTest,
                         ::testing::Values(RestartCase{"ResetSilentRestart", ids::Cmd_Reset, 0x01, false},
                                           RestartCase{"ResetBusyRestart", ids::Cmd_Reset, 0x01, true},
                                           RestartCase{"RecoverSilentRestart", ids::Cmd_Recover, 0x72, false}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// A limit of 0 does not mean waiting without end: one poll still goes out, and the first tick that
// finds no answer ends the task with 24.
TEST_F(Q1ServiceEndToEndTest, ResetTimeoutOfZeroFailsAtTheFirstEmptyTick)
{
    Connect(kTriggerSoft, "Cfg_ResetTimeout=0\r\n");
    Restarting(3000, false);
    ASSERT_EQ(RunTask(ids::Cmd_Reset), 5) << Describe();
    EXPECT_EQ(LastCode(), 24);
    EXPECT_EQ(CountTaken(kReadConfig), 1);
    EXPECT_TRUE(Contains(m_dir->Log(), "WaitFpdInit failed, Timeout = "));
    ExpectNotConnected();
}

// The 10 s restart outlasts the 2 s limit, so the panel is busy at each poll. If a busy answer
// counted as a sign of life, the task would not end with 24 here.
TEST_F(Q1ServiceEndToEndTest, BusyPollsCountAsNoAnswerUntilTheResetTimeout)
{
    Connect(kTriggerSoft, "Cfg_ResetTimeout=2\r\n");
    Restarting(10000, true);
    ASSERT_EQ(RunTask(ids::Cmd_Reset), 5) << Describe();
    EXPECT_EQ(LastCode(), 24);
    // Polled at the start and about once a second for 2 s.
    const int32_t polls = CountTaken(kReadConfig);
    // The third poll falls due at about the same time as the limit, so either count is right.
    EXPECT_GE(polls, 2);
    EXPECT_LE(polls, 3);
    ExpectNotConnected();
}

// A refusal is an answer, unlike silence or busy: the task ends with 1001 and the refusing byte in
// the log, not with the timeout's 24.
TEST_F(Q1ServiceEndToEndTest, ConfigReadRefusedAfterTheResetFailsWith1001)
{
    Connect();
    // Set after the connect, so that the connect still runs against a panel that answers normally.
    m_panel->AddFault(SimQ1Fault::ResultByte(kReadConfig, 0x81));
    ASSERT_EQ(RunTask(ids::Cmd_Reset), 5) << Describe();
    EXPECT_EQ(LastCode(), 1001);
    EXPECT_TRUE(Contains(m_dir->Log(), "Config reading failed, returned ACK 0x81"));
    ExpectNotConnected();
}

// Without the acknowledgement the machine goes from kResetting straight to kNotConnected and does
// not pass through kWaitingPanelStart, which is why no 0x75 may have been sent.
TEST_F(Q1ServiceEndToEndTest, UnacknowledgedResetEndsNotConnectedFromWhereAConnectSucceeds)
{
    Connect();
    m_panel->AddFault(SimQ1Fault::Silent(0x01));
    ASSERT_EQ(RunTask(ids::Cmd_Reset), 5) << Describe();
    EXPECT_EQ(LastCode(), 24);
    EXPECT_EQ(CountTaken(kReadConfig), 0);
    ExpectNotConnected();
    // Not connected must be a state the client can leave by itself: the same driver object
    // connects again.
    ASSERT_EQ(RunTask(ids::Cmd_Connect), 4) << "code " << LastCode() << "; " << Describe();
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
}

// The recover has its own state and its own message for the missing acknowledgement, so the
// reset's test does not cover this path.
TEST_F(Q1ServiceEndToEndTest, UnacknowledgedRecoverEndsNotConnected)
{
    Connect();
    m_panel->AddFault(SimQ1Fault::Silent(0x72));
    ASSERT_EQ(RunTask(ids::Cmd_Recover), 5) << Describe();
    EXPECT_EQ(LastCode(), 24);
    ExpectNotConnected();
}

// --- The outer exposure switch ----------------------------------------------

struct SwitchCase {
    const char* name;
    int32_t cmd;
    // Compared whole, so its length counts as well as its bytes.
    std::vector<uint8_t> payload;
    // What the simulated panel holds afterwards, which shows that it acted on the request and did
    // not merely receive it.
    int32_t panelSetting;
};

class Q1ExposureSwitchTest : public Q1ServiceEndToEndTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(Q1ExposureSwitchTest, SendsItsPayloadAndReturnsToReady)
{
    const SwitchCase& c = GetParam();
    Connect();
    ASSERT_EQ(RunTask(c.cmd), 4) << "code " << LastCode() << "; " << Describe();
    EXPECT_EQ(CountTaken(0x08), 1);
    EXPECT_EQ(PayloadOfTaken(0x08), c.payload);
    EXPECT_EQ(m_panel->Status().outerExposure, c.panelSetting);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
}

// The two payloads differ in their first byte, 0 to prohibit and 1 to enable, and the panel's
// setting follows that byte.
INSTANTIATE_TEST_SUITE_P(
    Switches, Q1ExposureSwitchTest,
    ::testing::Values(SwitchCase{"Prohibit", ids::Cmd_ProhibOutExp, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00}, 0},
                      SwitchCase{"Enable", ids::Cmd_EnableOutExp, {0x01, 0x02, 0x00, 0x00, 0x00, 0x00}, 1}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// The switch's states have a single way out, to Ready, so a missing answer costs the task but not
// the connection, unlike a missing answer to a reset.
TEST_F(Q1ServiceEndToEndTest, SilentPanelFailsTheSwitchWith24AndStaysReady)
{
    Connect();
    m_panel->AddFault(SimQ1Fault::Silent(0x08));
    ASSERT_EQ(RunTask(ids::Cmd_EnableOutExp), 5) << Describe();
    EXPECT_EQ(LastCode(), 24);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
}

// --- The sensors ----------------------------------------------------------------

struct SensorCase {
    const char* name;
    int32_t cmd;
    uint8_t wire;
    // The words the panel puts in its answer. The temperatures take the first two and the humidity
    // the first; the others show that nothing further is read.
    std::array<uint16_t, 5> words;
    int32_t keepBytes; ///< the answer cut to this many data bytes (-1: whole)
    int32_t attrId;
    float value;
    // 0 when the command fills one attribute, which skips the second check.
    int32_t secondAttrId;
    float secondValue;
};

class Q1SensorTest : public Q1ServiceEndToEndTest, public ::testing::WithParamInterface<SensorCase> {};

TEST_P(Q1SensorTest, ReadsTheAnswersWords)
{
    const SensorCase& c = GetParam();
    Connect();
    ASSERT_TRUE(m_panel->SetSensorWords(c.wire, c.words));
    // The sign is tested before the cast, since -1 would become 4294967295 bytes.
    if (c.keepBytes >= 0) m_panel->AddFault(SimQ1Fault::TruncatePayload(c.wire, static_cast<uint32_t>(c.keepBytes)));
    ASSERT_EQ(RunTask(c.cmd), 4) << "code " << LastCode() << "; " << Describe();
    EXPECT_FLOAT_EQ(Float(c.attrId), c.value);
    if (c.secondAttrId != 0) {
        EXPECT_FLOAT_EQ(Float(c.secondAttrId), c.secondValue);
    }
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
}

// Temperatures are signed hundredths: 0xFF38 is -200 and gives -2.0, where an unsigned reading
// would give 653.36, and 0x0A28 is 2600 and gives 26.0. An answer cut to 2 bytes holds one word,
// so the second temperature is 0.0 and not the -2.0 the panel had; an empty answer gives 0.0 for
// both, and the task still succeeds. For the humidity, 1000 counts more raise the value by 12.5,
// from -4.0 to 8.5.
INSTANTIATE_TEST_SUITE_P(
    Answers, Q1SensorTest,
    ::testing::Values(SensorCase{"Temperatures", ids::Cmd_ReadTemperature, 0x78, {0xFF38, 0x0A28, 7, 7, 7}, -1,
                                 ids::Attr_RdResult_T1, -2.0f, ids::Attr_RdResult_T2, 26.0f},
                      SensorCase{"TwoByteAnswer", ids::Cmd_ReadTemperature, 0x78, {0x0A28, 0xFF38, 7, 7, 7}, 2,
                                 ids::Attr_RdResult_T1, 26.0f, ids::Attr_RdResult_T2, 0.0f},
                      SensorCase{"HumidityAtZeroPoint", ids::Cmd_ReadHumidity, 0x79, {61575, 0, 0, 0, 0}, -1,
                                 ids::Attr_RdResult_Humidity, -4.0f, 0, 0.0f},
                      SensorCase{"HumidityAboveZeroPoint", ids::Cmd_ReadHumidity, 0x79, {62575, 0, 0, 0, 0}, -1,
                                 ids::Attr_RdResult_Humidity, 8.5f, 0, 0.0f},
                      SensorCase{"EmptyTemperatureAnswer", ids::Cmd_ReadTemperature, 0x78, {0x0A28, 0x0A28, 7, 7, 7},
                                 0, ids::Attr_RdResult_T1, 0.0f, ids::Attr_RdResult_T2, 0.0f}),
    [](const ::testing::TestParamInfo<SensorCase>& info) { return std::string(info.param.name); });

// As with the switch, a silent sensor fails the task with 24 and the machine returns to Ready.
TEST_F(Q1ServiceEndToEndTest, SilentSensorFailsWith24AndStaysReady)
{
    Connect();
    m_panel->AddFault(SimQ1Fault::Silent(0x79));
    ASSERT_EQ(RunTask(ids::Cmd_ReadHumidity), 5) << Describe();
    EXPECT_EQ(LastCode(), 24);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
}

// --- The correction option and the calibration subset ---------------------------

constexpr int32_t kPreOffsetAndGain = 0x50000;

// Zeroed first, so that the fields not set here hold no leftovers when the parameter crosses into
// the driver.
FpdParam IntArg(int32_t value)
{
    FpdParam param{};
    param.kind = FpdParamKind_Value;
    param.value = MakeIntValue(value);
    return param;
}

// The text is written with the size of the field as its bound, as it is an array inside the
// parameter and not a pointer to the caller's string.
FpdParam TextArg(const char* text)
{
    FpdParam param{};
    param.kind = FpdParamKind_Value;
    param.value.type = FpdValueType_Text;
    WriteTextFieldZ(param.value.text, sizeof(param.value.text), text);
    return param;
}

// An accepted option must reach both the current attribute and the configured default; the second
// is what a later driver starts from.
TEST_F(Q1ServiceEndToEndTest, AcceptedOptionIsKeptAndSurvivesARestart)
{
    Connect();
    FpdParam option = IntArg(kPreOffsetAndGain);
    ASSERT_EQ(RunTask(ids::Cmd_SetCorrectOption, 2000, &option, 1), 4) << "code " << LastCode();
    EXPECT_EQ(Attr(ids::Cfg_DefaultCorrectOption), kPreOffsetAndGain);
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), kPreOffsetAndGain);
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));

    // A new driver on the same work directory reads it from config.ini.
    m_scan.Remove();
    // The first driver is gone before the second is made, so the value can come only from the
    // file. Both calls run while the tick is moved, as waits on the fake tick would not end
    // otherwise.
    MoveTickDuring([&] { m_destroy(m_detector); });
    // Cleared at once, so that nothing can use the destroyed detector should the new one not be
    // made.
    m_detector = nullptr;
    MoveTickDuring([&] { m_detector = m_create(m_dir->Path().c_str(), &EventRecorder::Callback, 3); });
    ASSERT_NE(m_detector, nullptr);
    EXPECT_EQ(Attr(ids::Cfg_DefaultCorrectOption), kPreOffsetAndGain);
}

TEST_F(Q1ServiceEndToEndTest, RefusedOptionGivesThePluginsCodeAndChangesNothing)
{
    Connect();
    sysutil::sysdll library;
    ISimCalibrationControl* calibration = fpdtest::SimCalibrationControlOf(library);
    ASSERT_NE(calibration, nullptr);
    // Read before the failure is armed, as the value the refused command must leave in place.
    const int32_t before = Attr(ids::Attr_CurrentCorrectOption);
    ASSERT_TRUE(calibration->FailOperation("SetCorrectOption", 3005));
    FpdParam option = IntArg(kPreOffsetAndGain);
    ASSERT_EQ(RunTask(ids::Cmd_SetCorrectOption, 2000, &option, 1), 5);
    // Code 0 takes the failure back, so that it does not reach later calls of the plug-in.
    calibration->FailOperation("SetCorrectOption", 0);
    EXPECT_EQ(LastCode(), 3005);
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), before);
    EXPECT_NE(Attr(ids::Cfg_DefaultCorrectOption), kPreOffsetAndGain);
    EXPECT_TRUE(Contains(m_dir->Log(), "SetCorrectionOption failed, load template files not succeed"));
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
}

struct SubsetCase {
    const char* name;
    const char* failing;    ///< the plug-in operation that fails, or ""
    int32_t event;
    // Separate from `event`, since a task can fail and the subset still be taken.
    bool subsetTaken;
    const char* logText;
};

class Q1SubsetTest : public Q1ServiceEndToEndTest, public ::testing::WithParamInterface<SubsetCase> {};

TEST_P(Q1SubsetTest, TakesTheSubsetAsThePluginAllows)
{
    const SubsetCase& c = GetParam();
    Connect();
    sysutil::sysdll library;
    ISimCalibrationControl* calibration = fpdtest::SimCalibrationControlOf(library);
    ASSERT_NE(calibration, nullptr);
    const std::string before = Text(ids::Attr_CurrentSubset);
    if (c.failing[0] != '\0') {
        ASSERT_TRUE(calibration->FailOperation(c.failing, 3007));
    }
    FpdParam subset = TextArg("Bone");
    const int32_t event = RunTask(ids::Cmd_SetCaliSubset, 2000, &subset, 1);
    if (c.failing[0] != '\0') calibration->FailOperation(c.failing, 0);
    ASSERT_EQ(event, c.event);
    if (c.event == 5) {
        EXPECT_EQ(LastCode(), 3007);
    }
    // The current subset and the configured default must move together or both stay, whatever the
    // task's end.
    const std::string expected = c.subsetTaken ? "Bone" : before;
    EXPECT_EQ(Text(ids::Attr_CurrentSubset), expected);
    EXPECT_EQ(Text(ids::Cfg_DefaultSubset), expected);
    if (c.logText[0] != '\0') {
        EXPECT_TRUE(Contains(m_dir->Log(), c.logText)) << c.logText;
    }
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(q1state::kReady));
}

// The command makes two plug-in calls, the subset and then the correction option. If the first is
// refused, nothing changes; if the second is, the task fails with 3007 but "Bone" stays set, as
// the subset is not rolled back.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Q1SubsetTest,
    ::testing::Values(SubsetCase{"Accepted", "", 4, true, ""},
                      SubsetCase{"SubsetRefused", "SetCaliSubset", 5, false, "SwitchCaliSubSet failed"},
                      SubsetCase{"OptionRefusedAfterTheSubset", "SetCorrectOption", 5, true,
                                 "SwitchCaliSubSet failed, template files may lost in the target subset folder"}),
    [](const ::testing::TestParamInfo<SubsetCase>& info) { return std::string(info.param.name); });

TEST_F(Q1ServiceEndToEndTest, SubsetsThatLeadOutOfTheWorkDirAreRefused)
{
    // The probe copies the detector pointer, so the connect must come before it is made.
    Connect();
    fpdtest::ExpectCaliSubsetsStayInTheWorkDir(Probe());
}

// A failed offset run hands the client no dark frame, only the warning of
// the template it did not make.
TEST_F(Q1ServiceEndToEndTest, ASubsetLinkThatStaysInsideIsWrittenThrough)
{
    Connect();
    sysutil::sysdll library;
    ISimCalibrationControl* calibration = fpdtest::SimCalibrationControlOf(library);
    ASSERT_NE(calibration, nullptr);
    // One offset generation for the shared check, run as often as that check asks. It is scripted
    // to request no frame, so no dark frame has to be acquired from the panel.
    const auto offsetRun = [&] {
        SimCaliOffsetRun run;
        run.totalFrames = 1;
        run.requestsFrames = false;
        calibration->ScriptOffsetRun(run);
        // Events up to here belong to earlier commands; the run's own are those from this index
        // on.
        const size_t before = m_client.Size();
        fpdtest::OffsetRunEnd end;
        end.event = RunTask(ids::Cmd_OffsetGeneration, 60000);
        end.code = end.event == 5 ? LastCode() : 0;
        // EXPECT and not ASSERT, because GoogleTest's ASSERT returns without a value and this
        // lambda returns a result.
        EXPECT_TRUE(RunUntilInParts([&] { return Attr(ids::Attr_FsmState) == q1state::kReady; }, 2000));
        // A failed run reports its task's end before the warning of the lost template
        // (OnTemplateFailed), so the events are collected some time after RunTask has returned.
        EXPECT_TRUE(Run(1000));
        const std::vector<RecordedEvent> events = m_client.Events();
        for (size_t i = before; i < events.size(); ++i) end.eventIds.push_back(events[i].eventId);
        return end;
    };
    fpdtest::ExpectSubsetLinksAreWrittenInside(Probe(), offsetRun);
}

// A configured default subset that leads out of the work directory reaches
// the plug-in neither when it starts nor after the connect, which ends as
// with a subset the plug-in refuses: a warning, and the connect succeeds.
TEST_F(Q1ServiceEndToEndTest, AConfiguredSubsetThatLeadsOutIsNotHandedOn)
{
    // The driver is made with the subset already in its configuration, so that both ways to the
    // plug-in are covered: its start and the step after the connect.
    ASSERT_TRUE(Create(PanelConfig("", "[Calibration]\r\nCfg_DefaultSubset=../../outside\r\n")));
    ASSERT_EQ(RunTask(ids::Cmd_Connect), 4) << "code " << LastCode();
    sysutil::sysdll library;
    ISimCalibrationControl* calibration = fpdtest::SimCalibrationControlOf(library);
    ASSERT_NE(calibration, nullptr);
    EXPECT_EQ(calibration->InitArgs().subset, "");
    const std::vector<std::string> calls = calibration->Calls();
    // Looks for the last part of the path, which would be found in a relative as well as in a
    // resolved path.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return Contains(c, "outside"); }), 0);
    const std::vector<RecordedEvent> events = m_client.Events();
    // The connect succeeded, so this warning is how the client learns that its default subset is
    // not in use; code and text must both match.
    EXPECT_NE(std::find_if(events.begin(), events.end(),
                           [](const RecordedEvent& e) {
                               return e.eventId == ids::Evt_GeneralError && e.param1 == fpd::kInvalidParamValue &&
                                      e.text == "SwitchCaliSubSet to default setting failed after connection";
                           }),
              events.end());
    EXPECT_NE(Text(ids::Attr_CurrentSubset), "../../outside");
    const std::string log = m_dir->Log();
    EXPECT_TRUE(Contains(log, "Cfg_DefaultSubset '../../outside' leads out of the work directory: not used")) << log;
    EXPECT_TRUE(Contains(log, "SwitchCaliSubSet failed after connection"));
}

} // namespace

} // namespace q1
