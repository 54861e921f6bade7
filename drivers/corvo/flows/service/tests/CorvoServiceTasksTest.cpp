// The Corvo service tasks of both plug-ins against the strict simulated
// panel on the fake tick: the single requests of kSingleRequest (their bytes,
// limits and answers, the panel clock's difference, the sync box held
// elsewhere), the stored-image and hardware template lists against golden
// files, the panel's own pre-offset template run with its limits by product,
// and the power-off (its answer awaited in the action, then the panel's drop
// off the link or the limit, a running acquisition reported cancelled, the
// driver destroyed while the answer is awaited).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoAcquireFixture.h"
#include "drivers/corvo/tests/CorvoGolden.h"
#include "drivers/corvo/tests/CorvoPinnedClock.h"
#include "testing/Polling.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

using Bytes = std::vector<uint8_t>;
using corvotest::GoldenText;
using corvotest::Utf16;

constexpr uint8_t kClock = 0x0D;
constexpr uint8_t kSyncbox = 0x27;
constexpr uint8_t kFunctionSwitch = 0x08;
constexpr uint8_t kReadout = 0x09;
constexpr uint8_t kStoredImages = 0xEA;
constexpr uint8_t kManageFileCommand = 0xE6;
constexpr uint8_t kPanelTemplate = 0x31;
constexpr uint8_t kPowerOff = 0x19;
constexpr uint8_t kAsyncFinish = 0xEB;
constexpr uint8_t kParameterError = 0xC2;
constexpr uint8_t kLightFrame = 0x22;
/// The panel logs a request up to one tick step after the driver stamped
/// the start of its wait.
constexpr uint32_t kLate = 30;

class CorvoServiceTest : public CorvoAcquireTest {
protected:
    /// A power-off (during a continuous acquisition when `acquiring`) and
    /// the silent panel's loss seen by the watchdog.
    void PowerOffUntilTheWatchdogSeesIt(bool acquiring);
    /// Fake milliseconds from `since` until `done` held.
    std::optional<uint32_t> MsUntil(uint32_t since, const std::function<bool()>& done, uint32_t maxMs)
    {
        if (!RunUntil(done, maxMs)) return std::nullopt;
        return platform::GetTickCount() - since;
    }
    /// Moves the tick in steps of a second (the machine runs one tick per
    /// step), for waits of minutes.
    bool RunCoarse(uint32_t ms)
    {
        SettledTickSteps coarse = Steps();
        coarse.stepMs = 1000;
        return coarse.Run(ms);
    }
    /// The index among the events since the last ForgetEvents of the first
    /// event `id` with `param1`, -1 when none came.
    int32_t IndexOf(int32_t id, int32_t param1)
    {
        const std::vector<RecordedEvent> events = Events();
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].eventId == id && events[i].param1 == param1) return static_cast<int32_t>(i);
        return -1;
    }
    /// The task results (Evt_TaskSucceed, Evt_TaskFailed and Evt_TaskCanceled) since the last ForgetEvents.
    size_t TaskEvents()
    {
        size_t n = 0;
        for (const RecordedEvent& e : Events())
            if (e.eventId >= 4 && e.eventId <= 6) ++n;
        return n;
    }
    size_t CountOf(int32_t id, int32_t param1)
    {
        size_t n = 0;
        for (const RecordedEvent& e : Events())
            if (e.eventId == id && e.param1 == param1) ++n;
        return n;
    }
    /// The answer the panel sent last to `command`.
    uint32_t AnswerTick(uint8_t command)
    {
        uint32_t tick = 0;
        for (const SimCorvoLogEntry& e : panel->Log())
            if (e.direction == SimCorvoDirection::ToDriver && !e.push && e.command == command) tick = e.tick;
        return tick;
    }
    int32_t MachineState() { return Attr(ids::Attr_FsmState); }
    void SetReadings(const std::function<void(SimCorvoReadings&)>& change)
    {
        SimCorvoReadings readings = panel->Readings();
        change(readings);
        panel->SetReadings(readings);
    }
};

// --- The single requests of kSingleRequest --------------------------------------------

