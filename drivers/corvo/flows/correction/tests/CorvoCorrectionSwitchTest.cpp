// Cmd_SetCorrectOption and Cmd_SetCaliSubset of the Corvo plug-in against the
// strict simulated panel on the fake tick: the panel's pre-offset written
// through its user configuration, read back after the pause, then its gain
// switched on, in the machine's order of states; a defect-only change; the
// plug-in refusing the final option; the panel failing each step (one task
// failure, the option unchanged, back in Ready); the template status after a
// subset change with one template missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoAcquireFixture.h"
#include "testing/CaliSubsetTable.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

// Request bytes as the simulated panel logs them: the tests pass them to Sent and Answers to pick
// out one kind of request, and to the fault script to spoil its answer.
constexpr uint8_t kWriteRomT = 118;
constexpr uint8_t kRead = 117;
constexpr uint8_t kManageFile = 230;
// Index into the 512-byte payload of the write request. The test for option 0x5 expects 2 there,
// the value the panel then holds as hwOffsetType.
constexpr size_t kHwOffsetTypeByte = 125;
constexpr int32_t kSetOption = ids::Cmd_SetCorrectOption;

class CorvoSwitchTest : public CorvoAcquireTest {
protected:
    // The result is that of the call alone, and 1 means the task was taken on. How the task went
    // comes later as an event, so a test has to run the tick before it checks the outcome.
    int32_t SetOption(int32_t option) { return InvokeWith(kSetOption, {option}); }
    /// Runs until `done`, noting each machine state seen (a repeat once).
    bool RunNoting(const std::function<bool()>& done, uint32_t maxMs)
    {
        return RunUntil(
            [&] {
                // The state is noted before `done` is asked, so the state in which the wait ends
                // is in the trail as well. Tests rely on this when they expect Ready as its last
                // entry.
                const int32_t state = MachineState();
                if (trail.empty() || trail.back() != state) trail.push_back(state);
                return done();
            },
            maxMs);
    }
    /// The panel answers the next request of each of `commands` 300 ms
    /// late: the wait for it then lasts many tick steps, so the trail,
    /// sampled once a step, sees that state even when the machine's thread
    /// runs behind the tick (an answer on time may end the wait within one
    /// step).
    void AnswerLate(std::initializer_list<uint8_t> commands)
    {
        for (const uint8_t command : commands) panel->AddFault(SimCorvoFault::Late(command, 300));
    }
    /// The states of the trail that are among `states`, in order.
    std::vector<int32_t> TrailOf(const std::vector<int32_t>& states)
    {
        // Unlike the trail, this result can hold the same state twice in a row: 61, 60, 61
        // filtered by 61 gives 61, 61. A stage entered twice therefore fails the comparison.
        std::vector<int32_t> out;
        for (int32_t s : trail)
            if (std::find(states.begin(), states.end(), s) != states.end()) out.push_back(s);
        return out;
    }
    std::vector<std::string> OptionCalls()
    {
        // rfind with position 0 matches at the start of the text alone, so it works as a prefix
        // test. The option stands in the call in decimal: 0x15 is looked for as
        // "SetCorrectOption(21)".
        std::vector<std::string> out;
        for (const std::string& call : Calibration().Calls())
            if (call.rfind("SetCorrectOption(", 0) == 0) out.push_back(call);
        return out;
    }
    size_t Count(int32_t event, int32_t cmd)
    {
        // One copy serves both ends of the range. param1 carries the command id; event 4 is a
        // task's success and 5 its failure, so a count of 1 also rules out a second report.
        const std::vector<RecordedEvent> all = Events();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const RecordedEvent& e) {
            return e.eventId == event && e.param1 == cmd;
        }));
    }
    /// Ended and back in Ready.
    bool SwitchEnded(uint32_t maxMs)
    {
        // Both conditions are needed: the command's end and the machine's return to Ready are
        // separate happenings, and the next command or check must find the machine at rest.
        return RunNoting([&] { return Ended(kSetOption) && MachineState() == corvostate::kReady; }, maxMs);
    }

    // Grows over successive RunNoting calls; a test that switches more than once has to clear it
    // in between.
    std::vector<int32_t> trail;
};

