// The upload of the images the panel stored while it worked alone, against
// the strict simulated panel and the file-transfer service's stand-in, on
// the fake tick: the refused ranges, the account registered before the
// request, the progress pushes, how the panel's end report, silence and a
// client's stop end the task, and the count that decides its result.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoTaskFixture.h"
#include "drivers/corvo/tests/CorvoTransferServiceFixture.h"
#include "sim/corvopanel/SimCorvoUploadControl.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvouploadtest {

using namespace corvotasktest;

namespace {

using simcorvo::SimCorvoUploadAnswer;
using simcorvo::SimCorvoUploadPlan;
using simcorvo::SimCorvoUploadRequest;

// Runs whole uploads through the client's Invoke and checks them from three sides: the client's
// events, the 234 frames the panel logged, and the accounts the transfer service registered. Each
// test connects, gives the simulated panel a plan of answers and pushes where it needs one,
// invokes the upload, and moves the tick until the task has ended. The plan has to be set before
// the Invoke. The expected result follows from the flow's count: success only when the uploaded
// images equal last - first + 1.
constexpr const char* kSerial = "SIMCORVOPNL01";
// Matches kUploadSilenceMs of the flow; the two must change together, or the timing bounds below
// no longer fit.
constexpr uint32_t kSilenceMs = 20000;
// The code expected when fewer images were counted than the range asked for, which UploadFinished
// reports as kFtpPushFailed.
constexpr int32_t kFailedPush = 2004;

// Adds the transfer service and the panel's upload control to the task fixture. Both pointers are
// borrowed from m_service, which has to outlive their use.
class CorvoUploadTest : public CorvoTaskTest {
protected:
    void SetUp() override
    {
        CorvoTaskTest::SetUp();
        service = m_service.StartAccountsOnly();
        ASSERT_NE(service, nullptr);
        upload = m_service.Control<simcorvo::SimCorvoUploadControlFn>(simcorvo::kSimCorvoUploadControlExport);
        ASSERT_NE(upload, nullptr);
        // Drops any plan or request an earlier test left in the control, so each test starts from
        // the default plan.
        upload->Reset();
    }
    void TearDown() override
    {
        CorvoTaskTest::TearDown();
        upload->Reset();
    }

    /// The driver's 234 frames whose operation is `operation`.
    std::vector<SimCorvoLogEntry> Sent234(uint8_t operation)
    {
        // The first payload byte is the operation: the tests look for 2 as the upload's start and
        // 3 as its stop. Frames with an empty payload are passed over before that byte is read.
        std::vector<SimCorvoLogEntry> out;
        for (const SimCorvoLogEntry& e : Sent(234))
            if (!e.payload.empty() && e.payload[0] == operation) out.push_back(e);
        return out;
    }
    /// The progress events (Evt_ImageFileUploadResult) in order: {file number, result}.
    std::vector<std::pair<int32_t, int32_t>> Progress()
    {
        // The file numbers are not the image numbers: an upload of images 1 to 3 is expected as
        // 100, 101 and 102.
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const RecordedEvent& e : Events())
            if (e.eventId == 9) out.emplace_back(e.param1, e.param2);
        return out;
    }
    // canonical() throws when the path does not exist, so callers append "/upload" afterwards,
    // since that folder may rightly be absent.
    std::string WorkDir() { return std::filesystem::canonical(Text(ids::Attr_WorkDir)).string(); }

    corvotest::TransferServiceHolder m_service;
    simtransfer::ISimTransferServiceControl* service = nullptr;
    simcorvo::ISimCorvoUploadControl* upload = nullptr;
};