struct SingleCase {
    const char* name;
    int32_t cmd;
    uint8_t request;
    Bytes payload;
    const char* text;
};

const SingleCase kSingles[] = {
    {"QueryTimeDiff", ids::Cmd_QueryTimeDiff, kClock, Bytes(7, 0), "CDetectorQ2::Read RTC Time Value"},
    {"RequestSyncbox", ids::Cmd_RequestSyncboxControl, kSyncbox, Bytes(9, 0), "CDetectorQ2::Request Syncbox control"},
    {"ReleaseSyncbox", ids::Cmd_ReleaseSyncboxControl, kSyncbox, Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0},
     "CDetectorQ2::Release Syncbox control"},
    {"ReadAutoSleepState", ids::Cmd_ReadAutoSleepEnableState, kReadout, Bytes{1, 1, 0, 0},
     "CDetectorQ2::Read HW-func condition"},
    {"EnableAutoSleep", ids::Cmd_EnableAutoSleep, kFunctionSwitch, Bytes{1, 3, 0, 0, 0, 0},
     "CDetectorQ2::Enable auto sleep function"},
    {"DisableAutoSleep", ids::Cmd_DisableAutoSleep, kFunctionSwitch, Bytes{0, 3, 0, 0, 0, 0},
     "CDetectorQ2::Disable auto sleep function"},
};

} // namespace

// Each request's bytes and its limit (the panel silent), then answered.
TEST_P(CorvoServiceTest, EachSingleRequestSendsItsBytesAndWaitsSixSeconds)
{
    ASSERT_TRUE(Ready());
    const int32_t stateBefore = Attr(ids::Attr_State);
    for (const SingleCase& row : kSingles) {
        SCOPED_TRACE(row.name);
        panel->ClearLog();
        ForgetEvents();
        panel->AddFault(SimCorvoFault::Silent(row.request));
        ASSERT_EQ(Invoke(row.cmd), 1);
        ASSERT_TRUE(RunUntil([&] { return !Sent(row.request).empty(); }, 2000));
        const std::vector<SimCorvoLogEntry> sent = Sent(row.request);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].payload, row.payload);
        // The request goes out from the Ready row's action, just before the
        // machine enters kSingleRequest.
        EXPECT_TRUE(RunUntil([&] { return MachineState() == corvostate::kSingleRequest; }, 100));
        const std::optional<uint32_t> waited = MsUntil(sent[0].tick, [&] { return Ended(row.cmd); }, 8000);
        ASSERT_TRUE(waited.has_value()) << Log();
        EXPECT_EQ(FailedWith(row.cmd), 22) << Log();
        EXPECT_GE(*waited, 6000 - kLate);
        EXPECT_LE(*waited, 6200u);
        ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kReady && Attr(ids::Attr_State) == stateBefore; }, 1000))
            << "state " << MachineState() << ", detector " << Attr(ids::Attr_State);

        ForgetEvents();
        ASSERT_EQ(Invoke(row.cmd), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(row.cmd); }, 6000)) << Log();
        EXPECT_TRUE(Succeeded(row.cmd)) << Log();
        ASSERT_TRUE(RunUntil([&] { return InReady(); }, 1000));
        EXPECT_TRUE(Contains(Log(), row.text));
    }
    EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
}

TEST_P(CorvoServiceTest, TheAutoSleepSwitchReadsBackThroughTheFunctionCondition)
{
    ASSERT_TRUE(Ready());
    for (const std::pair<int32_t, int32_t>& change : {std::pair{ids::Cmd_EnableAutoSleep, 1}, std::pair{ids::Cmd_DisableAutoSleep, 0}}) {
        const int32_t cmd = change.first;
        const int32_t expected = change.second;
        ForgetEvents();
        ASSERT_EQ(Invoke(cmd), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(cmd) && InReady(); }, 7000)) << Log();
        ASSERT_TRUE(Succeeded(cmd));
        ASSERT_EQ(Invoke(ids::Cmd_ReadAutoSleepEnableState), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_ReadAutoSleepEnableState) && InReady(); }, 7000)) << Log();
        EXPECT_EQ(Attr(ids::Attr_RdResult_AutoSleepState), expected);
    }
}

