// The two lanes, one pass at a time: which slots a pass serves, in what
// order, with what arguments, and what it leaves alone.
#include <future>

#include <ostream>

#include "host/tests/ServiceFixture.h"
#include "platform/clock/TickClock.h"

namespace {

using ServiceLanesTest = ServiceFixture;

// Every flag is up before the single pass, so the order in the detector's record can come only
// from the pass itself. The fixture starts no lanes, which lets the block's fields be read and
// written here without a race.
TEST_F(ServiceLanesTest, MainLaneServesItsSlotsInTableOrderInOnePass)
{
    DetServiceMailbox& box = *m_block.get();
    // Raised in reverse table order: the order served is the table's.
    box.cmdParamInfo.cmdId = 1004;
    // RecordingDetector fills every index below the capacity with index + 1, so capacity 3 must
    // leave 3 in params[2], the last entry served.
    box.cmdParamInfo.capacity = 3;
    Raise(box.cmdParamInfo.flag);
    box.cmdParamCount.cmdId = 1004;
    Raise(box.cmdParamCount.flag);
    // The largest capacity this list accepts; ListCapacityTest shows 401 refused.
    box.cmdList.capacity = 400;
    Raise(box.cmdList.flag);
    Raise(box.cmdCount.flag);
    box.attrIdList.capacity = 1024;
    Raise(box.attrIdList.flag);
    Raise(box.attrCount.flag);
    Raise(box.abort.flag);
    // cmdId and paramCount keep the zeros of the fresh mapping, hence "Invoke 0 0" in the record.
    Raise(box.invoke.flag);
    box.setAttr.attrId = 7;
    Raise(box.setAttr.flag);
    // Five bytes are the four characters and their terminator, where the detector's strnlen stops.
    std::memcpy(box.deviceFound.device.serialNumber, "SN-1", 5);
    Raise(box.deviceFound.flag);

    m_service->MainLaneProc();

    EXPECT_EQ(m_detector.Calls(),
              (std::vector<std::string>{"OnDeviceFound SN-1", "SetAttr 7", "Invoke 0 0", "Abort", "GetAttrCount",
                                        "GetAttrIDList 1024", "GetCmdCount", "GetCmdList 400",
                                        "GetCmdParamCount 1004", "GetCmdParamInfo 1004 3"}));
    // A cleared flag is how a client learns that its request was answered, so a pass must lower
    // each one it served.
    for (const int32_t* flag : {&box.deviceFound.flag, &box.setAttr.flag, &box.invoke.flag, &box.abort.flag,
                                &box.attrCount.flag, &box.attrIdList.flag, &box.cmdCount.flag, &box.cmdList.flag,
                                &box.cmdParamCount.flag, &box.cmdParamInfo.flag})
        EXPECT_EQ(MailboxLoad(*flag), 0);
    // deviceFound is absent because OnDeviceFound returns nothing to pass on.
    for (const int32_t result : {box.setAttr.result, box.invoke.result, box.abort.result, box.attrCount.result,
                                 box.attrIdList.result, box.cmdCount.result, box.cmdList.result,
                                 box.cmdParamCount.result, box.cmdParamInfo.result})
        EXPECT_EQ(result, RecordingDetector::kResult);
    // Outputs are written straight into the block.
    EXPECT_EQ(box.attrCount.count, 693);
    // The detector writes i + 1 at index i, so 1024 at index 1023 shows that the whole array was
    // handed over.
    EXPECT_EQ(box.attrIdList.ids[1023], 1024);
    EXPECT_EQ(box.cmdCount.count, 112);
    EXPECT_EQ(box.cmdList.cmds[399].id, 400);
    EXPECT_EQ(box.cmdParamCount.count, 3);
    EXPECT_EQ(box.cmdParamInfo.params[2].valueType, 3);
    // The fast lane's slots are not the main lane's.
    EXPECT_EQ(MailboxLoad(box.getAttr.flag), 0);
}

// The abort is raised first and still served second: a pass goes by slot, not by the time of the
// request.
TEST_F(ServiceLanesTest, SetAttrIsServedBeforeAbortInOnePass)
{
    Raise(m_block->abort.flag);
    m_block->setAttr.attrId = 3;
    Raise(m_block->setAttr.flag);
    m_service->MainLaneProc();
    EXPECT_EQ(m_detector.Calls(), (std::vector<std::string>{"SetAttr 3", "Abort"}));
}

TEST_F(ServiceLanesTest, FastLaneServesBothSlotsInOnePassGetAttrFirst)
{
    m_block->attrInfo.attrId = 5002;
    Raise(m_block->attrInfo.flag);
    m_block->getAttr.attrId = 21;
    Raise(m_block->getAttr.flag);

    m_service->FastLaneProc();

    EXPECT_EQ(m_detector.Calls(), (std::vector<std::string>{"GetAttr 21", "GetAttrInfo 5002"}));
    EXPECT_EQ(MailboxLoad(m_block->getAttr.flag), 0);
    EXPECT_EQ(MailboxLoad(m_block->attrInfo.flag), 0);
    EXPECT_EQ(m_block->getAttr.result, RecordingDetector::kResult);
    // RecordingDetector answers with twice the attribute id: 21 * 2 = 42.
    EXPECT_EQ(m_block->getAttr.value.intValue, 42);
    EXPECT_EQ(m_block->attrInfo.info.id, 5002);
}

// The second BeginServing replaces the detector that SetUp passed in with none.
TEST_F(ServiceLanesTest, FastLaneAnswersNotInitialisedWithoutADetector)
{
    m_service->BeginServing(m_block.get(), nullptr);
    Raise(m_block->getAttr.flag);
    Raise(m_block->attrInfo.flag);
    m_service->FastLaneProc();
    EXPECT_EQ(m_block->getAttr.result, fpd::kNotInitialized);
    EXPECT_EQ(m_block->attrInfo.result, fpd::kNotInitialized);
    // The flag falls although no detector was there, so a client waiting on it gets the error
    // instead of waiting on.
    EXPECT_EQ(MailboxLoad(m_block->getAttr.flag), 0);
}

// Unlike the fast lane, the main lane leaves the request standing: the flag stays 1 and no error
// is written.
TEST_F(ServiceLanesTest, MainLaneServesNothingWithoutADetector)
{
    m_service->BeginServing(m_block.get(), nullptr);
    Raise(m_block->abort.flag);
    m_service->MainLaneProc();
    EXPECT_EQ(MailboxLoad(m_block->abort.flag), 1);
}

// Only the exact value 1 is a request. The three values catch looser checks: 2 is merely non-zero,
// -1 also has its lowest bit set, and 0x100 differs from 0 only above its low byte.
TEST_F(ServiceLanesTest, FlagsOtherThanOneAreNeitherServedNorCleared)
{
    // A marker that neither the detector nor a refusal would write, so a touched result shows.
    m_block->getAttr.result = -1;
    MailboxStore(m_block->getAttr.flag, 2);
    MailboxStore(m_block->abort.flag, -1);
    MailboxStore(m_block->attrCount.flag, 0x100);
    m_service->FastLaneProc();
    m_service->MainLaneProc();
    EXPECT_TRUE(m_detector.Calls().empty());
    EXPECT_EQ(MailboxLoad(m_block->getAttr.flag), 2);
    EXPECT_EQ(MailboxLoad(m_block->abort.flag), -1);
    EXPECT_EQ(MailboxLoad(m_block->attrCount.flag), 0x100);
    EXPECT_EQ(m_block->getAttr.result, -1);
}

// No lane was started and nobody interrupted the test's own thread, so the exception has to come
// from the service's stopped state. It leaves the pass in place of a normal return, which is what
// ends a lane's loop.
TEST_F(ServiceLanesTest, NothingIsServedOnceTheServiceStopsAndTheLanesEnd)
{
    m_service->Terminate();
    Raise(m_block->getAttr.flag);
    Raise(m_block->abort.flag);
    // Also when an interruption was lost inside the detector.
    EXPECT_THROW(m_service->FastLaneProc(), boost::thread_interrupted);
    EXPECT_THROW(m_service->MainLaneProc(), boost::thread_interrupted);
    EXPECT_TRUE(m_detector.Calls().empty());
    // Requests raised after the stop stay at 1, as they were neither answered nor refused.
    EXPECT_EQ(MailboxLoad(m_block->getAttr.flag), 1);
    EXPECT_EQ(MailboxLoad(m_block->abort.flag), 1);
    EXPECT_EQ(MailboxLoad(m_block->destroyRequest), 1);
}

// A list capacity beyond the output array, or below 0, is refused with 20
// and never reaches the detector; the array's own size is served.
struct CapacityCase {
    const char* name;
    int slot;                           // 0 ids, 1 commands, 2 command parameters
    int32_t capacity;
    // True expects one detector call and its result; false expects kInvalidParamValue and no call.
    bool served;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.name; }

// ServiceFixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ListCapacityTest : public ServiceFixture, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(ListCapacityTest, IsCheckedAgainstTheOutputArray)
{
    DetServiceMailbox& box = *m_block.get();
    // Both pointers are set to the same slot below, so that raising and checking are written once
    // for all three lists.
    int32_t* flag = nullptr;
    int32_t* result = nullptr;
    switch (GetParam().slot) {
    case 0:
        box.attrIdList.capacity = GetParam().capacity;
        flag = &box.attrIdList.flag;
        result = &box.attrIdList.result;
        break;
    case 1:
        box.cmdList.capacity = GetParam().capacity;
        flag = &box.cmdList.flag;
        result = &box.cmdList.result;
        break;
    default:
        box.cmdParamInfo.capacity = GetParam().capacity;
        flag = &box.cmdParamInfo.flag;
        result = &box.cmdParamInfo.result;
        break;
    }
    Raise(*flag);
    m_service->MainLaneProc();
    // A refused request is lowered too, otherwise its client would wait for an answer that never
    // comes.
    EXPECT_EQ(MailboxLoad(*flag), 0);
    EXPECT_EQ(*result, GetParam().served ? RecordingDetector::kResult : fpd::kInvalidParamValue);
    EXPECT_EQ(m_detector.Calls().size(), GetParam().served ? 1u : 0u);
}

// Each list is tried at its exact array size (1024, 400, 10) and one above it. Capacity 0 counts
// as served: the detector is called and writes no entry.
INSTANTIATE_TEST_SUITE_P(
    Capacities, ListCapacityTest,
    ::testing::Values(CapacityCase{"IdsZero", 0, 0, true}, CapacityCase{"IdsFull", 0, 1024, true},
                      CapacityCase{"IdsOver", 0, 1025, false},
                      CapacityCase{"Ids5000", 0, 5000, false},
                      CapacityCase{"IdsNegative", 0, -1, false},
                      CapacityCase{"CmdsFull", 1, 400, true}, CapacityCase{"CmdsOver", 1, 401, false},
                      CapacityCase{"Cmds5000", 1, 5000, false},
                      CapacityCase{"CmdsNegative", 1, INT32_MIN, false},
                      CapacityCase{"ParamsFull", 2, 10, true},
                      CapacityCase{"ParamsOver", 2, 11, false},
                      CapacityCase{"ParamsNegative", 2, -3, false}),
    [](const auto& info) { return std::string(info.param.name); });

// getAttr belongs to the fast lane and abort to the main lane, so both flags falling shows that
// both threads run.
TEST_F(ServiceLanesTest, StartedLanesAnswerRequestsUntilTerminate)
{
    m_service->StartLanes();
    // The id goes in before the flag: the lanes are already running and may read the slot as soon
    // as the flag is 1.
    m_block->getAttr.attrId = 4;
    Raise(m_block->getAttr.flag);
    Raise(m_block->abort.flag);
    // The deadline only keeps a dead lane from hanging the test; the expectations after the loop
    // then report it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((MailboxLoad(m_block->getAttr.flag) != 0 || MailboxLoad(m_block->abort.flag) != 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(m_block->getAttr.value.intValue, 8);
    EXPECT_EQ(m_block->abort.result, RecordingDetector::kResult);
    m_service->Terminate();
    EXPECT_EQ(MailboxLoad(m_block->destroyRequest), 1);
}

} // namespace