TEST_P(CorvoUploadTest, RangesOutsideTheStoredImagesAreRefusedWithNothingChanged)
{
    ASSERT_TRUE(Connected());
    // 5-4 and 200-199 fail because last is below first, the second with first on the upper limit
    // of 200; 0-3 fails the lower limit of 1. The client's call is accepted each time, and the
    // refusal comes as a failed task with code 20.
    for (const auto& [first, last] : {std::pair{5, 4}, std::pair{0, 3}, std::pair{200, 199}}) {
        SCOPED_TRACE(std::to_string(first) + "-" + std::to_string(last));
        ForgetEvents();
        ASSERT_EQ(InvokeInts(ids::Cmd_UploadHistoricalImages, {first, last}), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_UploadHistoricalImages); }, 2000)) << Log();
        EXPECT_TRUE(EndedWith(ids::Cmd_UploadHistoricalImages, 5, 20));
        EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(corvostate::kReady));
        EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    }
    // Past the last stored image the client's call itself is refused.
    EXPECT_EQ(InvokeInts(ids::Cmd_UploadHistoricalImages, {1, 201}), 20);
    // The range is checked before the transfer is prepared, so a refusal leaves no frame, no
    // account and no folder.
    EXPECT_TRUE(Sent(234).empty());
    EXPECT_TRUE(service->Registrations().empty());
    EXPECT_FALSE(std::filesystem::exists(WorkDir() + "/upload"));
}

TEST_P(CorvoUploadTest, TheAccountIsRegisteredFirstAndTheUploadEndsTwentySecondsAfterTheLastPush)
{
    ASSERT_TRUE(Connected());
    SimCorvoUploadPlan plan;
    // Without the panel's end report only the silence watch can end this upload.
    plan.reportEnd = false;
    upload->SetPlan(plan);
    ASSERT_EQ(InvokeInts(ids::Cmd_UploadHistoricalImages, {1, 3}), 1);
    ASSERT_TRUE(RunUntil([&] { return Progress().size() == 3; }, 20000)) << Log();
    const uint32_t lastPush = platform::GetTickCount();
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(corvostate::kUploadingHistorical));
    const auto waited = MsUntil(lastPush, [&] { return !Sent234(3).empty(); }, kSilenceMs + 5000);
    ASSERT_TRUE(waited.has_value()) << Log();
    // lastPush is read after the third event was seen, so it can lie later than the push itself
    // and make the measured gap a little short; kLoggedLateMs allows for that. The upper bound
    // leaves a few steps, as the watch runs on ticks and needs more than 20000 ms.
    EXPECT_GE(*waited + kLoggedLateMs, kSilenceMs);
    EXPECT_LE(*waited, kSilenceMs + 4 * kStepMs);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_UploadHistoricalImages); }, 2000)) << Log();
    // Silence alone is no failure: three images were counted and 3 - 1 + 1 is 3, so the task
    // succeeds.
    EXPECT_TRUE(EndedWith(ids::Cmd_UploadHistoricalImages, 4)) << Log();
    EXPECT_EQ(Progress(), (std::vector<std::pair<int32_t, int32_t>>{{100, 0}, {101, 0}, {102, 0}}));
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Uploading Offline Image Timeout (>20s)"));
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 2000));

    const auto registrations = service->Registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].account, std::string(kSerial) + "-UP");
    EXPECT_EQ(registrations[0].folder, WorkDir() + "/upload");
    EXPECT_TRUE(std::filesystem::is_directory(WorkDir() + "/upload"));
    const std::string password = registrations[0].password;
    EXPECT_EQ(password.size(), 16u);
    const std::vector<SimCorvoLogEntry> start = Sent234(2);
    ASSERT_EQ(start.size(), 1u);
    const std::vector<SimCorvoUploadRequest> taken = upload->Requests();
    // The start and the stop which the silence watch sent.
    ASSERT_EQ(taken.size(), 2u);
    // The panel looked the account up when the request came: registered before.
    EXPECT_TRUE(taken[0].problems.empty()) << taken[0].problems.front();
    EXPECT_EQ(taken[0].first, 1);
    EXPECT_EQ(taken[0].last, 3);
    EXPECT_EQ(taken[0].user, std::string(kSerial) + "-UP");
    EXPECT_EQ(taken[0].password, password);
    EXPECT_EQ(taken[0].host, (std::array<uint8_t, 4>{192, 168, 8, 100}));
    EXPECT_EQ(taken[1].operation, 3);
    EXPECT_FALSE(Contains(Log(), password)) << "the password is never logged";
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

