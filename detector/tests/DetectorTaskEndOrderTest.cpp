// A task's end and the images before it, through the detector object: an end
// waits until every image stored for output when it was fired has been
// delivered or dropped, and not for later ones; one fired on the main
// machine's thread also waits for that machine's pass end; ends keep the
// order they were fired in, whatever thread fired them; the output thread
// (of either return policy) hands them over, and a client may start a task
// from inside such an end; an image stored behind a held end waits for it;
// the teardown hands over what is still held.
//
// The table drives the output path itself, on the test's thread: images go
// straight into the output list (no output thread is woken) and each Ready
// is one pass of the output path, so that what reaches the client after
// each step is exact. The machine runs on the fake tick, which stands still:
// it passes only for what the test posts.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "detector/tests/SharedDetectorFixture.h"
#include "detector/tests/TestDetector.h"
#include "framework/events/FpdEventManager.h"
#include "framework/images/TimerReturnImg.h"
#include "platform/clock/TickClock.h"
#include "testing/DeadlockGuard.h"
#include "testing/EventRecorder.h"
#include "testing/Polling.h"
#include "testing/TaskImageOrder.h"
#include "testing/TestWorkDir.h"
#include "testing/TickPump.h"

namespace taskendorder {
namespace {

using Image = CDetectorBase::Image;

constexpr uint32_t kStartTick = 0x40000;
/// A bound for a thread that does not park (a spin or a hang).
constexpr uint32_t kParkBoundMs = 250;

/// A 3 x 2 image whose first pixel is `mark`.
Image MarkedImage(uint16_t mark)
{
    const uint16_t pixels[6] = {mark, 1, 2, 3, 4, 5};
    return Image(3, 2, pixels);
}

/// What reached the client, one word each in arrival order: "i<mark>" for an
/// image, "e<command>" for a task end.
std::string Words(const std::vector<RecordedEvent>& events, size_t from = 0)
{
    std::string words;
    for (size_t i = from; i < events.size(); ++i) {
        const RecordedEvent& e = events[i];
        std::string word;
        if (e.eventId == ids::Evt_Image)
            word = "i" + std::to_string(e.pixels.empty() ? -1 : e.pixels[0]);
        else if (e.eventId >= ids::Evt_TaskSucceed && e.eventId <= ids::Evt_TaskCanceled)
            word = "e" + std::to_string(e.param1);
        else
            continue;
        words += (words.empty() ? "" : " ") + word;
    }
    return words;
}

class TaskEndOrderFixture {
protected:
    /// A detector with its main machine, the fake tick standing still from
    /// now on; `timingOutput` selects the return policy.
    void Start(int timingOutput = 0, bool canOutput = true)
    {
        platform::FakeClock::Enable(kStartTick);
        m_dir = std::make_unique<TestWorkDir>(TestConfigText("SimConnection", "SimCalibration", timingOutput).c_str());
        m_detector = std::make_unique<CTestDetector>();
        m_detector->withFsm = true;
        m_detector->canOutput = canOutput;
        int32_t result = -1;
        MoveTickDuring([&] { result = m_detector->Initialize(m_dir->Path().c_str(), &EventRecorder::Callback, 9); });
        ASSERT_EQ(result, 0);
        ASSERT_TRUE(AwaitOtherThreadsParked(kParkBoundMs));
    }

    void Finish()
    {
        Destroy();
        platform::FakeClock::Disable();
    }

    void Destroy()
    {
        if (m_detector) MoveTickDuring([&] { m_detector.reset(); });
    }

    /// The machine fires the end of `cmd` on its thread; returns once its
    /// pass (and what it released) is over.
    void MachineEnd(int32_t cmd)
    {
        const uint64_t posted =
            m_detector->MainFsm()->PostWithData(CTestDetector::kFireTaskEnd, static_cast<uint32_t>(cmd), 0);
        ASSERT_NE(posted, 0u);
        ASSERT_TRUE(WaitUntil([&] { return m_detector->MainFsm()->TakenCount() >= posted; }));
        ASSERT_TRUE(AwaitOtherThreadsParked(kParkBoundMs));
    }

    int FireEnd(int32_t cmd) { return m_detector->EventManager.Get()->FireTaskSucceed(cmd); }