TEST_P(CorvoServiceTest, ASyncBoxHeldElsewhereFailsWithOccupied)
{
    ASSERT_TRUE(Ready());
    SetReadings([](SimCorvoReadings& r) { r.syncboxAnswer = 1; });
    ASSERT_EQ(Invoke(ids::Cmd_RequestSyncboxControl), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_RequestSyncboxControl); }, 7000)) << Log();
    EXPECT_EQ(FailedWith(ids::Cmd_RequestSyncboxControl), 1008);
    ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kReady; }, 1000));
}

TEST_P(CorvoServiceTest, TheSyncBoxIsRequestedWhileThePanelIsBusy)
{
    ASSERT_TRUE(Ready());
    panel->Push(kAsyncFinish, {236, 1});
    ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kBusyInReady; }, 2000)) << Log();
    ASSERT_EQ(Invoke(ids::Cmd_RequestSyncboxControl), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_RequestSyncboxControl); }, 7000)) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_RequestSyncboxControl));
    EXPECT_EQ(Sent(kSyncbox).size(), 1u);
    ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kReady; }, 1000));
}

TEST_P(CorvoServiceTest, ThePanelClockAheadIsReportedInSecondsBeforeTheTaskEnds)
{
    corvotest::PinnedClock clock;
    ASSERT_TRUE(Ready());
    SetReadings([](SimCorvoReadings& r) { r.clockAheadSeconds = 90; });
    ASSERT_EQ(Invoke(ids::Cmd_QueryTimeDiff), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_QueryTimeDiff); }, 7000)) << Log();
    ASSERT_EQ(CountOf(15, 90), 1u) << Log();
    EXPECT_LT(IndexOf(15, 90), IndexOf(4, ids::Cmd_QueryTimeDiff));
}

// --- The stored-image list ---------------------------------------------------------------

namespace {

struct ListCase {
    const char* name;
    enum { kAnswered, kRefused, kSilent } panel;
    int32_t code; ///< 0: success
    uint32_t atMs; ///< the end measured from the request (0: not measured)
};

const ListCase kListCases[] = {
    {"Answered", ListCase::kAnswered, 0, 0},
    {"Refused", ListCase::kRefused, 20, 0},
    {"Silent", ListCase::kSilent, 22, 6000},
};

class CorvoListTest : public CorvoServiceTest {};

} // namespace

TEST_P(CorvoListTest, TheListGoesToTheClientBeforeTheTaskEnds)
{
    for (const ListCase& c : kListCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SetReadings([](SimCorvoReadings& r) {
            r.storedImages = {{0, 300, 2}, {1683356889, 0, 255}};
        });
        ASSERT_TRUE(Ready());
        if (c.panel == ListCase::kRefused) panel->AddFault(SimCorvoFault::ResultByte(kStoredImages, kParameterError));
        if (c.panel == ListCase::kSilent) panel->AddFault(SimCorvoFault::Silent(kStoredImages));
        ASSERT_EQ(Invoke(ids::Cmd_QueryHistoricalImageList), 1);
        ASSERT_TRUE(RunUntil([&] { return !Sent(kStoredImages).empty(); }, 2000));
        const SimCorvoLogEntry request = Sent(kStoredImages).front();
        EXPECT_EQ(request.payload, (Bytes{1, 3}));
        const std::optional<uint32_t> ended =
            MsUntil(request.tick, [&] { return Ended(ids::Cmd_QueryHistoricalImageList); }, 8000);
        ASSERT_TRUE(ended.has_value()) << Log();
        if (c.atMs != 0) {
            EXPECT_GE(*ended, c.atMs - kLate);
            EXPECT_LE(*ended, c.atMs + 200);
        }
        ASSERT_TRUE(RunUntil([&] { return InReady(); }, 1000)) << Log();
        if (c.code != 0) {
            EXPECT_EQ(FailedWith(ids::Cmd_QueryHistoricalImageList), c.code);
            EXPECT_EQ(CountOf(14, 0), 0u);
            continue;
        }
        EXPECT_TRUE(Succeeded(ids::Cmd_QueryHistoricalImageList));
        ASSERT_EQ(CountOf(14, 0), 1u);
        EXPECT_LT(IndexOf(14, 0), IndexOf(4, ids::Cmd_QueryHistoricalImageList));
        EXPECT_EQ(FindEvent(14, 0)->block, Utf16(GoldenText("image_list.xml"), true));
    }
}