// One row of the result table: the range asked for, how the panel behaves, and what the client
// must see.
struct UploadEnd {
    const char* name;
    int32_t first;
    int32_t last;
    SimCorvoUploadAnswer answer;
    std::vector<int32_t> outcomes; ///< per image: its error byte, -1 no push
    int32_t code;                  ///< 0: Evt_TaskSucceed
    std::vector<int32_t> results;  ///< the progress events' results
    bool stopSent;                 ///< ended by the silence watch
};

// The rows run in this order on one connection, which the second row relies on. OneMissing and
// OneFailed both count two of three and end with 2004, but only the failed image has a progress
// event, its error byte 3 shown as 2003. StartRefused ends with the answer's own code, without
// reaching the count. StartUnanswered counts none of three once the watch gives up.
const UploadEnd kUploadEnds[] = {
    {"AllThree", 1, 3, SimCorvoUploadAnswer::Ok, {}, 0, {0, 0, 0}, false},
    // The count starts afresh: two of two after three of three.
    {"TheNextTwo", 4, 5, SimCorvoUploadAnswer::Ok, {}, 0, {0, 0}, false},
    {"OneMissing", 1, 3, SimCorvoUploadAnswer::Ok, {0, -1, 0}, kFailedPush, {0, 0}, false},
    {"OneFailed", 1, 3, SimCorvoUploadAnswer::Ok, {0, 3, 0}, kFailedPush, {0, 2003, 0}, false},
    {"StartRefused", 1, 3, SimCorvoUploadAnswer::Refused, {}, 20, {}, false},
    {"StartUnanswered", 1, 3, SimCorvoUploadAnswer::Silent, {}, kFailedPush, {}, true},
};

TEST_P(CorvoUploadTest, TheEndReportSilenceAndRefusalsDecideTheResult)
{
    ASSERT_TRUE(Connected());
    for (const UploadEnd& end : kUploadEnds) {
        SCOPED_TRACE(end.name);
        ForgetEvents();
        // With the events and the log of the previous row kept, its task end and its start frame
        // would satisfy the waits below at once.
        panel->ClearLog();
        SimCorvoUploadPlan plan;
        plan.startAnswer = end.answer;
        plan.outcomes = end.outcomes;
        upload->SetPlan(plan);
        ASSERT_EQ(InvokeInts(ids::Cmd_UploadHistoricalImages, {end.first, end.last}), 1);
        ASSERT_TRUE(RunUntil([&] { return !Sent234(2).empty(); }, 5000)) << Log();
        // The flow stores its upload tick right after sending the start, so an unanswered start
        // ends about 20 s after this tick; the 6 s answer limit runs within that time and is not
        // added.
        const uint32_t sentAt = Sent234(2)[0].tick;
        const auto waited =
            MsUntil(sentAt, [&] { return Ended(ids::Cmd_UploadHistoricalImages); }, kSilenceMs + 10000);
        ASSERT_TRUE(waited.has_value()) << Log();
        if (end.code == 0) {
            EXPECT_TRUE(EndedWith(ids::Cmd_UploadHistoricalImages, 4)) << Log();
        } else {
            EXPECT_TRUE(EndedWith(ids::Cmd_UploadHistoricalImages, 5, end.code)) << Log();
        }
        std::vector<int32_t> results;
        for (const auto& [file, result] : Progress()) results.push_back(result);
        EXPECT_EQ(results, end.results);
        // An end report or a refusal finishes the upload without a stop frame; only the watch's
        // timeout sends one here.
        EXPECT_EQ(Sent234(3).size(), end.stopSent ? 1u : 0u);
        if (end.stopSent) {
            EXPECT_GE(*waited + kLoggedLateMs, kSilenceMs);
        }
        ASSERT_TRUE(RunUntil([&] { return InReady(); }, 2000));
    }
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

TEST_P(CorvoUploadTest, AClientsStopIsSentAndTheSilenceWatchSendsItAgain)
{
    ASSERT_TRUE(Connected());
    SimCorvoUploadPlan plan;
    // With no answer and no pushes, nothing but the client's stop and the watch acts on the
    // upload. The state is reached once the 6000 ms answer wait runs out, hence the limit of 10000
    // below.
    plan.startAnswer = SimCorvoUploadAnswer::Silent;
    upload->SetPlan(plan);
    ASSERT_EQ(InvokeInts(ids::Cmd_UploadHistoricalImages, {1, 2}), 1);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kUploadingHistorical; }, 10000)) << Log();
    ASSERT_EQ(detector->Invoke(ids::Cmd_StopUploadingHistoricalImages, nullptr, 0), 1);
    ASSERT_TRUE(RunUntil([&] { return Sent234(3).size() == 1; }, 2000)) << Log();
    // The stop's row stays in kUploadingHistorical and sends the frame only, so the upload's task
    // goes on and the stop command gets no success event of its own.
    EXPECT_FALSE(Ended(ids::Cmd_UploadHistoricalImages));
    EXPECT_EQ(FindEvent(4, ids::Cmd_StopUploadingHistoricalImages), nullptr);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_UploadHistoricalImages); }, kSilenceMs + 5000)) << Log();
    EXPECT_TRUE(EndedWith(ids::Cmd_UploadHistoricalImages, 5, kFailedPush));
    // One from the client and one from the watch, which posts its stop whether or not one was sent
    // before.
    EXPECT_EQ(Sent234(3).size(), 2u);
}