TEST_P(CorvoSwitchTest, ZeroToPreOffsetAndGainWritesTheOffsetReadsItBackAndSwitchesTheGainOn)
{
    ASSERT_TRUE(Ready());
    ASSERT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0);
    // The delays must be in place before the option is set, because the requests go out as soon as
    // the switch runs.
    AnswerLate({kWriteRomT, kRead, kManageFile});
    ASSERT_EQ(SetOption(0x5), 1);
    // The limit is a generous ceiling. The steps themselves take at least about 4100 ms: three
    // answers 300 ms late, the 3000 ms pause before the read-back and the 200 ms in the hub.
    ASSERT_TRUE(SwitchEnded(20000)) << Log();
    EXPECT_TRUE(Succeeded(kSetOption)) << FailedWith(kSetOption);
    EXPECT_EQ(Count(4, kSetOption), 1u);

    const std::vector<SimCorvoLogEntry> write = Sent(kWriteRomT);
    ASSERT_EQ(write.size(), 1u);
    // Checked with ASSERT so that a short payload stops the test before byte 125 is read.
    ASSERT_EQ(write[0].payload.size(), 512u);
    EXPECT_EQ(write[0].payload[kHwOffsetTypeByte], 2);
    EXPECT_EQ(panel->Fields(SimCorvoBlock::User).hwOffsetType, 2);
    const std::vector<SimCorvoLogEntry> read = Sent(kRead);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(Answers(kWriteRomT).size(), 1u);
    // The pause counts from the panel's answer to the write, not from the request, so the 300 ms
    // delay of that answer does not help to fill the 3000 ms.
    EXPECT_GE(read[0].tick - Answers(kWriteRomT)[0].tick, 3000u);
    const std::vector<SimCorvoLogEntry> turnOn = Sent(kManageFile);
    ASSERT_EQ(turnOn.size(), 1u);
    // The second byte picks the correction (2 the gain, 4 the defect), the third is 1 for on and 0
    // for off.
    EXPECT_EQ(turnOn[0].payload, (std::vector<uint8_t>{4, 2, 1}));
    EXPECT_GT(turnOn[0].tick, read[0].tick);
    EXPECT_EQ(panel->Readings().gain.enable, 1);

    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0x5);
    ASSERT_FALSE(OptionCalls().empty());
    EXPECT_EQ(OptionCalls().back(), "SetCorrectOption(5)");
    // In the order of the machine's rows: the offset write (61), the pause before the read-back
    // (62), the read-back (63), the gain switch (64). 65, the defect switch, is in the filter so
    // that an unwanted one would show.
    EXPECT_EQ(TrailOf({61, 62, 63, 64, 65}), (std::vector<int32_t>{61, 62, 63, 64}));
    // Guards the index below: with fewer than two entries the unsigned subtraction would wrap or
    // miss the pause.
    ASSERT_GE(trail.size(), 2u);
    EXPECT_EQ(trail[trail.size() - 2], 60); // the hub's pause before Ready
    EXPECT_EQ(trail.back(), 2);
    EXPECT_TRUE(RunUntil([&] { return InReady(); }, kEntryMs)) << "state " << MachineState();
    // front() is evaluated only when the check fails, that is when the list has an entry.
    EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
}

TEST_P(CorvoSwitchTest, AReadBackThatCannotBeUsedIsOnlyLoggedAndTheSwitchGoesOn)
{
    ASSERT_TRUE(Ready());
    // The answer arrives but its content is unusable. That differs from a read-back with no
    // answer, which ends the switch with code 22 in the failure table below.
    panel->AddFault(SimCorvoFault::TruncatePayload(kRead, 10));
    ASSERT_EQ(SetOption(0x5), 1);
    ASSERT_TRUE(SwitchEnded(20000)) << Log();
    EXPECT_TRUE(Succeeded(kSetOption)) << FailedWith(kSetOption);
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::AfterRead failed!"));
    EXPECT_EQ(Sent(kManageFile).size(), 1u);
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0x5);
}