// --- The hardware template list -----------------------------------------------------------

TEST_P(CorvoListTest, TheTemplateListGoesToTheClientWithItsType)
{
    for (const ListCase& c : kListCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SetReadings([](SimCorvoReadings& r) { r.gain = SimCorvoTemplates{1, 1, 3, true}; });
        ASSERT_TRUE(Ready());
        if (c.panel == ListCase::kRefused) panel->AddFault(SimCorvoFault::ResultByte(kManageFileCommand, kParameterError));
        if (c.panel == ListCase::kSilent) panel->AddFault(SimCorvoFault::Silent(kManageFileCommand));
        ASSERT_EQ(InvokeWith(ids::Cmd_QueryHwCaliTemplateList, {2}), 1);
        ASSERT_TRUE(RunUntil([&] { return !Sent(kManageFileCommand).empty(); }, 2000));
        const SimCorvoLogEntry request = Sent(kManageFileCommand).front();
        EXPECT_EQ(request.payload, (Bytes{1, 2, 0}));
        if (c.panel == ListCase::kSilent) {
            EXPECT_TRUE(RunUntil([&] { return MachineState() == corvostate::kReadingTemplateList; }, 100));
        }
        const std::optional<uint32_t> ended =
            MsUntil(request.tick, [&] { return Ended(ids::Cmd_QueryHwCaliTemplateList); }, 5000);
        ASSERT_TRUE(ended.has_value()) << Log();
        if (c.atMs != 0) {
            EXPECT_GE(*ended, 3000 - kLate);
            EXPECT_LE(*ended, 3200u);
            EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Read file list failed from FPDs timeout:"));
        }
        ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kReady; }, 1000)) << Log();
        if (c.code != 0) {
            EXPECT_EQ(FailedWith(ids::Cmd_QueryHwCaliTemplateList), c.code);
            EXPECT_EQ(TaskEvents(), 1u);
            EXPECT_EQ(CountOf(12, 2), 0u);
            continue;
        }
        EXPECT_TRUE(Succeeded(ids::Cmd_QueryHwCaliTemplateList));
        ASSERT_EQ(CountOf(12, 2), 1u);
        EXPECT_LT(IndexOf(12, 2), IndexOf(4, ids::Cmd_QueryHwCaliTemplateList));
        EXPECT_EQ(FindEvent(12, 2)->block, Utf16(GoldenText("template_list_gain.xml"), true));
        EXPECT_TRUE(RunUntil([&] { return InReady(); }, kEntryMs)) << "state " << MachineState();
    }
}

// A request that cannot be sent is reported at once, and again when the
// wait state it still enters runs out.
TEST_P(CorvoServiceTest, AnUnsentListOrGenerationRequestFailsTwice)
{
    for (const int32_t cmd : {ids::Cmd_QueryHwCaliTemplateList, ids::Cmd_HwGeneratePreOffsetTemplate}) {
        SCOPED_TRACE(cmd);
        TearDown();
        SetUp();
        ASSERT_TRUE(Ready());
        Connection()->ScriptSends(SimChannel::Command, -1, -1);
        const uint32_t start = platform::GetTickCount();
        ASSERT_EQ(cmd == ids::Cmd_QueryHwCaliTemplateList ? InvokeWith(cmd, {4}) : Invoke(cmd), 1);
        // The send is offered for its second before it is given up.
        ASSERT_TRUE(RunUntil([&] { return Ended(cmd); }, 1500)) << Log();
        EXPECT_EQ(FailedWith(cmd), 22);
        const std::optional<uint32_t> second = MsUntil(start, [&] { return CountOf(5, cmd) == 2; }, 4000);
        ASSERT_TRUE(second.has_value()) << Log();
        EXPECT_GE(*second, 3000u);
        EXPECT_LE(*second, 3300u);
        ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kReady; }, 1000));
    }
}