TEST_P(CorvoUploadTest, WithTheServiceDownTheRequestFollowsTheRetryPauseAndEveryImageFails)
{
    simtransfer::SimTransferSettings down;
    down.fault = simtransfer::SimTransferFault::NotListening;
    down.sharedMemory = false;
    // The service is started again with the fault before the detector connects, so the upload's
    // registration meets a service that does not listen.
    ASSERT_TRUE(service->Start(down));
    ASSERT_TRUE(Connected());
    const uint32_t invokedAt = platform::GetTickCount();
    ASSERT_EQ(InvokeInts(ids::Cmd_UploadHistoricalImages, {1, 2}), 1);
    // The failed registration is retried after a pause on the machine's
    // tick; its result does not stop the request.
    const auto waited = MsUntil(invokedAt, [&] { return !Sent234(2).empty(); }, 10000);
    ASSERT_TRUE(waited.has_value()) << Log();
    EXPECT_GE(*waited, 500u);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_UploadHistoricalImages); }, 10000)) << Log();
    // Both images are pushed with an error, so none of the two is counted and the result is 2004,
    // while each progress event carries 2001.
    EXPECT_TRUE(EndedWith(ids::Cmd_UploadHistoricalImages, 5, kFailedPush));
    EXPECT_EQ(Progress(), (std::vector<std::pair<int32_t, int32_t>>{{100, 2001}, {101, 2001}}));
    EXPECT_TRUE(Contains(Log(), "the account was not registered: the local file-transfer service cannot be reached"))
        << Log();
}

TEST_P(CorvoUploadTest, ASerialThatIsNotAPlainNameStartsNothing)
{
    // The serial is changed before connecting, so the driver takes it from the panel like any
    // other.
    SimCorvoFields fields = panel->Fields(SimCorvoBlock::User);
    fields.serial = "../../../abcd";
    ASSERT_TRUE(panel->SetFields(SimCorvoBlock::Both, fields));
    ASSERT_TRUE(Connected());
    ASSERT_EQ(InvokeInts(ids::Cmd_UploadHistoricalImages, {1, 3}), 1);
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_UploadHistoricalImages); }, 5000)) << Log();
    // No request could be built, so the flow fails the task with the update file's own start
    // failure, here 22, before anything is registered or sent.
    EXPECT_TRUE(EndedWith(ids::Cmd_UploadHistoricalImages, 5, 22));
    EXPECT_EQ(Attr(ids::Attr_FsmState), static_cast<int32_t>(corvostate::kReady));
    EXPECT_TRUE(Sent(234).empty());
    EXPECT_TRUE(service->Registrations().empty());
    EXPECT_TRUE(Contains(Log(), "not a plain name"));
}

// TEST_P bodies run only for instantiated parameters; without this line none of the tests above
// would run.
CORVO_TASK_BUILDS(CorvoUploadTest);

} // namespace

} // namespace corvouploadtest

} // namespace corvo