TEST_P(CorvoSwitchTest, AddingTheDefectSwitchesOnlyTheDefect)
{
    SimCorvoReadings readings = panel->Readings();
    readings.gain.enable = 1;
    // Set before connecting, because the starting option comes from what the panel reports: gain
    // enabled and offset type 2 together give 0x5.
    panel->SetReadings(readings);
    ASSERT_TRUE(Ready(12, [](SimCorvoFields& f) { f.hwOffsetType = 2; }));
    ASSERT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0x5);
    AnswerLate({kManageFile});
    ASSERT_EQ(SetOption(0x15), 1);
    ASSERT_TRUE(SwitchEnded(20000)) << Log();
    EXPECT_TRUE(Succeeded(kSetOption)) << FailedWith(kSetOption);
    // From 0x5 to 0x15 only the bit 0x10 changes. The pre-offset stays as it is, so its write and
    // read-back are left out and the machine goes straight to state 65.
    EXPECT_TRUE(Sent(kWriteRomT).empty());
    EXPECT_TRUE(Sent(kRead).empty());
    const std::vector<SimCorvoLogEntry> turnOn = Sent(kManageFile);
    ASSERT_EQ(turnOn.size(), 1u);
    EXPECT_EQ(turnOn[0].payload, (std::vector<uint8_t>{4, 4, 1}));
    EXPECT_EQ(TrailOf({61, 62, 63, 64, 65}), (std::vector<int32_t>{65}));
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0x15);
    EXPECT_EQ(OptionCalls().back(), "SetCorrectOption(21)");
}

TEST_P(CorvoSwitchTest, APlugInRefusingTheOptionKeepsTheHardwareBitsAndFailsWithItsCode)
{
    // Just a recognisable number: the test checks that the plug-in's code reaches the client
    // unchanged.
    constexpr int32_t kRefusal = 1021;
    ASSERT_TRUE(Ready());
    ASSERT_TRUE(Calibration().FailOperation("SetCorrectOption", kRefusal));
    ASSERT_EQ(SetOption(0x5), 1);
    ASSERT_TRUE(SwitchEnded(20000)) << Log();
    EXPECT_EQ(FailedWith(kSetOption), kRefusal);
    EXPECT_EQ(Count(5, kSetOption), 1u);
    EXPECT_FALSE(Succeeded(kSetOption));
    // The plug-in is asked after the panel has switched, so its refusal does not undo the panel's
    // corrections: the attribute shows 0x5 while the plug-in itself is put back to 0.
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0x5);
    const std::vector<std::string> calls = OptionCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "SetCorrectOption(5)");
    EXPECT_EQ(calls.back(), "SetCorrectOption(0)");
}

TEST_P(CorvoSwitchTest, AnOptionThePlugInAloneRefusesFailsTheCommandOnce)
{
    constexpr int32_t kRefusal = 1021;
    ASSERT_TRUE(Ready());
    ASSERT_TRUE(Calibration().FailOperation("SetCorrectOption", kRefusal));
    // The option is 0 already, so the panel has nothing to switch and the plug-in's refusal is the
    // one thing that can end the command.
    ASSERT_EQ(SetOption(0), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(kSetOption); }, 3000)) << Log();
    EXPECT_EQ(FailedWith(kSetOption), kRefusal);
    // Runs on after the end so that a second failure event would have time to arrive and be
    // counted.
    ASSERT_TRUE(Run(300));
    EXPECT_EQ(Count(5, kSetOption), 1u);
    EXPECT_TRUE(Sent(kWriteRomT).empty());
    EXPECT_EQ(MachineState(), static_cast<int32_t>(corvostate::kReady));
}

// --- The panel failing a step ------------------------------------------------------

struct SwitchFailureCase {
    const char* name;
    /// What goes wrong (given the panel and the connection).
    std::function<void(ISimCorvoPanelControl&, ISimConnectionControl&)> fault;
    // Code expected with the command's failure event.
    int32_t code;
    /// The request whose missing answer ends the switch after `limitMs` (0: none).
    uint8_t silentRequest;
    // The end must come no sooner than this after the request, less the logging tolerance, and at
    // most 1000 ms later.
    uint32_t limitMs;
};