// --- The panel's pre-offset template -----------------------------------------------------------

namespace {

struct TemplateCase {
    const char* name;
    uint8_t outcome;
    int32_t code;
};

const TemplateCase kTemplateEnds[] = {
    {"Built", 0, 0},
    {"NotReady", 0xC4, 1017},
    {"ExecuteTimeout", 0xB2, 1011},
};

} // namespace

TEST_P(CorvoServiceTest, ThePanelsEndOfTheRunEndsTheTask)
{
    ASSERT_TRUE(Ready());
    for (const TemplateCase& c : kTemplateEnds) {
        SCOPED_TRACE(c.name);
        ForgetEvents();
        panel->ClearLog();
        SetReadings([&](SimCorvoReadings& r) { r.preOffsetOutcome = c.outcome; });
        ASSERT_EQ(Invoke(ids::Cmd_HwGeneratePreOffsetTemplate), 1);
        ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kPanelBuildingPreOffset; }, 1000)) << Log();
        EXPECT_EQ(Sent(kPanelTemplate).size(), 1u);
        EXPECT_FALSE(Ended(ids::Cmd_HwGeneratePreOffsetTemplate));
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_HwGeneratePreOffsetTemplate); }, 2000)) << Log();
        if (c.code == 0) {
            EXPECT_TRUE(Succeeded(ids::Cmd_HwGeneratePreOffsetTemplate));
        } else {
            EXPECT_EQ(FailedWith(ids::Cmd_HwGeneratePreOffsetTemplate), c.code);
        }
        ASSERT_TRUE(RunUntil([&] { return InReady(); }, 1000)) << Log();
        EXPECT_EQ(CountOf(5, ids::Cmd_HwGeneratePreOffsetTemplate) + CountOf(4, ids::Cmd_HwGeneratePreOffsetTemplate), 1u);
    }
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Hw Gen template succeed!"));
}

TEST_P(CorvoServiceTest, ARefusedGenerationRequestEndsTheTaskWithItsCode)
{
    ASSERT_TRUE(Ready());
    panel->AddFault(SimCorvoFault::ResultByte(kPanelTemplate, kParameterError));
    ASSERT_EQ(Invoke(ids::Cmd_HwGeneratePreOffsetTemplate), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_HwGeneratePreOffsetTemplate); }, 4000)) << Log();
    EXPECT_EQ(FailedWith(ids::Cmd_HwGeneratePreOffsetTemplate), 20);
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 1000)) << Log();
}

namespace {

struct RunLimitCase {
    int32_t product;
    uint32_t limitMs;
};

class CorvoPanelRunLimitTest : public CorvoServiceTest {};

} // namespace

// A run whose end never comes is given up after the product's limit.
TEST_P(CorvoPanelRunLimitTest, ARunWithoutItsEndFailsAfterTheProductsLimit)
{
    for (const RunLimitCase c : {RunLimitCase{45, 90000}, RunLimitCase{51, 270000}}) {
        SCOPED_TRACE(c.product);
        TearDown();
        SetUp();
        SetReadings([](SimCorvoReadings& r) { r.preOffsetDoneAfterMs = -1; });
        ASSERT_TRUE(Ready(c.product));
        ASSERT_EQ(Invoke(ids::Cmd_HwGeneratePreOffsetTemplate), 1);
        ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kPanelBuildingPreOffset; }, 1000)) << Log();
        const uint32_t answered = AnswerTick(kPanelTemplate);
        ASSERT_NE(answered, 0u);
        ASSERT_TRUE(RunCoarse(c.limitMs - 3000));
        EXPECT_EQ(MachineState(), static_cast<int32_t>(corvostate::kPanelBuildingPreOffset));
        EXPECT_FALSE(Ended(ids::Cmd_HwGeneratePreOffsetTemplate));
        const std::optional<uint32_t> ended =
            MsUntil(answered, [&] { return Ended(ids::Cmd_HwGeneratePreOffsetTemplate); }, 5000);
        ASSERT_TRUE(ended.has_value()) << Log();
        EXPECT_EQ(FailedWith(ids::Cmd_HwGeneratePreOffsetTemplate), 22);
        EXPECT_GE(*ended, c.limitMs);
        EXPECT_LE(*ended, c.limitMs + 200);
        // The panel may still be at work: Ready hands over to the panel's
        // busy state.
        ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kBusyInReady; }, 1000)) << Log();
    }
}