namespace {

/// A detector whose Abort waits interruptibly and swallows the interruption,
/// as a driver's catch-all does.
class SwallowingDetector : public RecordingDetector {
public:
    // Boost's sleep_for is an interruption point. Its 30 s exceed the 20 s the test allows
    // Terminate, so ending in time requires the interruption to arrive.
    int32_t Abort() override
    {
        entered = true;
        try {
            boost::this_thread::sleep_for(boost::chrono::seconds(30));
        } catch (...) {
            // Throwing thread_interrupted uses up the interruption request. Once it is caught here
            // the lane's thread no longer carries one, and the lane can end only by noticing the
            // stop itself.
            swallowed = true;
        }
        return fpd::kOk;
    }
    // Atomic because the lane's thread writes them while the test's thread reads them.
    std::atomic<bool> entered{false};
    std::atomic<bool> swallowed{false};
};

TEST(ServiceLanesStopTest, TerminateEndsALaneWhoseDetectorSwallowedTheInterruption)
{
    // Block and detector are declared before the service so that they are destroyed after it; the
    // lanes use both.
    TestBlock block;
    SwallowingDetector detector;
    ServiceUnderTest service;
    service.BeginServing(block.get(), &detector);
    service.StartLanes();
    MailboxStore(block->abort.flag, 1);
    while (!detector.entered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Terminate runs on another thread so that the wait for it can be bounded. It is called only
    // once Abort was entered, so the interruption meets the detector and not an idle lane.
    auto done = std::async(std::launch::async, [&] { service.Terminate(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "Terminate did not end";
    EXPECT_TRUE(detector.swallowed.load());
    EXPECT_EQ(MailboxLoad(block->destroyRequest), 1);
}

} // namespace

namespace {

// The lanes' pauses on the fake tick: an idle FastLane backs off by the time
// since its last service, and MainLane pauses one tick after each serving
// pass, and only then.
constexpr uint32_t kLaneStart = 5000000;

/// Runs `pass` on a thread of its own while the tick stands still: true when
/// it returned after `ticks` ticks of the fake clock, and not one earlier.
bool ReturnsAfterTicks(const std::function<void()>& pass, uint32_t ticks)
{
    // The pass may block on the fake clock, which only this thread moves, so it needs a thread of
    // its own.
    auto done = std::async(std::launch::async, pass);
    const auto returned = [&done](std::chrono::milliseconds within) {
        return done.wait_for(within) == std::future_status::ready;
    };
    // Stays false when the pass never starts waiting or returns before its last tick.
    bool asExpected = false;
    if (ticks == 0) {
        // The clock is not moved here: a pass that sleeps at all stays blocked, and the 20 s of
        // real time run out.
        asExpected = returned(std::chrono::seconds(20));
    } else if (platform::FakeClock::AwaitWaiters(1)) {
        // With ticks = 10 the clock moves 9, the pass must still wait, and one more tick must
        // release it. With ticks = 1 the first step is 0.
        platform::FakeClock::Advance(ticks - 1);
        // A pass that is one tick short of its pause keeps waiting.
        if (!returned(std::chrono::milliseconds(30))) {
            platform::FakeClock::Advance(1);
            asExpected = returned(std::chrono::seconds(20));
        }
    }
    // A pass that waits longer than expected is let go before the test ends.
    while (!returned(std::chrono::milliseconds(1))) platform::FakeClock::Advance(100);
    return asExpected;
}

class FakeTickLaneFixture : public ServiceFixture {
protected:
    void SetUp() override
    {
        // The fake clock comes first because SetUp calls BeginServing, and the idle time counts
        // from that moment. Enabled later, the service would have started on another time base.
        platform::FakeClock::Enable(kLaneStart);
        ServiceFixture::SetUp();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the service is gone before the clock it runs on is switched back.
        ServiceFixture::TearDown();
        platform::FakeClock::Disable();
    }
};

struct BackOffCase {
    const char* name;
    uint32_t idleMs; ///< since the last service (the start of serving here)
    // In fake ticks; 0 means that the pass returns without waiting.
    uint32_t sleepMs;
};

void PrintTo(const BackOffCase& c, std::ostream* os) { *os << c.name; }

class FastLaneBackOffTest : public FakeTickLaneFixture, public ::testing::WithParamInterface<BackOffCase> {};

TEST_P(FastLaneBackOffTest, SleepsByTheTimeSinceItsLastService)
{
    // Serving began at kLaneStart, so moving the clock to kLaneStart + 11 makes the lane 11 ms
    // idle.
    platform::FakeClock::Set(kLaneStart + GetParam().idleMs);
    EXPECT_TRUE(ReturnsAfterTicks([this] { m_service->FastLaneProc(); }, GetParam().sleepMs));
    EXPECT_TRUE(m_detector.Calls().empty());
}

// The cases sit on both sides of each step: 10 gives no sleep and 11 gives 1, 100 still gives 1
// and 101 gives 10.
INSTANTIATE_TEST_SUITE_P(Idle, FastLaneBackOffTest,
                         ::testing::Values(BackOffCase{"JustServed", 0, 0}, BackOffCase{"Idle10Ms", 10, 0},
                                           BackOffCase{"Idle11Ms", 11, 1}, BackOffCase{"Idle100Ms", 100, 1},
                                           BackOffCase{"Idle101Ms", 101, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

using FakeTickLaneTest = FakeTickLaneFixture;

TEST_F(FakeTickLaneTest, FastLaneDoesNotSleepAfterAServiceAndCountsItsIdleTimeFromThere)
{
    // An idle time of 500 would mean a 10 tick sleep, so returning at once is due to the service
    // and not to a short idle time.
    platform::FakeClock::Set(kLaneStart + 500);
    Raise(m_block->getAttr.flag);
    EXPECT_TRUE(ReturnsAfterTicks([this] { m_service->FastLaneProc(); }, 0));
    EXPECT_EQ(m_detector.Calls(), std::vector<std::string>{"GetAttr 0"});
    // Served at +500: 11 ticks later the idle lane sleeps 1 tick, not 10.
    platform::FakeClock::Set(kLaneStart + 511);
    // Counted from kLaneStart the idle time would be 511 and the sleep 10 ticks; the single tick
    // shows that the service at +500 reset it.
    EXPECT_TRUE(ReturnsAfterTicks([this] { m_service->FastLaneProc(); }, 1));
}

TEST_F(FakeTickLaneTest, MainLanePausesOneTickAfterEachServingPassOnly)
{
    // No flag is raised, yet the pass pauses: a serving pass is one that has a detector, whether
    // or not it finds a request.
    EXPECT_TRUE(ReturnsAfterTicks([this] { m_service->MainLaneProc(); }, 1));
    Raise(m_block->abort.flag);
    EXPECT_TRUE(ReturnsAfterTicks([this] { m_service->MainLaneProc(); }, 1));
    EXPECT_EQ(m_detector.Calls(), std::vector<std::string>{"Abort"});
    // Without a detector nothing is served and there is no pause.
    m_service->BeginServing(m_block.get(), nullptr);
    EXPECT_TRUE(ReturnsAfterTicks([this] { m_service->MainLaneProc(); }, 0));
}

} // namespace