    EventRecorder m_client;
    std::unique_ptr<TestWorkDir> m_dir;
    std::unique_ptr<CTestDetector> m_detector;
};

// --- The table --------------------------------------------------------------

enum class Act {
    Store,      ///< an image of mark `value` into the output list
    End,        ///< the end of command `value`, fired on the test's thread
    MachineEnd, ///< the end of command `value`, fired on the machine's thread
    Ready,      ///< one pass of the output path
    Teardown,   ///< the detector is destroyed
};

struct Step {
    Act act;
    int32_t value;
    const char* reached; ///< what reached the client during the step
};

struct OrderCase {
    const char* name;
    bool canOutput;
    std::vector<Step> steps;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

const OrderCase kOrderCases[] = {
    {"AnEndWaitsForTheImagesStoredBeforeItNotForLaterOnes", true,
     {{Act::Store, 1, ""},
      {Act::Store, 2, ""},
      {Act::End, 7, ""},
      {Act::Store, 3, ""},
      {Act::Ready, 0, "i1"},
      {Act::Ready, 0, "i2 e7"},
      {Act::Ready, 0, "i3"}}},
    {"AnEndWithNothingStoredGoesAtOnce", true,
     {{Act::End, 7, "e7"}, {Act::Store, 1, ""}, {Act::Ready, 0, "i1"}}},
    {"DroppedImagesCountAsDone", false,
     {{Act::Store, 1, ""}, {Act::Store, 2, ""}, {Act::End, 7, ""}, {Act::Ready, 0, ""}, {Act::Ready, 0, "e7"}}},
    {"EndsFiredBehindAHeldOneWaitForItAndForTheirOwnImages", true,
     {{Act::Store, 1, ""},
      {Act::End, 7, ""},
      {Act::End, 8, ""},
      {Act::Store, 2, ""},
      {Act::End, 9, ""},
      {Act::Ready, 0, "i1 e7 e8"},
      {Act::Ready, 0, "i2 e9"}}},
    {"AMachineEndWaitsForItsImagesAndGoesWithTheLast", true,
     {{Act::Store, 1, ""}, {Act::MachineEnd, 7, ""}, {Act::Ready, 0, "i1 e7"}}},
    {"AMachineEndWithoutImagesGoesAtItsPassEnd", true, {{Act::MachineEnd, 7, "e7"}}},
    {"EndsOfEveryThreadKeepTheirOrder", true,
     {{Act::Store, 1, ""},
      {Act::End, 7, ""},
      {Act::Store, 2, ""},
      {Act::MachineEnd, 8, ""},
      {Act::End, 9, ""},
      {Act::Ready, 0, "i1 e7"},
      {Act::Ready, 0, "i2 e8 e9"}}},
    {"TheTeardownHandsOverWhatIsHeld", true,
     {{Act::Store, 1, ""}, {Act::MachineEnd, 7, ""}, {Act::End, 8, ""}, {Act::Teardown, 0, "e7 e8"}}},
};

class TaskEndOrderTest : public TaskEndOrderFixture, public ::testing::TestWithParam<OrderCase> {
protected:
    void TearDown() override { Finish(); }
};

TEST_P(TaskEndOrderTest, EndsReachTheClientAfterTheImagesStoredBeforeThem)
{
    const OrderCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(0, c.canOutput));
    iNotifyOutputImageSink* sink = m_detector.get();
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const size_t before = m_client.Size();
        switch (step.act) {
        case Act::Store: ASSERT_EQ(sink->PushImage(MarkedImage(static_cast<uint16_t>(step.value)), 0), 1); break;
        case Act::End: ASSERT_EQ(FireEnd(step.value), 0); break;
        case Act::MachineEnd: ASSERT_NO_FATAL_FAILURE(MachineEnd(step.value)); break;
        case Act::Ready: sink->OnImageReady(); break;
        case Act::Teardown:
            sink = nullptr;
            Destroy();
            break;
        }
        EXPECT_EQ(Words(m_client.Events(), before), step.reached);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, TaskEndOrderTest, ::testing::ValuesIn(kOrderCases), CaseName<OrderCase>);

// --- The output threads --------------------------------------------------------

class TaskEndOutputThreadTest : public TaskEndOrderFixture, public ::testing::Test {
protected:
    void TearDown() override { Finish(); }
};

// The timed policy hands one image out per tick: the end waits for the
// tick of the last image stored before it and goes out with that tick, on
// a thread of the detector (the timer's, right after the image, or the
// machine's, at the end of the pass that tick woke: whichever comes first),
// never on the thread that fired it.
TEST_F(TaskEndOutputThreadTest, WithTheTimedPolicyAnEndGoesOutWithTheTickOfItsLastImage)
{
    ASSERT_NO_FATAL_FAILURE(Start(1));
    ASSERT_TRUE(m_detector->PushImage(MarkedImage(1)));
    ASSERT_TRUE(m_detector->PushImage(MarkedImage(2)));
    ASSERT_EQ(FireEnd(7), 0);
    ASSERT_TRUE(m_detector->PushImage(MarkedImage(3)));
    ASSERT_TRUE(AwaitOtherThreadsParked(kParkBoundMs));
    EXPECT_EQ(Words(m_client.Events()), "");
    const std::vector<std::string> perTick = {"i1", "i1 i2 e7", "i1 i2 e7 i3"};
    for (const std::string& reached : perTick) {
        platform::FakeClock::Advance(TimerReturnImg::kDefaultIntervalUs / 1000);
        ASSERT_TRUE(WaitUntil([&] { return Words(m_client.Events()) == reached; })) << Words(m_client.Events());
        ASSERT_TRUE(AwaitOtherThreadsParked(kParkBoundMs));
        EXPECT_EQ(Words(m_client.Events()), reached);
    }
    const std::vector<RecordedEvent> events = m_client.Events();
    EXPECT_NE(events[2].thread, std::this_thread::get_id()) << "the end went out on the thread that fired it";
}

// The machine fires an end while the client still has the image stored
// before it: the output thread hands the end over once that image is done,
// and the client starts the next task from inside it; that task's image and
// end follow.
TEST_F(TaskEndOutputThreadTest, TheOutputThreadHandsOverAMachineEndAndAClientMayStartATaskFromIt)
{
    auto gate = std::make_shared<fpdtest::ClientGate>();
    std::atomic<int32_t> invoked{-1};
    CTestDetector* detector = nullptr;
    m_client.onEvent = [&, gate](const RecordedEvent& e) {
        if (e.eventId == ids::Evt_Image && !e.pixels.empty() && e.pixels[0] == 1) {
            gate->Pass();
        } else if (e.eventId == ids::Evt_TaskSucceed && e.param1 == 7) {
            invoked = detector->Invoke(ids::Cmd_StartAcq, nullptr, 0);
        }
    };
    ASSERT_NO_FATAL_FAILURE(Start());
    detector = m_detector.get();
    detector->onInvoke = [detector](int32_t cmd, FpdParam*, int32_t) {
        if (cmd != ids::Cmd_StartAcq) return 0;
        detector->PushImage(MarkedImage(2));
        detector->MainFsm()->PostWithData(CTestDetector::kFireTaskEnd, static_cast<uint32_t>(cmd), 0);
        return 1;
    };
    ASSERT_TRUE(detector->PushImage(MarkedImage(1)));
    ASSERT_TRUE(gate->AwaitReached());
    RunOrReportDeadlock([&] {
        // The machine ends its pass while the client holds the image.
        MachineEnd(7);
        gate->Open();
        const std::string all = "i1 e7 i2 e" + std::to_string(ids::Cmd_StartAcq);
        EXPECT_TRUE(WaitUntil([&] { return Words(m_client.Events()) == all; })) << Words(m_client.Events());
    });
    EXPECT_EQ(invoked.load(), 1);
    const std::vector<RecordedEvent> events = m_client.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].thread, events[0].thread) << "the end goes out on the output thread";
}