// --- Power off -------------------------------------------------------------------------------

TEST_P(CorvoServiceTest, PowerOffSucceedsAtOnceAndAPanelThatStaysEndsTheWaitAfterTwentySeconds)
{
    ASSERT_TRUE(Ready());
    SetReadings([](SimCorvoReadings& r) { r.powerOffStays = true; });
    ASSERT_EQ(Invoke(ids::Cmd_PowerOff), 1);
    ASSERT_TRUE(RunUntil([&] { return Succeeded(ids::Cmd_PowerOff); }, 1000)) << Log();
    const uint32_t answered = AnswerTick(kPowerOff);
    ASSERT_NE(answered, 0u);
    EXPECT_LE(platform::GetTickCount() - answered, 100u);
    EXPECT_EQ(Sent(kPowerOff).size(), 1u);
    ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kPoweringOff; }, 500));
    const std::optional<uint32_t> left = MsUntil(answered, [&] { return MachineState() != corvostate::kPoweringOff; }, 22000);
    ASSERT_TRUE(left.has_value()) << Log();
    EXPECT_GE(*left, 20000u);
    EXPECT_LE(*left, 20200u);
    EXPECT_EQ(MachineState(), static_cast<int32_t>(corvostate::kReady));
    EXPECT_EQ(TaskEvents(), 1u);
}

// The watchdog takes the silent panel for lost: the tick on which it sets
// the state Unknown ends the power-off wait, and reports a command still
// running as cancelled.
void CorvoServiceTest::PowerOffUntilTheWatchdogSeesIt(bool acquiring)
{
    {
        ASSERT_TRUE(Ready(12, {}, "Cfg_OfflineInspectTimeout=5\r\n"));
        if (acquiring) {
            ASSERT_EQ(InvokeWith(ids::Cmd_ForceContinuousAcq, {0}), 1);
            ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kSequenceRunning && !panel->StreamedFrames().empty(); }, 5000))
                << Log();
        }
        ForgetEvents();
        ASSERT_EQ(Invoke(ids::Cmd_PowerOff), 1);
        ASSERT_TRUE(RunUntil([&] { return Succeeded(ids::Cmd_PowerOff); }, 1000)) << Log();
        ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kPoweringOff; }, 2000)) << "state " << MachineState() << "\n" << Log();
        const uint32_t answered = AnswerTick(kPowerOff);
        const std::optional<uint32_t> left = MsUntil(answered, [&] { return MachineState() != corvostate::kPoweringOff; }, 21000);
        ASSERT_TRUE(left.has_value()) << Log();
        EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
        // The last sign of life was the answer, or a frame just before it.
        EXPECT_GE(*left, 4500u);
        EXPECT_LE(*left, 5200u);
        // The cancellation is posted on that tick and reported just after,
        // behind any image the client is still taking.
        const size_t results = acquiring ? 2u : 1u;
        ASSERT_TRUE(WaitUntil([&] { return TaskEvents() >= results; }, kRealWaitMs)) << Log();
        ASSERT_TRUE(Run(100));
        EXPECT_EQ(FindEvent(6, ids::Cmd_ForceContinuousAcq) != nullptr, acquiring) << Log();
        EXPECT_TRUE(Succeeded(ids::Cmd_PowerOff));
        EXPECT_EQ(TaskEvents(), results);
    }
}

TEST_P(CorvoServiceTest, APanelThatFallsSilentEndsThePowerOffWaitWhenTheWatchdogSeesIt)
{
    PowerOffUntilTheWatchdogSeesIt(false);
}

