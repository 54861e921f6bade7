// The limits of the correction, template, reset and service waits on the
// fake tick, with a test link that sends and a panel that never answers:
// when each wait gives up, with which code, and what it posts.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <type_traits>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/flows/correction/Q2CorrectionFlow.h"
#include "drivers/q2/flows/machine/Q2MachineFlow.h"
#include "drivers/q2/flows/reset/Q2ResetFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/tests/Q2DetectorFixture.h"
#include "framework/files/FpdFileBase.h"
#include "platform/clock/TickClock.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace q2 {

using namespace simq2;

namespace q2test {
namespace {

// The main-machine message that ends a task in failure; its DataEx carries the error code the
// tests compare. The success tests below compare with the literal 2 instead.
constexpr uint32_t kTaskFailedEvent = 3;

using Action = int32_t (*)(CDetectorQ2&);

/// The flow that owns an action.
CQ2MachineFlow& Owner(CDetectorQ2& d, CQ2MachineFlow*) { return d.Flows().Machine(); }
// The unnamed pointer is only a tag: its type picks the overload and its value is never read. A
// further flow class needs its own overload before Call can reach its actions.
CQ2ResetFlow& Owner(CDetectorQ2& d, CQ2ResetFlow*) { return d.Flows().Reset(); }
CQ2CorrectionFlow& Owner(CDetectorQ2& d, CQ2CorrectionFlow*) { return d.Flows().Correction(); }

// Declared without a body because it is used only inside decltype, to deduce the class from a
// method pointer. That is the class declaring the method, so an inherited action resolves to its
// base and needs an Owner overload for that base.
template <class C>
C* ClassOf(int32_t (C::*)());

/// An action of a flow as a plain function.
template <auto method>
int32_t Call(CDetectorQ2& d)
{
    using C = std::remove_pointer_t<decltype(ClassOf(method))>;
    // The method is a template argument, so nothing is captured and each instantiation is a plain
    // function that fits Action and can stand in a table row.
    return (Owner(d, static_cast<C*>(nullptr)).*method)();
}

// One row of WaitTable: start sends the request, then wait is polled until it fails the task.
struct WaitCase {
    // Becomes the suffix of the test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    int32_t task;       ///< the task registered (and the option flow's command)
    Action start;
    Action wait;
    uint32_t limitMs;   ///< with Cfg_SubjoinDelayTime 300
    int32_t code;
    uint32_t alsoPosted; ///< an event the give-up posts besides the result, 0 none
};

// Lets a failing test print the case by name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const WaitCase& c) { return out << c.name; }

class ServiceWaitTest : public Q2DetectorTest {
protected:
    // Brings a detector to the point where a test can call a flow's actions directly: ready, with
    // a registered task for the wait to end, a link without a wire and an emptied message queue.
    CDetectorQ2& Prepare(int32_t task)
    {
        CDetectorQ2& d = Create();
        platform::FakeClock::Enable(500000);
        Access::ParkMainMachine(d, q2state::kReady);
        // Part of the expected limits: 6000 + 300 gives the 6300 of RomWrite, while the 3000 rows
        // must not change with it.
        d.WriteAttrInt(ids::Cfg_SubjoinDelayTime, 300);
        d.WriteAttrInt(5012, 1);
        d.Link().Seam().send = [](CQ2Request&) { return true; };
        // Reads the fixture's flag at each call, so a test can turn a silent panel into an
        // answering one, and back, in the middle of a wait. Result 0 is an acceptance.
        d.Link().Seam().ack = [this](uint8_t, uint32_t& result) {
            result = 0;
            return answered;
        };
        EXPECT_EQ(Tracker().StartTask(task, false), 1);
        d.Shared().currentCommand = task;
        // Called to discard what the setup posted; otherwise those messages would be counted as
        // the work of the flow under test.
        Access::PostedToMain(d);
        return d;
    }

    // The detector goes down on the fake tick, which Destroy moves along.
    void TearDown() override { Destroy(); }

    /// Ticks `wait` until a task result is posted (or `boundMs`): the ms that
    /// passed, with what was posted meanwhile in `posted`.
    uint32_t TicksUntilResult(Action wait, uint32_t boundMs, std::vector<FsmMessage>& posted)
    {
        // The clock moves before the wait is called, so `passed` is the time since the start
        // action when the wait looks at the tick.
        for (uint32_t passed = kTick; passed <= boundMs; passed += kTick) {
            platform::FakeClock::Advance(kTick);
            wait(*m_detector);
            for (const FsmMessage& m : Access::MessagesPostedToMain(*m_detector)) posted.push_back(m);
            // Only the failure event stops the loop. Other messages are kept for the caller, which
            // may expect one posted before the failure.
            for (const FsmMessage& m : posted)
                if (m.message == kTaskFailedEvent) return passed;
        }
        // One more than the largest time the loop can return, so it cannot be taken for a measured
        // give-up.
        return boundMs + 1;
    }