// --- An image stored behind a held end ------------------------------------------

class TaskEndAheadOfImagesTest : public TaskEndOrderFixture, public ::testing::TestWithParam<int> {
protected:
    void TearDown() override { Finish(); }

    /// The timed policy hands out one image per tick: the next tick, once
    /// every thread has gone as far as it can.
    void Tick()
    {
        if (GetParam() == 0) return;
        ASSERT_TRUE(AwaitOtherThreadsParked(kParkBoundMs));
        platform::FakeClock::Advance(TimerReturnImg::kDefaultIntervalUs / 1000);
    }
};

// The machine fires a task's end while the client still has that task's
// image, and the next task's image is stored behind the end; when the client
// is done with the first image, the machine is inside a pass (the next task
// running), so the end is not yet free to go: the next image waits behind it
// until the machine's pass end hands the end over. Either policy.
TEST_P(TaskEndAheadOfImagesTest, AnImageStoredBehindAHeldEndWaitsForIt)
{
    auto imageGate = std::make_shared<fpdtest::ClientGate>();
    auto passGate = std::make_shared<fpdtest::ClientGate>();
    m_client.onEvent = [imageGate](const RecordedEvent& e) {
        if (e.eventId == ids::Evt_Image && !e.pixels.empty() && e.pixels[0] == 1) imageGate->Pass();
    };
    ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
    m_detector->onHoldPass = [passGate] { passGate->Pass(); };
    ASSERT_TRUE(m_detector->PushImage(MarkedImage(1)));
    ASSERT_NO_FATAL_FAILURE(Tick());
    ASSERT_TRUE(imageGate->AwaitReached());
    RunOrReportDeadlock([&] {
        ASSERT_NO_FATAL_FAILURE(MachineEnd(7));
        ASSERT_TRUE(m_detector->PushImage(MarkedImage(2)));
        ASSERT_NE(m_detector->MainFsm()->Post(CTestDetector::kHoldPass), 0u);
        ASSERT_TRUE(passGate->AwaitReached());
        imageGate->Open();
        ASSERT_NO_FATAL_FAILURE(Tick());
        ASSERT_NO_FATAL_FAILURE(Tick());
        ASSERT_TRUE(AwaitOtherThreadsParked(kParkBoundMs));
        EXPECT_EQ(Words(m_client.Events()), "i1") << "the next task's image before the end held ahead of it";
        passGate->Open();
        EXPECT_TRUE(WaitUntil([&] { return Words(m_client.Events()) == "i1 e7 i2"; })) << Words(m_client.Events());
    });
}

INSTANTIATE_TEST_SUITE_P(Policies, TaskEndAheadOfImagesTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "EachImageAtOnce" : "OneImagePerTick");
                         });

} // namespace
} // namespace taskendorder