TEST_P(CorvoServiceTest, APowerOffDuringAContinuousAcquisitionCancelsItWhenTheWatchdogSeesThePanelGone)
{
    PowerOffUntilTheWatchdogSeesIt(true);
}

// A frame the panel finished before it went off may complete only once the
// machine waits for the panel to go (the answer came first, or the frame
// was still being assembled): the frame reaches the client, the wait goes on
// until the watchdog sees the panel gone, and the acquisition ends once, as
// cancelled.
TEST_P(CorvoServiceTest, AFrameCompletedInThePowerOffWaitReachesTheClientAndTheWaitGoesOn)
{
    ASSERT_TRUE(Ready(12, {}, "Cfg_OfflineInspectTimeout=5\r\n"));
    ASSERT_EQ(InvokeWith(ids::Cmd_ForceContinuousAcq, {0}), 1);
    ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kSequenceRunning && !panel->StreamedFrames().empty(); }, 5000)) << Log();
    ForgetEvents();
    ASSERT_EQ(Invoke(ids::Cmd_PowerOff), 1);
    ASSERT_TRUE(RunUntil([&] { return Succeeded(ids::Cmd_PowerOff) && MachineState() == corvostate::kPoweringOff; }, 2000))
        << "state " << MachineState() << "\n" << Log();
    const uint32_t answered = AnswerTick(kPowerOff);
    constexpr uint16_t kLateFrame = 500;
    SimCorvoFrameJob late;
    late.imageKind = kLightFrame;
    late.frameNo = kLateFrame;
    panel->StreamFrame(late);
    ASSERT_TRUE(RunUntil([&] { return panel->StreamedFrames().back().frameNo == kLateFrame; }, 500));
    // Handed to the correction, and from there to the client (both on
    // threads of their own, in real time).
    const auto corrected = [&] {
        for (const SimCaliFrame& f : Calibration().Frames())
            if (f.info.frameNumber == kLateFrame) return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil(corrected, kRealWaitMs)) << Log();
    // Every frame handed to the correction comes back to the client as an image.
    ASSERT_TRUE(WaitUntil([&] { return client.CountOf(ids::Evt_Image) >= Calibration().Frames().size(); }, kRealWaitMs))
        << client.CountOf(ids::Evt_Image) << " images of " << Calibration().Frames().size();
    EXPECT_EQ(MachineState(), static_cast<int32_t>(corvostate::kPoweringOff));
    const std::optional<uint32_t> left = MsUntil(answered, [&] { return MachineState() != corvostate::kPoweringOff; }, 21000);
    ASSERT_TRUE(left.has_value()) << Log();
    // The watchdog's five seconds ended it (the frame's assembly may delay
    // its tick a little), not the wait's twenty.
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Unknown);
    EXPECT_GE(*left, 4500u);
    EXPECT_LE(*left, 6000u);
    ASSERT_TRUE(WaitUntil([&] { return TaskEvents() >= 2u; }, kRealWaitMs)) << Log();
    ASSERT_TRUE(Run(100));
    EXPECT_EQ(CountOf(6, ids::Cmd_ForceContinuousAcq), 1u) << Log();
    EXPECT_EQ(TaskEvents(), 2u);
}