    bool answered = false;
};

class WaitTable : public ServiceWaitTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitTable, GivesUpAtItsLimit)
{
    const WaitCase& c = GetParam();
    CDetectorQ2& d = Prepare(c.task);
    ASSERT_NE(c.start(d), 0);
    std::vector<FsmMessage> posted;
    // The extra 1000 ms lets a late give-up be measured and reported with its time instead of just
    // being cut off.
    const uint32_t passed = TicksUntilResult(c.wait, c.limitMs + 1000, posted);
    // `passed` is a multiple of kTick, so the two bounds admit exactly two ticks: the first at or
    // after the limit and the one following. This leaves room for a wait that gives up only once
    // the limit is exceeded.
    EXPECT_GE(passed, c.limitMs);
    EXPECT_LT(passed, c.limitMs + 2 * kTick);
    uint32_t code = 0;
    // Starts out true when the row expects no further event. A missing failure event is caught
    // too, as `code` then stays 0 and no row expects 0.
    bool also = c.alsoPosted == 0;
    for (const FsmMessage& m : posted) {
        if (m.message == kTaskFailedEvent) code = m.DataEx();
        also = also || m.message == c.alsoPosted;
    }
    EXPECT_EQ(code, static_cast<uint32_t>(c.code));
    EXPECT_TRUE(also);
}

// Start and wait may belong to different flows: the first two rows start in the reset flow and
// wait in the machine flow, so each finds its owner by itself. TemplateInfoWithoutSubjoin is the
// one row that fails with 21 rather than 22.
INSTANTIATE_TEST_SUITE_P(
    Limits, WaitTable,
    ::testing::Values(
        WaitCase{"Humidity", 2011, &Call<&CQ2ResetFlow::ReadHumidity>, &Call<&CQ2MachineFlow::WaitAck>, 2300, 22, 0},
        WaitCase{"Temperature", 2010, &Call<&CQ2ResetFlow::ReadTemperature>, &Call<&CQ2MachineFlow::WaitAck>, 2300, 22, 0},
        WaitCase{"SelectFile", 3019, &Call<&CQ2ResetFlow::StartSelectCaliFile>, &Call<&CQ2ResetFlow::WaitSelectAck>, 30300, 22, 0},
        WaitCase{"RomWrite", 6, &Call<&CQ2CorrectionFlow::StartSetHWOffset>, &Call<&CQ2CorrectionFlow::SettingHWOffset>, 6300, 22,
                 q2msg::kMsgHwChangeFailed},
        WaitCase{"GainSwitch", 6, &Call<&CQ2CorrectionFlow::StartSetHWGain>, &Call<&CQ2CorrectionFlow::SettingHWGain>, 5300, 22,
                 q2msg::kMsgHwChangeFailed},
        WaitCase{"DefectSwitch", 6, &Call<&CQ2CorrectionFlow::StartSetHWDefect>, &Call<&CQ2CorrectionFlow::SettingHWDefect>, 5300, 22,
                 q2msg::kMsgHwChangeFailed},
        WaitCase{"TemplateInfoWithoutSubjoin", 6, &Call<&CQ2CorrectionFlow::TryReadTemplateInfo>, &Call<&CQ2CorrectionFlow::WaitHwTemplateInfo>,
                 3000, 21, 0},
        WaitCase{"TemplateList", 3021, &Call<&CQ2CorrectionFlow::ReadTemplateFileList>, &Call<&CQ2CorrectionFlow::WaitTemplateFileList>, 3000,
                 22, 0},
        WaitCase{"PreOffsetAcknowledgement", 3020, &Call<&CQ2CorrectionFlow::HwGenTemplate>, &Call<&CQ2CorrectionFlow::WaitHwGenTemplateAck>,
                 3000, 22, q2msg::kMsgSequenceAckFailed}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// Generation has two waits in turn: a short one for the acknowledgement, then a long one for the
// panel's completion. The task moves to backgroundCommand in between and must be cleared from
// there on giving up.
TEST_F(ServiceWaitTest, PreOffsetGenerationGivesUpAfter270Seconds)
{
    CDetectorQ2& d = Prepare(3020);
    ASSERT_EQ(d.Flows().Correction().HwGenTemplate(), 1);
    answered = true;
    platform::FakeClock::Advance(kTick);
    ASSERT_EQ(d.Flows().Correction().WaitHwGenTemplateAck(), 1);
    EXPECT_EQ(d.Shared().backgroundCommand.load(), 3020);
    answered = false;
    // Brings the time since the acknowledgement to 270000 - kTick, where the wait must still hold.
    // The next advance makes it 270000 + kTick, where it must give up.
    platform::FakeClock::Advance(270000 - kTick);
    EXPECT_EQ(d.Flows().Correction().WaitHwGenTemplateDone(), 0);
    platform::FakeClock::Advance(2 * kTick);
    EXPECT_EQ(d.Flows().Correction().WaitHwGenTemplateDone(), 1);
    const std::vector<FsmMessage> posted = Access::MessagesPostedToMain(d);
    // Stops the test here on an empty list, since back() below would be undefined on it.
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().message, kTaskFailedEvent);
    EXPECT_EQ(posted.back().DataEx(), 22u);
    EXPECT_EQ(d.Shared().backgroundCommand.load(), 0) << "a late push ends no other task";
}

struct StartUpCase {
    const char* name;
    int32_t ackAfterMs; ///< -1: the panel never acknowledges the reset
    // With a reset timeout of 20 s, an acknowledgement at 450 ms gives 450 + 20000 = 20450;
    // without one the time runs from the send and gives 20000.
    uint32_t finishedAtMs; ///< from the send
};

std::ostream& operator<<(std::ostream& out, const StartUpCase& c) { return out << c.name; }

class StartUpTable : public ServiceWaitTest, public ::testing::WithParamInterface<StartUpCase> {};

TEST_P(StartUpTable, StartUpWaitRunsFromTheAcknowledgementOrTheSend)
{
    const StartUpCase& c = GetParam();
    CDetectorQ2& d = Prepare(8);
    d.WriteAttrInt(ids::Cfg_ResetTimeout, 20);
    ASSERT_EQ(d.Flows().Reset().StartReset(), 1);
    uint32_t finished = 0;
    // 0 stands for not finished yet, which works because `passed` starts at kTick. If no finish
    // comes by 30000 ms, the lower bound below fails.
    for (uint32_t passed = kTick; passed <= 30000 && finished == 0; passed += kTick) {
        platform::FakeClock::Advance(kTick);
        // Once the time is reached the panel keeps answering. If 450 is no multiple of kTick, the
        // wait sees the answer up to a tick late, which the window below allows for.
        answered = c.ackAfterMs >= 0 && passed >= static_cast<uint32_t>(c.ackAfterMs);
        d.Flows().Reset().WaitFPDStartUp();
        for (uint32_t event : Access::PostedToMain(d))
            if (event == q2msg::kMsgResetFinished) finished = passed;
    }
    EXPECT_GE(finished, c.finishedAtMs);
    EXPECT_LT(finished, c.finishedAtMs + 2 * kTick);
    EXPECT_EQ(d.Link().SequenceNumber(), 1);
    EXPECT_FALSE(d.Shared().reconnecting.load());
}

INSTANTIATE_TEST_SUITE_P(ResetTimeout20, StartUpTable,
                         ::testing::Values(StartUpCase{"Acknowledged", 450, 20450}, StartUpCase{"Silent", -1, 20000}),
                         [](const ::testing::TestParamInfo<StartUpCase>& info) { return std::string(info.param.name); });

TEST_F(ServiceWaitTest, RefusedResetFailsWithThePanelsCode)
{
    CDetectorQ2& d = Prepare(8);
    // Replaces the answer installed by Prepare, so `answered` plays no part here. The nonzero
    // result must come out unchanged as the task's error code.
    d.Link().Seam().ack = [](uint8_t, uint32_t& result) {
        result = 20;
        return true;
    };
    ASSERT_EQ(d.Flows().Reset().StartReset(), 1);
    platform::FakeClock::Advance(kTick);
    d.Flows().Reset().WaitFPDStartUp();
    const std::vector<FsmMessage> posted = Access::MessagesPostedToMain(d);
    // The order matters as well: the reset's own failure message comes before the one that ends
    // the task.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].message, q2msg::kMsgResetFailed);
    EXPECT_EQ(posted[1].message, kTaskFailedEvent);
    EXPECT_EQ(posted[1].DataEx(), 20u);
}

TEST_F(ServiceWaitTest, SelectingADefectFileUnderGridRemovalHandsOverToTheTemplateCheck)
{
    CDetectorQ2& d = Prepare(3019);
    // 0x1000015 is 0x15 with the software grid removal bit 0x1000000 set; the gain test below uses
    // the same option, so only the file type makes the difference.
    d.WriteAttrInt(5022, 0x1000015);
    d.Shared().transferFileType = 4;
    // Filled beforehand so that the check at the end proves the old template information was
    // cleared.
    d.HwTemplateInfo() = "stale";
    ASSERT_EQ(d.Flows().Reset().StartSelectCaliFile(), 1);
    answered = true;
    platform::FakeClock::Advance(kTick);
    EXPECT_EQ(d.Flows().Reset().WaitSelectAck(), 1);
    EXPECT_EQ(Access::PostedToMain(d), std::vector<uint32_t>{q2msg::kMsgHwCorrection}) << "no task result";
    EXPECT_TRUE(d.HwTemplateInfo().empty());
}

// Counterpart of the defect case: with file type 2 no template check follows, and the task ends at
// once with the success message 2.
TEST_F(ServiceWaitTest, SelectingAGainFileEndsTheTask)
{
    CDetectorQ2& d = Prepare(3019);
    d.WriteAttrInt(5022, 0x1000015);
    d.Shared().transferFileType = 2;
    ASSERT_EQ(d.Flows().Reset().StartSelectCaliFile(), 1);
    answered = true;
    platform::FakeClock::Advance(kTick);
    EXPECT_EQ(d.Flows().Reset().WaitSelectAck(), 1);
    EXPECT_EQ(Access::PostedToMain(d), std::vector<uint32_t>{2});
}

struct ProofreadCase {
    const char* name;
    const char* panelTime; ///< the time the panel lists for the template in use
    bool match;
};

std::ostream& operator<<(std::ostream& out, const ProofreadCase& c) { return out << c.name; }

class ProofreadTable : public ServiceWaitTest, public ::testing::WithParamInterface<ProofreadCase> {};

// Compares the stamp of the software defect file with the time the panel reports. A match ends the
// task; a mismatch warns the client and asks for the option without software grid removal.
TEST_P(ProofreadTable, SubsetTaskChecksTheDefectTemplate)
{
    const ProofreadCase& c = GetParam();
    CDetectorQ2& d = Prepare(7);
    d.WriteAttrInt(5022, 0x1000015);
    // The software defect template, stamped 2026-01-02 03:04:05.006.
    const std::string folder = m_dir->Path() + "/Correct/" + ReadText(5021);
    std::filesystem::create_directories(folder);
    CFpdFileBase file;
    DBTimeStamp stamp;
    stamp.year = 2026;
    stamp.month = 1;
    stamp.day = 2;
    stamp.hour = 3;
    stamp.minute = 4;
    stamp.second = 5;
    stamp.millisecond = 6;
    file.SetTimeStamp(stamp);
    ASSERT_EQ(file.SaveAs(folder + "/defect_" + std::to_string(Read(5007)) + "x" + std::to_string(Read(5008)) + ".dft"), 0);
    // The panel's answer: defect templates, index 3 in use, one entry.
    std::vector<uint8_t> payload = {1, 4, 1, 3, 1};
    const std::string time = c.panelTime;
    // The time field is always 32 bytes, padded with zeros or cut. TooLong arrives as "2026-01-02
    // 03:04:05.006 and a ta", which still differs from the stamp although its first 23 characters
    // agree.
    for (size_t i = 0; i < 32; ++i) payload.push_back(i < time.size() ? static_cast<uint8_t>(time[i]) : 0);
    // The entry's index, equal to the index in use given in the header, which completes a payload
    // of 5 + 32 + 1 = 38 bytes.
    payload.push_back(3);
    Access::Park(d, simq2::BuildResponse(1, 0x80, 0xE6, 0, payload));
    answered = true;
    platform::FakeClock::Advance(kTick);
    // Returns 1 for a match and a mismatch alike, so the outcome has to be read from the posted
    // message and the client's events.
    EXPECT_EQ(d.Flows().Correction().WaitHwTemplateInfo(), 1);
    EXPECT_EQ(d.HwTemplateInfo(), time.substr(0, 32)) << "cut at 32 bytes";
    const std::vector<FsmMessage> posted = Access::MessagesPostedToMain(d);
    bool warned = false;
    for (const RecordedEvent& e : m_client.Events()) warned = warned || (e.eventId == 2007 && e.param1 == 15);
    ASSERT_EQ(posted.size(), 1u);
    if (c.match) {
        EXPECT_EQ(posted[0].message, 2u) << "task success";
        EXPECT_FALSE(warned);
    } else {
        EXPECT_EQ(posted[0].message, q2msg::kMsgSetCorrectOption);
        EXPECT_EQ(posted[0].Data(), 0x15u) << "the option without software grid removal";
        EXPECT_TRUE(warned);
    }
}

// Same and Other lie one millisecond apart, so the comparison has to cover the whole stamp.
INSTANTIATE_TEST_SUITE_P(Stamps, ProofreadTable,
                         ::testing::Values(ProofreadCase{"Same", "2026-01-02 03:04:05.006", true},
                                           ProofreadCase{"Other", "2026-01-02 03:04:05.007", false},
                                           ProofreadCase{"TooLong", "2026-01-02 03:04:05.006 and a tail past 32", false}),
                         [](const ::testing::TestParamInfo<ProofreadCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace q2test

} // namespace q2