void SilentWrite(ISimCorvoPanelControl& p, ISimConnectionControl&) { p.AddFault(SimCorvoFault::Silent(kWriteRomT)); }
void RefusedWrite(ISimCorvoPanelControl& p, ISimConnectionControl&)
{
    // The panel does answer here, with a failing result, hence code 20 where a missing answer
    // gives 22.
    p.AddFault(SimCorvoFault::ResultByte(kWriteRomT, 0xC2));
}
void SilentReadBack(ISimCorvoPanelControl& p, ISimConnectionControl&) { p.AddFault(SimCorvoFault::Silent(kRead)); }
void GainNotReady(ISimCorvoPanelControl& p, ISimConnectionControl&)
{
    // Changes one field of the current readings. Clearing the faults is not what undoes this; the
    // loop puts the saved readings back for the next case.
    SimCorvoReadings r = p.Readings();
    r.gain.ready = false;
    p.SetReadings(r);
}
// Acts on the connection, not on the panel. The loop has no step that takes a send script back,
// which is why the case using it must stay last.
void NothingSent(ISimCorvoPanelControl&, ISimConnectionControl& c) { c.ScriptSends(SimChannel::Command, -1, -1); }

// One connection runs them in turn: each leaves the detector Ready with the
// option 0, so the next starts where the first did; the unsent write last.
const SwitchFailureCase kFailures[] = {
    {"WriteSilent", &SilentWrite, 22, kWriteRomT, 6000},
    {"WriteRefused", &RefusedWrite, 20, 0, 0},
    {"ReadBackSilent", &SilentReadBack, 22, kRead, 3000},
    {"GainNotReady", &GainNotReady, 1017, 0, 0},
    {"WriteUnsent", &NothingSent, 22, 0, 0},
};

TEST_P(CorvoSwitchTest, EachFailingStepEndsTheSwitchOnceWithItsCodeAndTheOptionUnchanged)
{
    ASSERT_TRUE(Ready());
    const SimCorvoReadings readings = panel->Readings();
    for (const SwitchFailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        panel->ClearFaults();
        panel->SetReadings(readings);
        // Log, events and trail start empty for each case. Otherwise an earlier request could be
        // taken for the start of the wait, and from the second case on the count of failures would
        // be 2 instead of 1.
        panel->ClearLog();
        ForgetEvents();
        trail.clear();
        c.fault(*panel, *Connection());
        ASSERT_EQ(SetOption(0x5), 1);
        if (c.silentRequest != 0) {
            // First waits for the request itself, since the steps before it take time too: the
            // read-back goes out only after the 3000 ms pause, which must not count towards its
            // own limit.
            ASSERT_TRUE(RunUntil([&] { return !Sent(c.silentRequest).empty(); }, 10000)) << Log();
            const uint32_t sent = Sent(c.silentRequest).front().tick;
            // Allows more time than the upper bound checked below, so an end that is somewhat late
            // is reported with its measured time and not just as a timeout.
            ASSERT_TRUE(SwitchEnded(c.limitMs + 2000)) << Log();
            const uint32_t ended = platform::GetTickCount();
            // The tolerance covers a request logged later than it was sent. For WriteSilent the
            // measured time may lie between 6000 less kLoggedLateMs and 7000 ms.
            EXPECT_GE(ended - sent + kLoggedLateMs, c.limitMs);
            EXPECT_LE(ended - sent, c.limitMs + 1000);
        } else {
            ASSERT_TRUE(SwitchEnded(20000)) << Log();
        }
        EXPECT_EQ(FailedWith(kSetOption), c.code);
        // Nothing more comes of it.
        ASSERT_TRUE(Run(500));
        EXPECT_EQ(Count(5, kSetOption), 1u);
        EXPECT_FALSE(Succeeded(kSetOption));
        // Holds even for ReadBackSilent and GainNotReady, where the panel has already answered the
        // offset write: the attribute changes when the whole switch succeeds.
        EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0);
        EXPECT_EQ(MachineState(), static_cast<int32_t>(corvostate::kReady));
        EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    }
}

// --- Subset and template status ----------------------------------------------------