// A refused single request keeps its command current after its failure
// was reported: the power-off wait does not report that task again. A task
// of the same command that runs when the power-off comes is reported
// cancelled, once.
TEST_P(CorvoServiceTest, ThePowerOffWaitCancelsATaskOnlyWhenItHasNotEnded)
{
    struct Case {
        const char* name;
        bool readAgain; ///< the read asked again, unanswered, before the power-off
    };
    constexpr uint8_t kTemperature = 120;
    for (const Case& c : {Case{"Ended", false}, Case{"RunningAgain", true}}) {
        SCOPED_TRACE(c.name);
        if (detector != nullptr) {
            DestroyNow();
            panel->Reset();
        }
        ASSERT_TRUE(Ready(12, {}, "Cfg_OfflineInspectTimeout=5\r\n"));
        panel->AddFault(SimCorvoFault::ResultByte(kTemperature, kParameterError));
        ASSERT_EQ(Invoke(ids::Cmd_ReadTemperature), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_ReadTemperature) && InReady(); }, 3000)) << Log();
        ASSERT_EQ(FailedWith(ids::Cmd_ReadTemperature), 20);
        ForgetEvents();
        if (c.readAgain) {
            panel->AddFault(SimCorvoFault::Silent(kTemperature));
            ASSERT_EQ(Invoke(ids::Cmd_ReadTemperature), 1);
            ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kSingleRequest; }, 1000)) << Log();
        }
        ASSERT_EQ(Invoke(ids::Cmd_PowerOff), 1);
        ASSERT_TRUE(RunUntil([&] { return Succeeded(ids::Cmd_PowerOff) && MachineState() == corvostate::kPoweringOff; }, 2000)) << Log();
        ASSERT_TRUE(RunUntil([&] { return MachineState() != corvostate::kPoweringOff; }, 6000)) << Log();
        ASSERT_TRUE(WaitUntil([&] { return TaskEvents() >= (c.readAgain ? 2u : 1u); }, kRealWaitMs)) << Log();
        ASSERT_TRUE(Run(100));
        EXPECT_EQ(CountOf(6, ids::Cmd_ReadTemperature), c.readAgain ? 1u : 0u) << Log();
        EXPECT_EQ(TaskEvents(), c.readAgain ? 2u : 1u);
    }
}

// Without its answer, or with an error, the power-off fails and the
// machine stays where it was.
TEST_P(CorvoServiceTest, AnUnansweredOrRefusedPowerOffFails)
{
    struct Case {
        bool silent;
        int32_t code;
        uint32_t atMs;
    };
    ASSERT_TRUE(Ready());
    // The panel stays on for the next case.
    SetReadings([](SimCorvoReadings& r) { r.powerOffStays = true; });
    for (const Case& c : {Case{true, 22, 6000}, Case{false, 20, 0}}) {
        SCOPED_TRACE(c.code);
        ForgetEvents();
        panel->ClearLog();
        panel->AddFault(c.silent ? SimCorvoFault::Silent(kPowerOff) : SimCorvoFault::ResultByte(kPowerOff, kParameterError));
        ASSERT_EQ(Invoke(ids::Cmd_PowerOff), 1);
        ASSERT_TRUE(RunUntil([&] { return !Sent(kPowerOff).empty(); }, 500));
        const uint32_t sent = Sent(kPowerOff).front().tick;
        const std::optional<uint32_t> ended = MsUntil(sent, [&] { return Ended(ids::Cmd_PowerOff); }, 8000);
        ASSERT_TRUE(ended.has_value()) << Log();
        EXPECT_EQ(FailedWith(ids::Cmd_PowerOff), c.code);
        EXPECT_GE(*ended + kLate, c.atMs);
        EXPECT_LE(*ended, c.atMs + 200);
        ASSERT_TRUE(RunUntil([&] { return InReady(); }, 1000)) << Log();
        EXPECT_EQ(TaskEvents(), 1u);
    }
}

// The answer is awaited on the machine's thread: the driver's destruction
// ends that wait at once, not after its six seconds.
TEST_P(CorvoServiceTest, DestroyingTheDriverEndsThePowerOffPollAtOnce)
{
    ASSERT_TRUE(Ready());
    panel->AddFault(SimCorvoFault::Silent(kPowerOff));
    ASSERT_EQ(Invoke(ids::Cmd_PowerOff), 1);
    ASSERT_TRUE(RunUntil([&] { return !Sent(kPowerOff).empty(); }, 500));
    // The poll, did it go on, would hold the teardown for the rest of its
    // 6000 ms.
    EXPECT_LT(FakeMsOfTeardown(5900), 3000u);
}

INSTANTIATE_TEST_SUITE_P(Builds, CorvoServiceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Second" : "First"; });
INSTANTIATE_TEST_SUITE_P(Builds, CorvoListTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Second" : "First"; });
INSTANTIATE_TEST_SUITE_P(Builds, CorvoPanelRunLimitTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Second" : "First"; });

} // namespace corvoconnecttest

} // namespace corvo