TEST_P(CorvoSwitchTest, ASubsetWithoutAGainTemplateDropsTheSoftwareGainAndReportsTheThreeStates)
{
    ASSERT_TRUE(Ready());
    const std::filesystem::path dir = Calibration().TemplateDir();
    std::filesystem::create_directories(dir);
    // The files hold nothing but their kind's name; for the simulated plug-in it is enough that
    // they exist.
    for (const char* kind : {"offset", "gain", "defect"}) std::ofstream(dir / (std::string(kind) + ".tpl")) << kind;
    ASSERT_EQ(SetOption(0x150000), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(kSetOption); }, 5000)) << Log();
    ASSERT_TRUE(Succeeded(kSetOption)) << FailedWith(kSetOption);
    ASSERT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0x150000);

    // Removed once the option is on, so that it is the subset command that has to notice the loss.
    std::filesystem::remove(dir / "gain.tpl");
    // The name in use since the start: the missing file is then the one difference the command can
    // find.
    const std::string subset = Calibration().InitArgs().subset;
    FpdParam name = fpdtest::TextArg(subset);
    ASSERT_EQ(detector->Invoke(ids::Cmd_SetCaliSubset, &name, 1), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_SetCaliSubset); }, 5000)) << Log();
    EXPECT_TRUE(Succeeded(ids::Cmd_SetCaliSubset));
    EXPECT_EQ(Attr(ids::Attr_OffsetValidityState), 1);
    EXPECT_EQ(Attr(ids::Attr_GainValidityState), 0);
    EXPECT_EQ(Attr(ids::Attr_DefectValidityState), 1);
    // 0x150000 without the software gain's bit 0x40000 is 0x110000; offset and defect stay on.
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0x110000);
    EXPECT_EQ(OptionCalls().back(), "SetCorrectOption(" + std::to_string(0x110000) + ")");
    EXPECT_TRUE(Contains(Log(), "TemplateStatus(offset:1, gain:0, defect:1)")) << Log();
    const std::vector<std::string> calls = Calibration().Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetCaliSubset(" + subset + ")"), calls.end());
    EXPECT_EQ(MachineState(), static_cast<int32_t>(corvostate::kReady));
}

// Both builds: the subset check is every driver's.
class CorvoSubsetTest : public CorvoSwitchTest {
protected:
    /// The end event of `cmd`'s task (4, 5, 6).
    int32_t EndOf(int32_t cmd) { return Succeeded(cmd) ? 4 : FailedWith(cmd) >= 0 ? 5 : 6; }
    // Hands the shared subset checks what they need of this driver. The last callback runs one
    // command to its end and gives 4, 5 or 6, or 0 if it has not ended within 5000 ms. The
    // callbacks hold `this`, so the probe must not outlive the test.
    fpdtest::CaliSubsetProbe Probe()
    {
        return {detector, WorkDir(), [this] { return Log(); },
                [this](int32_t cmd) { return RunUntil([&] { return Ended(cmd); }, 5000) ? EndOf(cmd) : 0; }};
    }
};

TEST_P(CorvoSubsetTest, SubsetsThatLeadOutOfTheWorkDirAreRefused)
{
    ASSERT_TRUE(Ready());
    fpdtest::ExpectCaliSubsetsStayInTheWorkDir(Probe());
}

TEST_P(CorvoSubsetTest, ASubsetLinkThatStaysInsideIsWrittenThrough)
{
    ASSERT_TRUE(Ready());
    const auto offsetRun = [this] {
        SimCaliOffsetRun run;
        run.totalFrames = 1;
        run.types = {0};
        run.value = 1000;
        Calibration().ScriptOffsetRun(run);
        // Without this, the end of an earlier run would satisfy the wait below at once.
        ForgetEvents();
        fpdtest::OffsetRunEnd end;
        EXPECT_EQ(Invoke(ids::Cmd_OffsetGeneration), 1);
        const auto ended = [&] { return Ended(ids::Cmd_OffsetGeneration) && MachineState() == corvostate::kReady; };
        // On a timeout the result goes back with its default values, and the shared check judges
        // it.
        if (!PluginSteps().RunUntil(ended, 60000)) return end;
        // Lets events that follow the end arrive before they are copied into eventIds.
        EXPECT_TRUE(PluginSteps().Run(1000));
        end.event = EndOf(ids::Cmd_OffsetGeneration);
        // FailedWith is negative when no failure was reported; the result then carries code 0.
        end.code = std::max(FailedWith(ids::Cmd_OffsetGeneration), 0);
        for (const RecordedEvent& e : Events()) end.eventIds.push_back(e.eventId);
        return end;
    };
    fpdtest::ExpectSubsetLinksAreWrittenInside(Probe(), offsetRun);
}

// The parameter selects the build. The switch tests run on the first one; CorvoSubsetTest derives
// from their fixture but takes over none of its tests, so on both builds just its own two run.
INSTANTIATE_TEST_SUITE_P(FirstBuild, CorvoSwitchTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Builds, CorvoSubsetTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Second" : "First"; });

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
